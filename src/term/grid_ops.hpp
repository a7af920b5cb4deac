#pragma once
// Row and cell moves shared by the model's operations. Rows move as handles;
// only the rows that come in blank have their cells written.

#include "term/term.hpp"

#include <algorithm>
#include <cstddef>

namespace kelp {

// The largest index below count, or 0 when there is none.
constexpr std::size_t last_index(std::size_t count) noexcept { return count > 0 ? count - 1 : 0; }

inline void blank_row(TermRow& row) noexcept { std::fill(row.begin(), row.end(), Cell::blank()); }

// Rows [top, bottom) move up by n: the first n leave, n blank rows come in at
// the bottom. Nothing happens for an empty or out-of-grid range.
inline void scroll_rows_up(TermGrid& grid, std::size_t top, std::size_t bottom, std::size_t n) {
    if (top >= bottom || bottom > grid.size() || n == 0) return;
    n = std::min(n, bottom - top);
    const auto first = grid.begin() + static_cast<std::ptrdiff_t>(top);
    const auto last = grid.begin() + static_cast<std::ptrdiff_t>(bottom);
    std::rotate(first, first + static_cast<std::ptrdiff_t>(n), last);
    for (auto it = last - static_cast<std::ptrdiff_t>(n); it != last; ++it) blank_row(*it);
}

// Rows [top, bottom) move down by n: the last n leave, n blank rows come in
// at the top.
inline void scroll_rows_down(TermGrid& grid, std::size_t top, std::size_t bottom, std::size_t n) {
    if (top >= bottom || bottom > grid.size() || n == 0) return;
    n = std::min(n, bottom - top);
    const auto first = grid.begin() + static_cast<std::ptrdiff_t>(top);
    const auto last = grid.begin() + static_cast<std::ptrdiff_t>(bottom);
    std::rotate(first, last - static_cast<std::ptrdiff_t>(n), last);
    for (auto it = first; it != first + static_cast<std::ptrdiff_t>(n); ++it) blank_row(*it);
}

// Cells [from, to) of a row become blank (clipped to the row).
inline void blank_cells(TermRow& row, std::size_t from, std::size_t to) noexcept {
    to = std::min(to, row.size());
    if (from < to)
        std::fill(row.begin() + static_cast<std::ptrdiff_t>(from),
                  row.begin() + static_cast<std::ptrdiff_t>(to), Cell::blank());
}

// Every row cut or lengthened with blanks to cols; rows dropped or blank rows
// appended at the bottom to rows. No reflow.
inline void fit_grid(TermGrid& grid, std::size_t cols, std::size_t rows) {
    if (grid.size() > rows) grid.resize(rows);
    for (TermRow& row : grid) row.resize(cols, Cell::blank());
    grid.resize(rows, TermRow(cols, Cell::blank()));
}

} // namespace kelp
