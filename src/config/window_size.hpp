#pragma once
// window.toml: the last inner size of the window, kept between runs.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace kelp {

struct WindowSize {
    float width = 0;
    float height = 0;
    bool operator==(const WindowSize&) const = default;
};

// The window-size tracking state of the running application.
struct WindowGeometry {
    std::optional<std::filesystem::path> dir; // none: sizes are tracked, never written
    std::optional<WindowSize> pending;        // last size seen that differs from `saved`
    std::optional<std::chrono::steady_clock::time_point> changed_at; // when `pending` was first seen
    std::optional<WindowSize> saved;
};

inline constexpr std::string_view WINDOW_FILE = "window.toml";

// "width = 800.0\nheight = 600.0\n": TOML floats in their shortest form.
std::string window_size_text(WindowSize size);

// Nothing, silently, for a missing data directory or file, or any file that
// does not read as the two numbers.
std::optional<WindowSize> load_window_size(const std::optional<std::filesystem::path>& dir);

// Writes the pending size, if any, and records it as saved, also when the
// write failed (reported once on standard error).
void save_window_size(WindowGeometry& geometry);

} // namespace kelp
