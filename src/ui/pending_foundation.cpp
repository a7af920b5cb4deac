/*
 * Turns "#rrggbb" text into an opaque colour and replaces {name} placeholders in message
 * templates. Both functions work on their arguments alone and report no errors: a bad colour
 * becomes magenta, and a placeholder without a pair stays in the text.
 */
#include "ui/pending_foundation.hpp"

#include <optional>

namespace kelp::pending {

namespace {
std::optional<int> hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}
} // namespace

Rgba parse_color(std::string_view text) {
    constexpr Rgba magenta{255, 0, 255, 255};
    if (text.size() != 7 || text[0] != '#') return magenta;
    std::uint8_t channels[3] = {};
    for (int i = 0; i < 3; ++i) {
        const char a = text[1 + 2 * i];
        const char b = text[2 + 2 * i];
        const auto lo = hex(b);
        if (!lo) return magenta;
        // A '+' in the high place counts as zero, so "+f" gives 15 just as "0f" does.
        if (a == '+') {
            channels[i] = static_cast<std::uint8_t>(*lo);
        } else if (const auto hi = hex(a)) {
            channels[i] = static_cast<std::uint8_t>(*hi * 16 + *lo);
        } else {
            return magenta;
        }
    }
    return {channels[0], channels[1], channels[2], 255};
}

// Pairs are applied one after another over the whole text, so a value put in by an earlier pair is
// searched again for later names.
std::string fill_template(std::string_view templ, const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string text(templ);
    for (const auto& [name, value] : pairs) {
        const std::string placeholder = "{" + name + "}";
        std::string out;
        std::size_t from = 0;
        for (std::size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, from)) {
            out.append(text, from, at - from);
            out += value;
            // Searching goes on behind the placeholder in the old text, so a value that contains
            // its own placeholder cannot loop.
            from = at + placeholder.size();
        }
        out.append(text, from);
        text = std::move(out);
    }
    return text;
}

} // namespace kelp::pending
