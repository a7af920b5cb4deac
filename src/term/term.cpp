#include "term/term.hpp"

#include "term/utf8.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace kelp {
namespace {

// The largest index below count, or 0 when there is none.
constexpr std::size_t last_index(std::size_t count) noexcept { return count > 0 ? count - 1 : 0; }

// How many of the first n bytes are printable ASCII (0x20..0x7F), eight at a
// time: a byte >= 0x80 has its high bit set, and one below 0x20 borrows into
// it when 0x20 is taken from every byte. Borrows run upwards only, so the
// lowest flagged byte is the first that is not printable.
std::size_t printable_ascii_prefix(const std::uint8_t* text, std::size_t n) noexcept {
    constexpr std::uint64_t kSpaces = 0x2020202020202020ull;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    std::size_t k = 0;
    for (; n - k >= 8; k += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + k, sizeof word);
        const std::uint64_t flags = (word | ((word - kSpaces) & ~word)) & kHighBits;
        if (flags) return k + static_cast<std::size_t>(std::countr_zero(flags)) / 8;
    }
    while (k < n && text[k] >= 0x20 && text[k] < 0x80) ++k;
    return k;
}

} // namespace

Term::Term(std::size_t rows_, std::size_t cols_)
    : grid(rows_, cols_),
      rows(rows_),
      cols(cols_),
      scroll_bottom(rows_) {}

void Term::print(char32_t ch) {
    if (cursor_col >= cols) {
        cursor_col = 0;
        line_feed();
    }
    if (cursor_row < rows && cursor_col < cols)
        grid[cursor_row][cursor_col] = Cell{ch, fg, bg, bold, inverse};
    ++cursor_col;
}

void Term::execute(std::uint8_t byte) {
    switch (byte) {
    case 0x08: // BS
        if (cursor_col > 0) --cursor_col;
        break;
    case 0x09: { // HT; tab stops are fixed every 8 columns
        const std::size_t next = (cursor_col / 8 + 1) * 8;
        cursor_col = next < cols ? next : last_index(cols);
        break;
    }
    case 0x0A: // LF
    case 0x0B: // VT
    case 0x0C: // FF
        line_feed();
        break;
    case 0x0D: // CR
        cursor_col = 0;
        break;
    default: break;
    }
}

void Term::line_feed() {
    // Only the region's bottom is consulted: below the region the cursor
    // stays put and the region still scrolls.
    if (cursor_row + 1 < scroll_bottom)
        ++cursor_row;
    else
        scroll_up();
}

void Term::scroll_up() { grid.scroll_up(scroll_top, scroll_bottom, 1); }

void Term::scroll_down() { grid.scroll_down(scroll_top, scroll_bottom, 1); }

void Term::resize(std::size_t new_cols, std::size_t new_rows) {
    grid.fit(new_cols, new_rows);
    rows = new_rows;
    cols = new_cols;
    scroll_top = 0;
    scroll_bottom = new_rows;
    // Clamping to the last column also cancels a pending wrap.
    cursor_row = std::min(cursor_row, last_index(rows));
    cursor_col = std::min(cursor_col, last_index(cols));
}

void Term::dispatch_text_run(std::string_view text) {
    if (rows == 0 || cols == 0) {
        // Nothing to write into; the cursor still moves as print moves it.
        VtPerformer::dispatch_text_run(text);
        return;
    }
    const auto* it = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* const end = it + text.size();
    while (it != end) {
        const std::uint8_t byte = *it;
        if (byte < 0x20) {
            execute(byte);
            ++it;
        } else if (byte == 0xC2 && end - it >= 2 && it[1] >= 0x80 && it[1] < 0xA0) {
            execute(it[1]); // a C1 control, U+0080..U+009F
            it += 2;
        } else {
            if (cursor_col >= cols) {
                cursor_col = 0;
                line_feed();
            }
            it = write_row_run(it, end);
        }
    }
}

const std::uint8_t* Term::write_row_run(const std::uint8_t* it, const std::uint8_t* end) {
    static_assert(sizeof(Cell) == 16 && offsetof(Cell, ch) == 0 && offsetof(Cell, fg) == 4);
    // A cell as two words: the character and the pen's foreground, then the
    // pen's background and attributes. Two stores per character.
    const Cell pen{U'\0', fg, bg, bold, inverse};
    std::uint64_t low;
    std::uint64_t high;
    std::memcpy(&low, &pen, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&pen) + sizeof low, sizeof high);
    auto* out = reinterpret_cast<char*>(grid[cursor_row].data() + cursor_col);
    const auto put = [&](char32_t ch) {
        const std::uint64_t first = low | ch;
        std::memcpy(out, &first, sizeof first);
        std::memcpy(out + sizeof first, &high, sizeof high);
        out += sizeof(Cell);
    };

    std::size_t room = cols - cursor_col;
    std::size_t written = 0;
    while (written < room && it != end) {
        // Plain ASCII, the common case: measured first, then written in a
        // loop without branches that the compiler can vectorise.
        const std::size_t ascii = printable_ascii_prefix(
            it, std::min<std::size_t>(room - written, static_cast<std::size_t>(end - it)));
        for (std::size_t i = 0; i < ascii; ++i) put(it[i]);
        it += ascii;
        written += ascii;
        if (written == room || it == end) break;
        if (*it < 0x20) break; // a C0 control
        const utf8::Decoded decoded = utf8::decode(it, static_cast<std::size_t>(end - it));
        if (decoded.length == 0) {
            // Not from the parser, which hands over valid text only.
            put(utf8::kReplacement);
            ++it;
        } else {
            if (decoded.code < 0xA0) break; // a C1 control
            put(decoded.code);
            it += decoded.length;
        }
        ++written;
    }
    cursor_col += written;
    return it;
}

} // namespace kelp
