/*
 * Turns short configuration strings into values: templates with placeholders filled in, server
 * addresses and colours. The parsers differ in how they fail: parse_server returns a message for
 * the user, while parse_color falls back to MAGENTA and reports nothing.
 */
#include "schema/parsers.hpp"

#include "schema/unicode_space.hpp"

#include <optional>

namespace kelp {

// Pairs are applied in order, each to the result of the one before. A value is not searched again
// for its own placeholder, but later pairs do see it: "{a}" with a = "{b}" and then b = "x" ends
// as "x".
std::string fill_template(std::string_view text, std::span<const Placeholder> pairs) {
    std::string current(text);
    for (const Placeholder& pair : pairs) {
        const std::string placeholder = "{" + std::string(pair.name) + "}";
        std::string next;
        std::size_t from = 0;
        for (std::size_t at = current.find(placeholder); at != std::string::npos;
             at = current.find(placeholder, from)) {
            next.append(current, from, at - from);
            next += pair.value;
            from = at + placeholder.size();
        }
        // The tail after the last match, or the whole text when there was none.
        next.append(current, from);
        current = std::move(next);
    }
    return current;
}

namespace {

// One optional "+", then decimal digits, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after every digit, so value never passes 655359 and cannot overflow however long
        // the text is.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::expected<ServerAddress, std::string> with_port(std::string_view host, std::string_view port_text) {
    const auto port = parse_port(port_text);
    if (!port) return std::unexpected(std::string(port_text) + " isnt a port");
    return ServerAddress{std::string(host), *port};
}

std::optional<std::uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

// Two hex digits, or "+" and one hex digit.
std::optional<std::uint8_t> channel(char high, char low) {
    const auto l = hex_digit(low);
    if (!l) return std::nullopt;
    if (high == '+') return *l;
    const auto h = hex_digit(high);
    if (!h) return std::nullopt;
    // "1f" gives 1 * 16 + 15 = 31, and "ff" gives 255, the most a byte holds.
    return static_cast<std::uint8_t>(*h * 16 + *l);
}

} // namespace

std::expected<ServerAddress, std::string> parse_server(std::string_view text, std::uint16_t default_port) {
    text = trim_space(text);
    if (text.starts_with("ssh://")) text.remove_prefix(6);
    if (text.empty()) return std::unexpected(std::string("server is empty"));

    // Brackets keep the colons of an IPv6 host apart from the one before the port. In "[::1]:2222"
    // the bracket closes at index 4, the host is "::1" and the port text starts at index 6.
    if (text.starts_with('[')) {
        const auto close = text.find(']', 1);
        if (close == std::string_view::npos) return std::unexpected(std::string("missing ] in server"));
        const auto host = text.substr(1, close - 1);
        // Must come before the next test, which reads the character after the bracket.
        if (close + 1 == text.size()) return ServerAddress{std::string(host), default_port};
        if (text[close + 1] != ':') return std::unexpected("junk after ] in " + std::string(text));
        return with_port(host, text.substr(close + 2));
    }

    const auto colon = text.rfind(':');
    // No colon means no port was given, so the caller's default applies.
    if (colon == std::string_view::npos) return ServerAddress{std::string(text), default_port};
    const auto host = text.substr(0, colon);
    // A bare IPv6 literal such as ::1 holds more colons: all of it is host.
    if (host.find(':') != std::string_view::npos) return ServerAddress{std::string(text), default_port};
    return with_port(host, text.substr(colon + 1));
}

Color parse_color(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return MAGENTA;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return MAGENTA;
    }
    const auto r = channel(text[1], text[2]);
    const auto g = channel(text[3], text[4]);
    const auto b = channel(text[5], text[6]);
    // One bad pair spoils the whole colour; no channel is kept from a malformed text.
    if (!r || !g || !b) return MAGENTA;
    return Color{*r, *g, *b, 255};
}

} // namespace kelp
