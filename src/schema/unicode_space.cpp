/*
 * Finds white space at either end of UTF-8 text by decoding just the one character there, and
 * builds trimming and splitting on that. The lead byte gives the length, then the sequence is
 * checked and compared with the white-space set. Malformed bytes count as ordinary content, so
 * they stay in the results. The views returned point into the caller's text and are valid only as
 * long as it is.
 */
#include "schema/unicode_space.hpp"

#include <cstdint>

namespace kelp {
namespace {

// Characters with the White_Space property.
constexpr bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

// Decodes one well-formed sequence of `length` bytes; malformed text is
// never white space.
bool decodes_to_space(std::string_view bytes) {
    // char may be signed; without the cast a byte such as 0xE3 would be negative and spoil the
    // shifts.
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    char32_t c = 0;
    switch (bytes.size()) {
    case 1: c = b(0); break;
    case 2: c = (char32_t{b(0)} & 0x1f) << 6 | (b(1) & 0x3f); break;
    // For example E3 80 80 gives 0x3 << 12, which is U+3000. Four-byte sequences need no case, as
    // no white space lies above that.
    case 3: c = (char32_t{b(0)} & 0x0f) << 12 | (char32_t{b(1)} & 0x3f) << 6 | (b(2) & 0x3f); break;
    default: return false;
    }
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        if ((b(i) & 0xc0) != 0x80) return false;
    }
    // An overlong form (C0 A0 for a space) is malformed too.
    constexpr char32_t smallest[] = {0, 0, 0x80, 0x800};
    // Indexed by byte count. C0 A0 decodes to 0x20, below the 0x80 that two bytes must reach, and
    // is refused.
    if (c < smallest[bytes.size()]) return false;
    return is_space(c);
}

// 0 means the byte can't start a sequence, as with the continuation bytes 0x80 to 0xBF.
std::size_t sequence_length(std::uint8_t lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xe0) == 0xc0) return 2;
    if ((lead & 0xf0) == 0xe0) return 3;
    if ((lead & 0xf8) == 0xf0) return 4;
    return 0;
}

} // namespace

std::size_t leading_space_length(std::string_view text) {
    if (text.empty()) return 0;
    const std::size_t length = sequence_length(static_cast<std::uint8_t>(text[0]));
    // Also covers a sequence cut off by the end of the text, which substr would silently shorten.
    if (length == 0 || length > text.size()) return 0;
    return decodes_to_space(text.substr(0, length)) ? length : 0;
}

std::size_t trailing_space_length(std::string_view text) {
    // White space is at most three bytes long in UTF-8.
    for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
        // Grows backwards until the first byte announces exactly this length: for E2 80 83 the
        // tails 83 and 80 83 fail, and the third gives U+2003.
        const auto tail = text.substr(text.size() - length);
        if (sequence_length(static_cast<std::uint8_t>(tail[0])) == length) {
            return decodes_to_space(tail) ? length : 0;
        }
    }
    return 0;
}

std::string_view trim_space(std::string_view text) {
    while (const std::size_t n = leading_space_length(text)) text.remove_prefix(n);
    while (const std::size_t n = trailing_space_length(text)) text.remove_suffix(n);
    return text;
}

std::vector<std::string_view> split_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (const std::size_t n = leading_space_length(text.substr(i))) {
            if (i > start) pieces.push_back(text.substr(start, i - start));
            i += n;
            start = i;
        } else {
            // Stepping by single bytes is fine inside a longer character, because a continuation
            // byte never starts white space.
            ++i;
        }
    }
    if (i > start) pieces.push_back(text.substr(start, i - start));
    return pieces;
}

} // namespace kelp
