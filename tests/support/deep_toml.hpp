#pragma once
// State files nested two million levels deep (a few megabytes each), in
// each shape that nests: a dotted key, a table header, inline tables (a
// dotted key in one first, then inline tables in each other), and arrays.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kelp::testing_support {

inline constexpr std::array<std::string_view, 4> deep_shapes = {"dotted key", "table header", "inline table",
                                                                 "array"};

// `key` is where the nesting starts (e.g. "server", "width").
inline std::string deep_toml(std::string_view shape, std::string_view key) {
    constexpr std::size_t levels = 2'000'000;
    const auto dotted = [&](std::string text) {
        for (std::size_t i = 0; i < levels; ++i) text += ".a";
        return text;
    };
    if (shape == "dotted key") return dotted(std::string(key)) + " = 1\n";
    if (shape == "table header") return dotted("[" + std::string(key)) + "]\nb = 1\n";
    if (shape == "inline table") {
        std::string text = dotted(std::string(key) + " = {a") + " = 1}\nb = ";
        for (std::size_t i = 0; i < levels; ++i) text += "{a=";
        return text + "1" + std::string(levels, '}') + "\n";
    }
    return std::string(key) + " = " + std::string(levels, '[') + std::string(levels, ']') + "\n";
}

} // namespace kelp::testing_support
