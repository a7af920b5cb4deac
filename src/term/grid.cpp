/*
 * Keeps rows as offsets into one cell array, so their order on screen can differ from their order
 * in memory. Scrolling permutes the offsets, and blanking copies from a ready-made blank row. A
 * flag remembers when the whole grid is known to be blank.
 */
#include "term/grid.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kelp {

TermGrid::TermGrid(std::size_t rows, std::size_t cols)
    : cells_(rows * cols, Cell::blank()), blanks_(cols, Cell::blank()), rows_(rows), cols_(cols) {
    for (std::size_t r = 0; r < rows; ++r) rows_[r] = r * cols;
}

void TermGrid::scroll_up(std::size_t top, std::size_t bottom, std::size_t n) {
    if (top >= bottom || bottom > size() || n == 0) return;
    n = std::min(n, bottom - top);
    const auto first = rows_.begin() + static_cast<std::ptrdiff_t>(top);
    const auto last = rows_.begin() + static_cast<std::ptrdiff_t>(bottom);
    // With top 0, bottom 3, n 1 and 80 columns, offsets 0, 80, 160 become 80, 160, 0: row 2 now
    // holds the old top row's cells, blanked next.
    std::rotate(first, first + static_cast<std::ptrdiff_t>(n), last);
    for (std::size_t r = bottom - n; r < bottom; ++r) blank_row(r);
}

void TermGrid::scroll_down(std::size_t top, std::size_t bottom, std::size_t n) {
    if (top >= bottom || bottom > size() || n == 0) return;
    n = std::min(n, bottom - top);
    const auto first = rows_.begin() + static_cast<std::ptrdiff_t>(top);
    const auto last = rows_.begin() + static_cast<std::ptrdiff_t>(bottom);
    // The last n offsets wrap round to the top, still leading to old text until blanked below.
    std::rotate(first, last - static_cast<std::ptrdiff_t>(n), last);
    for (std::size_t r = top; r < top + n; ++r) blank_row(r);
}

void TermGrid::blank_cells(std::size_t r, std::size_t from, std::size_t to) noexcept {
    // Clipping also keeps the copy inside blanks_, which is one row long.
    to = std::min(to, cols_);
    if (from >= to) return;
    std::memcpy(static_cast<void*>(cells_.data() + rows_[r] + from), blanks_.data(), (to - from) * sizeof(Cell));
}

void TermGrid::blank_all() noexcept {
    if (all_blank_) return;
    for (std::size_t r = 0; r < size(); ++r) blank_row(r);
    // Set after the writes. A span taken earlier must not be written to from here on, or the next
    // call would return early over those cells.
    all_blank_ = true;
}

void TermGrid::fit(std::size_t cols, std::size_t rows) {
    TermGrid fitted(rows, cols);
    const std::size_t keep_rows = std::min(rows, size());
    const std::size_t keep_cols = std::min(cols, cols_);
    for (std::size_t r = 0; r < keep_rows; ++r) {
        const auto from = std::as_const(*this)[r];
        std::copy(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(keep_cols), fitted[r].begin());
    }
    // Writing through fitted[r] cleared its flag. Cutting or padding a blank grid leaves it blank,
    // so the old flag still holds; reading through as_const kept it from being cleared.
    fitted.all_blank_ = all_blank_;
    *this = std::move(fitted);
}

// Rows are compared in screen order, so grids that scrolled differently but show the same cells
// are equal.
bool operator==(const TermGrid& a, const TermGrid& b) noexcept {
    if (a.size() != b.size() || a.cols_ != b.cols_) return false;
    for (std::size_t r = 0; r < a.size(); ++r)
        if (!std::ranges::equal(a[r], b[r])) return false;
    return true;
}

} // namespace kelp
