#pragma once
// Byte classes and word-at-a-time scanners of the VT parser.

#include "term/utf8.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kelp::vt {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kSub = 0x1A;

constexpr bool is_c0(std::uint8_t b) noexcept { return b < 0x20; }
constexpr bool is_intermediate(std::uint8_t b) noexcept { return b >= 0x20 && b <= 0x2F; }
constexpr bool is_param(std::uint8_t b) noexcept { return b >= 0x30 && b <= 0x3B; }
constexpr bool is_private_marker(std::uint8_t b) noexcept { return b >= 0x3C && b <= 0x3F; }
constexpr bool is_final(std::uint8_t b) noexcept { return b >= 0x40 && b <= 0x7E; }
// CAN and SUB abort any sequence.
constexpr bool is_cancel(std::uint8_t b) noexcept { return b == kCan || b == kSub; }

// The end of the text run starting at it: the longest prefix of [it, end)
// that is complete, valid UTF-8 without ESC. Eight bytes at a time while the
// text is ASCII.
inline const std::uint8_t* text_run_end(const std::uint8_t* it, const std::uint8_t* end) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    constexpr std::uint64_t kEscs = kOnes * kEsc;
    while (it != end) {
        while (end - it >= 8) {
            std::uint64_t word;
            std::memcpy(&word, it, sizeof word);
            // Flags bytes with the high bit set and bytes equal to ESC (the
            // zero-byte test on word ^ ESC...ESC). That test can also flag a
            // byte above a true match, never below one, so the lowest flag
            // is exact.
            const std::uint64_t x = word ^ kEscs;
            const std::uint64_t flags = (word | ((x - kOnes) & ~x)) & kHighBits;
            if (flags) {
                it += std::countr_zero(flags) / 8;
                break;
            }
            it += 8;
        }
        if (it == end) break;
        const std::uint8_t byte = *it;
        if (byte < 0x80) {
            if (byte == kEsc) break;
            ++it;
            continue;
        }
        const std::size_t length = utf8::decode(it, static_cast<std::size_t>(end - it)).length;
        if (length == 0) break;
        it += length;
    }
    return it;
}

// The value of the leading decimal digits of word (eight bytes as they lie in
// memory) and how many there are (0..8), without a branch per digit.
struct Digits {
    std::uint32_t value;
    unsigned count;
};

constexpr Digits leading_digits(std::uint64_t word) noexcept {
    constexpr std::uint64_t kZeros = 0x3030303030303030ull;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    // A byte below '0' borrows, one above '9' carries into its high bit, and
    // a byte >= 0x80 has it already. Borrows and carries only run upwards,
    // so the lowest flagged byte is the first non-digit.
    const std::uint64_t non_digits = ((word - kZeros) | (word + 0x4646464646464646ull) | word) & kHighBits;
    const unsigned count = non_digits ? static_cast<unsigned>(std::countr_zero(non_digits)) / 8 : 8;
    if (count == 0) return {0, 0};
    if (count <= 4) {
        // The usual case, in 32 bits with one step less.
        std::uint32_t d = static_cast<std::uint32_t>(word - kZeros) << (8 * (4 - count));
        d = (d * 10 + (d >> 8)) & 0x00FF00FFu;
        d = (d * 100 + (d >> 16)) & 0xFFFFu;
        return {d, count};
    }
    // Digits to the top bytes (leading zeros below), then pairs, quads and
    // the whole: the first digit is the lowest byte and the most significant.
    std::uint64_t d = (word - kZeros) << (8 * (8 - count));
    d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFull;
    d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFFull;
    d = (d * 10000 + (d >> 32)) & 0xFFFFFFFFull;
    return {static_cast<std::uint32_t>(d), count};
}

static_assert(leading_digits(0x3837363534333231ull).value == 12345678); // "12345678"
static_assert(leading_digits(0x0000003B32313030ull).value == 12);       // "0012;"
static_assert(leading_digits(0x0000003B32313030ull).count == 4);
static_assert(leading_digits(0x000000000000006Dull).count == 0);        // "m"
static_assert(leading_digits(0x0000006D35333536ull).value == 6535);     // "6535m"
static_assert(leading_digits(0x00006D3533353536ull).value == 65535);    // "65535m"
static_assert(leading_digits(0x000000000000483Bull).count == 0);        // ";H"
static_assert(leading_digits(0x0000000000483B37ull).value == 7);        // "7;H"

} // namespace kelp::vt
