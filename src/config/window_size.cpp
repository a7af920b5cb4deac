/*
 * Stores the window size as a small two-line TOML file and reads it back. Saving moves `pending`
 * into `saved` and clears the time that belongs to it; loading gives up with none at the first
 * step that fails.
 */
#include "config/window_size.hpp"

#include "config/float_text.hpp"
#include "config/state_toml.hpp"
#include "files/replace_file.hpp"

#include <cmath>
#include <cstdio>

namespace kelp {
namespace {

// The spellings TOML itself uses for the special values, so that the parser accepts them when the
// file is read again.
std::string toml_float(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return float_text(value);
}

// A missing key and a value of another type both give none. Integers count, so a hand-edited
// `width = 800` still loads.
std::optional<float> number(const toml::table& table, std::string_view key) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return std::nullopt;
    if (const auto* value = node->as_floating_point()) return static_cast<float>(value->get());
    if (const auto* value = node->as_integer()) return static_cast<float>(value->get());
    return std::nullopt;
}

} // namespace

std::string window_size_text(WindowSize size) {
    return "width = " + toml_float(size.width) + "\nheight = " + toml_float(size.height) + "\n";
}

std::optional<WindowSize> load_window_size(const std::optional<std::filesystem::path>& dir) {
    if (!dir) return std::nullopt;
    const auto text = read_state_file(*dir / WINDOW_FILE);
    if (!text) return std::nullopt;
    const auto table = parse_state_toml(*text);
    if (!table) return std::nullopt;
    const auto width = number(*table, "width");
    const auto height = number(*table, "height");
    // One dimension alone is not used: both must be there.
    if (!width || !height) return std::nullopt;
    return WindowSize{*width, *height};
}

void save_window_size(WindowGeometry& geometry) {
    if (!geometry.pending) return;
    // Copied before the reset, since the size is still needed for the file and for `saved`.
    const WindowSize size = *geometry.pending;
    geometry.pending.reset();
    geometry.changed_at.reset();
    if (geometry.dir) {
        if (auto written = write_file_private(*geometry.dir / WINDOW_FILE, window_size_text(size)); !written) {
            const std::string line = "cant save the window size: " + written.error().message() + "\n";
            std::fputs(line.c_str(), stderr);
        }
    }
    geometry.saved = size;
}

} // namespace kelp
