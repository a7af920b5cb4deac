#include "config/repeated_key.hpp"

#include "config/toml.hpp"

#include <vector>

namespace kelp {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_bare(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Byte offset of a 1-based line and character column.
std::optional<std::size_t> offset_of(std::string_view text, std::uint32_t line, std::uint32_t column) {
    std::size_t at = 0;
    for (std::uint32_t l = 1; l < line; ++l) {
        at = text.find('\n', at);
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
    }
    for (std::uint32_t c = 1; c < column; ++c) {
        if (at >= text.size() || text[at] == '\n') return std::nullopt;
        ++at;
        // UTF-8 continuation bytes belong to the same character.
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
}

// Whether the quote at `at` is escaped by an odd run of backslashes.
bool escaped(std::string_view text, std::size_t at) {
    std::size_t run = 0;
    while (at > run && text[at - run - 1] == '\\') ++run;
    return run % 2 == 1;
}

// The text of one key part as written: bare, 'literal' or "basic".
std::optional<std::string> unquoted(std::string_view part) {
    if (part.front() == '\'') return std::string(part.substr(1, part.size() - 2));
    if (part.front() != '"') return std::string(part);
    // The reader itself undoes the escapes of a basic string.
    std::string line = "k = ";
    line += part;
    toml::parse_result parsed = toml::parse(std::string_view(line));
    if (!parsed) return std::nullopt;
    const auto* text = parsed.table().get("k");
    if (text == nullptr || !text->is_string()) return std::nullopt;
    return text->as_string()->get();
}

// The dotted key that ends just before `at`, read backwards part by part.
std::optional<std::string> key_ending_at(std::string_view document, std::size_t at) {
    auto skip_blanks = [&] {
        while (at > 0 && is_blank(document[at - 1])) --at;
    };
    std::vector<std::string_view> parts;
    while (true) {
        skip_blanks();
        if (at == 0) return std::nullopt;
        const std::size_t end = at;
        const char last = document[end - 1];
        if (last == '"' || last == '\'') {
            std::size_t open = end - 1;
            do {
                if (open == 0 || document[open - 1] == '\n') return std::nullopt;
                --open;
            } while (document[open] != last || (last == '"' && escaped(document, open)));
            at = open;
        } else {
            while (at > 0 && is_bare(document[at - 1])) --at;
            if (at == end) return std::nullopt;
        }
        parts.push_back(document.substr(at, end - at));
        skip_blanks();
        if (at == 0 || document[at - 1] != '.') break;
        --at;
    }
    std::string name;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        auto text = unquoted(*part);
        if (!text) return std::nullopt;
        if (!name.empty()) name += '.';
        name += *text;
    }
    return name;
}

} // namespace

std::optional<std::string> key_before_value(std::string_view document, std::uint32_t line, std::uint32_t column) {
    const auto value = offset_of(document, line, column);
    if (!value) return std::nullopt;
    std::size_t at = *value;
    while (at > 0 && is_blank(document[at - 1])) --at;
    if (at == 0 || document[at - 1] != '=') return std::nullopt;
    return key_ending_at(document, at - 1);
}

std::optional<std::string> table_in_header(std::string_view document, std::uint32_t line, std::uint32_t column) {
    const auto header = offset_of(document, line, column);
    if (!header || *header >= document.size() || document[*header] != '[') return std::nullopt;
    // Forwards to the closing bracket, past any quoted part that holds one.
    std::optional<char> quote;
    for (std::size_t at = *header + 1; at < document.size() && document[at] != '\n'; ++at) {
        const char c = document[at];
        if (quote) {
            if (c == *quote && !(c == '"' && escaped(document, at))) quote.reset();
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == ']') {
            return key_ending_at(document, at);
        }
    }
    return std::nullopt;
}

} // namespace kelp
