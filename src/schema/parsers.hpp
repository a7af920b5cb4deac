#pragma once
// Small pure functions that turn configuration and user texts into values.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelp {

struct Placeholder {
    std::string_view name;
    std::string_view value;
};

// Replaces every "{name}" with its value, pair after pair in the given order;
// each pair works on the result of the ones before it.
std::string fill_template(std::string_view text, std::span<const Placeholder> pairs);
inline std::string fill_template(std::string_view text, std::initializer_list<Placeholder> pairs) {
    return fill_template(text, std::span<const Placeholder>(pairs.begin(), pairs.size()));
}

struct ServerAddress {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const ServerAddress&) const = default;
};

// "host", "host:port", "[v6]", "[v6]:port", an optional "ssh://" prefix;
// or a message for the user.
std::expected<ServerAddress, std::string> parse_server(std::string_view text, std::uint16_t default_port);

struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    bool operator==(const Color&) const = default;
};

inline constexpr Color MAGENTA{255, 0, 255, 255};

// "#rrggbb" as an opaque colour; opaque magenta for anything else.
Color parse_color(std::string_view text);

} // namespace kelp
