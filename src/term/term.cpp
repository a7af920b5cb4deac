#include "term/term.hpp"

#include "term/grid_ops.hpp"
#include "term/utf8.hpp"

#include <algorithm>

namespace kelp {

Term::Term(std::size_t rows_, std::size_t cols_)
    : grid(rows_, TermRow(cols_, Cell::blank())),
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

void Term::scroll_up() { scroll_rows_up(grid, scroll_top, scroll_bottom, 1); }

void Term::scroll_down() { scroll_rows_down(grid, scroll_top, scroll_bottom, 1); }

void Term::resize(std::size_t new_cols, std::size_t new_rows) {
    fit_grid(grid, new_cols, new_rows);
    rows = new_rows;
    cols = new_cols;
    scroll_top = 0;
    scroll_bottom = new_rows;
    // Clamping to the last column also cancels a pending wrap.
    cursor_row = std::min(cursor_row, last_index(rows));
    cursor_col = std::min(cursor_col, last_index(cols));
}

void Term::dispatch_text_run(std::string_view text) {
    const auto* it = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* const end = it + text.size();
    while (it != end) {
        const std::uint8_t byte = *it;
        if (byte >= 0x20 && byte < 0x80) {
            const auto* run_end = it + 1;
            while (run_end != end && *run_end >= 0x20 && *run_end < 0x80) ++run_end;
            print_ascii(it, static_cast<std::size_t>(run_end - it));
            it = run_end;
        } else if (byte < 0x20) {
            execute(byte);
            ++it;
        } else {
            std::size_t length = utf8::valid_sequence_length(it, static_cast<std::size_t>(end - it));
            const char32_t ch = length ? utf8::decode_valid(it, length) : utf8::kReplacement;
            it += length ? length : 1;
            if (utf8::is_control(ch))
                execute(static_cast<std::uint8_t>(ch));
            else
                print(ch);
        }
    }
}

void Term::print_ascii(const std::uint8_t* text, std::size_t length) {
    if (rows == 0 || cols == 0) {
        // Nothing to write into, but the cursor still moves as print moves it.
        for (std::size_t i = 0; i < length; ++i) print(text[i]);
        return;
    }
    while (length > 0) {
        if (cursor_col >= cols) {
            cursor_col = 0;
            line_feed();
        }
        const std::size_t take = std::min(length, cols - cursor_col);
        Cell* out = grid[cursor_row].data() + cursor_col;
        Cell pen{U' ', fg, bg, bold, inverse};
        for (std::size_t i = 0; i < take; ++i) {
            pen.ch = text[i];
            out[i] = pen;
        }
        cursor_col += take;
        text += take;
        length -= take;
    }
}

} // namespace kelp
