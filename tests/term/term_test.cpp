// Writing, controls, line feed, scrolling and resizing of the terminal model.

#include "term/term.hpp"

#include "term_harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelp {
namespace {

using testing::fed;
using testing::feed;
using testing::invariants_hold;
using testing::numbered_rows;
using testing::row_text;
using testing::ScreenCase;

// Cursor positions here count from 0, those in the sequences from 1. A cursor column equal to the
// width means a pending wrap: the next character goes to the next row. ESC [ 1 ; 73 H is column
// 72, whose next tab stop, 80, is past an 80-column row, so the tab ends on 79 and x leaves the
// cursor at 80. An empty screen list checks the cursor alone. The string with a NUL needs its
// length, 6, or it would end after the a.
const std::vector<ScreenCase> kScreenCases = {
    {"a printed letter lands at the cursor, which moves on", 35, 120, "A", {"A"}, 0, 1},
    {"120 letters fill the row and leave the wrap pending", 35, 120, std::string(120, 'x'),
     {std::string(120, 'x'), ""}, 0, 120},
    {"the 121st letter wraps to the next row", 35, 120, std::string(120, 'x') + "y",
     {std::string(120, 'x'), "y"}, 1, 1},
    {"CR in the pending wrap returns to column 0 of the same row", 35, 120,
     std::string(120, 'x') + "\rZ", {std::string("Z") + std::string(119, 'x'), ""}, 0, 1},
    {"BS in the pending wrap goes to the last column", 35, 120, std::string(120, 'x') + "\b", {}, 0, 119},
    {"BS stops at column 0", 3, 10, "\b\b", {}, 0, 0},
    {"HT goes to the next multiple of 8", 3, 20, "\t", {}, 0, 8},
    {"HT from column 8", 3, 20, "\t\t", {}, 0, 16},
    {"HT stops at the last column", 3, 20, "\t\t\t", {}, 0, 19},
    {"HT at the last column stays", 3, 20, "\t\t\t\t", {}, 0, 19},
    {"HT in the pending wrap lands on the last column", 3, 10, "0123456789\t", {}, 0, 9},
    {"HT from the last stop of 80 columns lands on the last column, no wrap pending", 3, 80,
     "\x1b[1;73H\tx", {std::string(79, ' ') + "x", ""}, 0, 80},
    {"HT from the last stop of 120 columns lands on the last column, no wrap pending", 3, 120,
     "\x1b[1;113H\tx", {std::string(119, ' ') + "x", ""}, 0, 120},
    {"LF, VT and FF keep the column", 5, 10, "ab\nc\vd\fe", {"ab", "  c", "   d", "    e"}, 3, 5},
    {"LF in the pending wrap keeps the wrap pending", 3, 5, "abcde\nf", {"abcde", "", "f"}, 2, 1},
    {"a wrap on the last row scrolls", 2, 3, "abcdefg", {"def", "g"}, 1, 1},
    {"LF on the last row scrolls the whole screen", 3, 5, numbered_rows(3) + "\n", {"1", "2", ""}, 2, 1},
    {"a line feed scrolls only the region", 8, 5, numbered_rows(8) + "\x1b[3;5r\x1b[5;1H\n",
     {"0", "1", "3", "4", "", "5", "6", "7"}, 4, 0},
    {"below the region a line feed scrolls the region, the cursor stays", 20, 5,
     numbered_rows(20) + "\x1b[1;10r\x1b[16;1H\n",
     {"1", "2", "3", "4", "5", "6", "7", "8", "9", "", "10", "11", "12", "13", "14", "15"}, 15, 0},
    {"an empty region neither moves nor scrolls on LF", 6, 5, numbered_rows(6) + "\x1b[5;3r\x1b[3;1H\n",
     {"0", "1", "2", "3", "4", "5"}, 2, 0},
    {"above an empty region LF still moves down", 6, 5, "\x1b[5;3r\n", {}, 1, 0},
    {"C1 controls in text neither print nor move", 3, 10, "a\xc2\x85\xc2\x9b" "b", {"ab"}, 0, 2},
    {"DEL is stored like a character", 3, 10, "\x7f", {"\x7f"}, 0, 1},
    {"NUL, BEL, SO and SI are ignored", 3, 10, std::string("a\0\a\x0e\x0f" "b", 6), {"ab"}, 0, 2},
    {"malformed UTF-8 prints a replacement character", 3, 10, "a\xff" "b", {"a\xef\xbf\xbd" "b"}, 0, 3},
    {"a four-byte overlong form prints a replacement per byte and moves on", 3, 10, "a\xf0\x80\x80\x80" "b",
     {"a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd" "b"}, 0, 6},
    {"one character per cell, wide ones too", 3, 10, "\xe4\xb8\xad\xf0\x9f\x98\x80",
     {"\xe4\xb8\xad\xf0\x9f\x98\x80"}, 0, 2},
};

// A fatal check inside check_screen() leaves only that function, so the cases after a failed or
// hanging one still run.
TEST(Term, WritesControlsAndScrolls) {
    for (const ScreenCase& c : kScreenCases) check_screen(c);
}

TEST(Term, StartsBlankWithTheWholeScreenAsRegion) {
    const Term t(35, 120);
    EXPECT_EQ(t.rows, 35u);
    EXPECT_EQ(t.cols, 120u);
    // The region is half-open: scroll_bottom is the row after the last one, so the whole screen is
    // 0 to 35.
    EXPECT_EQ(t.scroll_top, 0u);
    EXPECT_EQ(t.scroll_bottom, 35u);
    EXPECT_TRUE(t.cursor_visible);
    EXPECT_FALSE(t.mouse_buttons || t.mouse_drag || t.mouse_motion || t.mouse_sgr);
    EXPECT_FALSE(t.saved_cursor || t.alt_saved);
    EXPECT_TRUE(t.fg.is_default() && t.bg.is_default() && !t.bold && !t.inverse);
    for (std::size_t r = 0; r < t.rows; ++r)
        for (const Cell& cell : t.row(r)) ASSERT_EQ(cell, Cell::blank());
}

TEST(Term, PrintedCellsTakeThePen) {
    const Term t = fed(3, 10, "A\x1b[1;7;31;42mB");
    // The extra parentheses keep the macro from taking the commas inside the braces as separators
    // of its arguments.
    EXPECT_EQ(t.cell(0, 0), (Cell{U'A', CellColor::Default{}, CellColor::Default{}, false, false}));
    EXPECT_EQ(t.cell(0, 1), (Cell{U'B', CellColor::Indexed{1}, CellColor::Indexed{2}, true, true}));
}

// The second line feed comes on the last row and scrolls while the pen's background is red. Whole
// cells are compared, since row_text() would not show a coloured blank.
TEST(Term, ScrolledInRowsAreBlankWhateverThePen) {
    Term t = fed(2, 3, "\x1b[41mabc\r\nde\r\n");
    EXPECT_EQ(row_text(t, 0), "de");
    for (const Cell& cell : t.row(1)) EXPECT_EQ(cell, Cell::blank());
}

// ESC [ 2 ; 4 r makes rows 1 to 3 the region. Scrolling up turns 1, 2, 3 into 2, 3 and a blank;
// scrolling down twice gives two blanks and 2, as the 3 is pushed out. The cursor is still on row
// 5, where numbered_rows() left it, because setting the region does not move it.
TEST(Term, ScrollUpAndDownMoveOnlyTheRegion) {
    Term t = fed(6, 4, numbered_rows(6) + "\x1b[2;4r");
    t.scroll_up();
    std::vector<std::string> up;
    for (std::size_t r = 0; r < 6; ++r) up.push_back(row_text(t, r));
    EXPECT_EQ(up, (std::vector<std::string>{"0", "2", "3", "", "4", "5"}));
    t.scroll_down();
    t.scroll_down();
    std::vector<std::string> down;
    for (std::size_t r = 0; r < 6; ++r) down.push_back(row_text(t, r));
    EXPECT_EQ(down, (std::vector<std::string>{"0", "", "", "2", "4", "5"}));
    EXPECT_EQ(t.cursor_row, 5u); // scrolling never moves the cursor
}

TEST(Term, ResizeKeepsTheTopLeftAndClampsTheCursor) {
    Term t(35, 120);
    // Each row is addressed directly, as a line feed after the last one would scroll the screen.
    // Row r holds one letter, 'a' + r % 26, so row 23 is all x.
    for (int r = 0; r < 35; ++r) feed(t, std::string("\x1b[") + std::to_string(r + 1) + std::string(";1H") + std::string(120, 'a' + r % 26));
    feed(t, "\x1b[31;101H\x1b[5;10r");
    // resize() takes the columns first, the constructor the rows. The cursor at (30, 100) is
    // clamped to (23, 79), and the region goes back to the whole screen.
    t.resize(80, 24);
    ASSERT_TRUE(invariants_hold(t));
    EXPECT_EQ(row_text(t, 0), std::string(80, 'a'));
    EXPECT_EQ(row_text(t, 23), std::string(80, 'x'));
    EXPECT_EQ(t.cursor_row, 23u);
    EXPECT_EQ(t.cursor_col, 79u);
    EXPECT_EQ(t.scroll_top, 0u);
    EXPECT_EQ(t.scroll_bottom, 24u);

    t.resize(120, 35);
    ASSERT_TRUE(invariants_hold(t));
    EXPECT_EQ(row_text(t, 0), std::string(80, 'a')); // the cut cells come back blank
    EXPECT_EQ(row_text(t, 24), "");                   // and so do the rows
    EXPECT_EQ(t.scroll_bottom, 35u);
}

TEST(Term, ResizeCancelsAPendingWrapAndKeepsPenModesAndSavedCursor) {
    // The cursor is saved at (2, 8); then CR and ten digits fill the row and leave it at column
    // 10, the pending wrap.
    Term t = fed(5, 10, "\x1b[3;9H\x1b" "7\x1b[?25l\x1b[1m\r0123456789");
    ASSERT_EQ(t.cursor_col, 10u);
    // The size stays the same, 10 columns by 5 rows, and still the wrap is cancelled.
    t.resize(10, 5);
    EXPECT_EQ(t.cursor_col, 9u);
    EXPECT_TRUE(t.bold);
    EXPECT_FALSE(t.cursor_visible);
    EXPECT_EQ(t.saved_cursor, (CursorPos{2, 8}));
}

TEST(Term, WithoutRowsOrColumnsOnlyCursorRegionPenAndModesChange) {
    // Nothing in here switches mode 1000 off or resets the pen after the 31, so both can be
    // checked at the end, even after the trip to the alternate screen.
    const std::string everything =
        "hello\r\n\t\b\x1b[5;5H\x1b[2J\x1b[K\x1b[3@\x1b[2P\x1b[4L\x1b[4M\x1b[3S\x1b[3T\x1b[9X\x1b[1;3r"
        "\x1b[31m\x1b[?1000h\x1b[?1049h\xe2\x82\xacworld\x1b[?1049l\x1b" "7\x1b" "8\x1bM\x1b" "D";
    for (auto [rows, cols] : {std::pair{0, 0}, {0, 10}, {5, 0}}) {
        Term t(rows, cols);
        feed(t, everything);
        ASSERT_TRUE(invariants_hold(t)) << rows << "x" << cols;
        EXPECT_TRUE(t.mouse_buttons);
        EXPECT_EQ(t.fg, CellColor{CellColor::Indexed{1}});
        t.resize(4, 3); // the first fit gives a usable model
        ASSERT_TRUE(invariants_hold(t));
        // The cursor may be anywhere in the small screen by now, so the text is sent home first.
        feed(t, "\x1b[Hok");
        EXPECT_EQ(row_text(t, 0), "ok");
    }
}

} // namespace
} // namespace kelp
