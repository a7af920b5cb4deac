#pragma once
// The cells of the terminal grid: one array, and one handle (the offset of
// its cells) per row. Scrolling moves the handles, never the cells; only the
// rows that come in blank have their cells written.

#include "term/cell.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kelp {

class TermGrid {
public:
    TermGrid() = default;
    TermGrid(std::size_t rows, std::size_t cols);

    // Number of rows, each of cols() cells.
    std::size_t size() const noexcept { return rows_.size(); }
    std::size_t cols() const noexcept { return cols_; }

    // Writable cells: from here on the grid may hold more than blanks.
    std::span<Cell> operator[](std::size_t r) noexcept {
        all_blank_ = false;
        return {cells_.data() + rows_[r], cols_};
    }
    std::span<const Cell> operator[](std::size_t r) const noexcept {
        return {cells_.data() + rows_[r], cols_};
    }

    // Rows [top, bottom) move up by n: the first n leave and come back blank
    // at the bottom. Nothing happens for an empty range or one past the grid.
    void scroll_up(std::size_t top, std::size_t bottom, std::size_t n);
    // Rows [top, bottom) move down by n: the last n leave and come back blank
    // at the top.
    void scroll_down(std::size_t top, std::size_t bottom, std::size_t n);

    void blank_row(std::size_t r) noexcept { blank_cells(r, 0, cols_); }
    // Cells [from, to) of row r become blank, clipped to the row.
    void blank_cells(std::size_t r, std::size_t from, std::size_t to) noexcept;
    void blank_all() noexcept;

    // Every row cut or lengthened with blanks to cols; rows dropped or blank
    // rows appended at the bottom to rows. No reflow.
    void fit(std::size_t cols, std::size_t rows);

    friend bool operator==(const TermGrid& a, const TermGrid& b) noexcept;

private:
    std::vector<Cell> cells_;
    // One row of blanks to copy from: a block copy is several times faster
    // than storing blanks cell by cell, and scrolling blanks a row each time.
    std::vector<Cell> blanks_;
    // rows_[r] is where row r's cells start in cells_.
    std::vector<std::size_t> rows_;
    std::size_t cols_ = 0;
    // Known to hold only blanks (scrolling and blanking keep it so), which
    // makes a flood of screen clears cheap: only the first one writes.
    bool all_blank_ = true;
};

} // namespace kelp
