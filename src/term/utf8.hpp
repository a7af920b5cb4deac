#pragma once
// UTF-8 facts shared by the parser and the text fast path.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelp::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

// What a lead byte promises: how many continuation bytes follow, and the
// range the first of them must fall in. The narrowed ranges reject overlong
// forms (E0, F0), UTF-16 surrogates (ED) and values above U+10FFFF (F4),
// as RFC 3629 lays them out. needed == 0 marks a byte that cannot start a
// multi-byte sequence.
struct Lead {
    std::uint8_t needed = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    std::uint8_t payload_mask = 0;
};

constexpr std::array<Lead, 256> make_lead_table() {
    std::array<Lead, 256> table{};
    for (int b = 0xC2; b <= 0xDF; ++b) table[b] = {1, 0x80, 0xBF, 0x1F};
    for (int b = 0xE0; b <= 0xEF; ++b) table[b] = {2, 0x80, 0xBF, 0x0F};
    table[0xE0].low = 0xA0;
    table[0xED].high = 0x9F;
    for (int b = 0xF0; b <= 0xF4; ++b) table[b] = {3, 0x80, 0xBF, 0x07};
    table[0xF0].low = 0x90;
    table[0xF4].high = 0x8F;
    return table;
}

inline constexpr std::array<Lead, 256> kLeads = make_lead_table();

constexpr bool is_continuation(std::uint8_t b) noexcept { return (b & 0xC0) == 0x80; }

// Length of the complete, valid multi-byte sequence starting at text[0], or 0
// when it is malformed or cut short by the end.
constexpr std::size_t valid_sequence_length(const std::uint8_t* text, std::size_t available) noexcept {
    const Lead lead = kLeads[text[0]];
    if (lead.needed == 0 || available <= lead.needed) return 0;
    if (text[1] < lead.low || text[1] > lead.high) return 0;
    for (std::size_t k = 2; k <= lead.needed; ++k)
        if (!is_continuation(text[k])) return 0;
    return lead.needed + std::size_t{1};
}

// Decodes a sequence that valid_sequence_length accepted.
constexpr char32_t decode_valid(const std::uint8_t* text, std::size_t length) noexcept {
    char32_t code = text[0] & kLeads[text[0]].payload_mask;
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (text[k] & 0x3Fu);
    return code;
}

struct Decoded {
    char32_t code = 0;
    std::size_t length = 0; // 0: malformed
};

// valid_sequence_length and decode_valid in one, for a multi-byte sequence
// with at least four readable bytes at text: one word load and masks
// instead of a loop whose length changes from character to character.
inline Decoded decode_four(const std::uint8_t* text) noexcept {
    static_assert(std::endian::native == std::endian::little, "byte masks assume little endian");
    // Bytes 1..needed of the word must be continuation bytes (10xxxxxx).
    constexpr std::array<std::uint32_t, 4> kMask = {0, 0x0000C000u, 0x00C0C000u, 0xC0C0C000u};
    constexpr std::array<std::uint32_t, 4> kWant = {0, 0x00008000u, 0x00808000u, 0x80808000u};
    const Lead lead = kLeads[text[0]];
    std::uint32_t word;
    std::memcpy(&word, text, sizeof word);
    const bool valid = lead.needed != 0 && (word & kMask[lead.needed]) == kWant[lead.needed] &&
                       text[1] >= lead.low && text[1] <= lead.high;
    const char32_t all = (static_cast<char32_t>(text[0] & lead.payload_mask) << 18) | (char32_t{text[1] & 0x3Fu} << 12) |
                         (char32_t{text[2] & 0x3Fu} << 6) | char32_t{text[3] & 0x3Fu};
    const char32_t code = all >> (6 * (3 - lead.needed));
    return {code, valid ? lead.needed + std::size_t{1} : 0};
}

// Either way, bounded by available.
inline Decoded decode(const std::uint8_t* text, std::size_t available) noexcept {
    if (available >= 4) return decode_four(text);
    const std::size_t length = valid_sequence_length(text, available);
    return {length ? decode_valid(text, length) : kReplacement, length};
}

// U+0000..U+001F and U+0080..U+009F are controls; the rest prints.
constexpr bool is_control(char32_t ch) noexcept { return ch < 0x20 || (ch >= 0x80 && ch < 0xA0); }

} // namespace kelp::utf8
