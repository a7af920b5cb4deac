// CSI and ESC sequences and the private modes, fed as bytes.

#include "term/term.hpp"

#include "term_harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelp {
namespace {

using testing::check_screen;
using testing::fed;
using testing::feed;
using testing::invariants_hold;
using testing::numbered_rows;
using testing::row_text;
using testing::same_model;
using testing::ScreenCase;

// Builds a CUP with 34 parameters, each of them 3. The case that uses it expects the cursor at 0,
// 0. A parser that merely cut off the extra values would still move to row 2, column 2, so the
// result tells a dropped sequence from a shortened one.
std::string overlong_cup() {
    std::string s = "\x1b[";
    for (int i = 0; i < 33; ++i) s += "3;";
    return s + "3H";
}

// An entry holds a name, rows, columns, the bytes, the expected row texts and the expected cursor.
// Parameters count from 1 and expected positions from 0, so "3;4" ends at 2, 3. A full row leaves
// the cursor one past the last column, the pending wrap: ten characters in ten columns give column
// 10, and CUB 2 then gives 8. An empty list of rows also stands beside printed text, so it does
// not mean a blank screen. Literals are split after \x1b where a hex digit follows, which the
// escape would otherwise take in.
const std::vector<ScreenCase> kCursorCases = {
    {"CUP without parameters goes home", 35, 120, "\x1b[9;9H\x1b[H", {}, 0, 0},
    {"CUP 0;0 goes home too", 35, 120, "\x1b[9;9H\x1b[0;0H", {}, 0, 0},
    {"CUP beyond the screen is clamped", 35, 120, "\x1b[999;999H", {}, 34, 119},
    {"HVP is CUP", 35, 120, "\x1b[3;4f", {}, 2, 3},
    {"CUP with sub-parameters uses the first values", 35, 120, "\x1b[2:5;3:9H", {}, 1, 2},
    {"CUP with the region set still counts from the corner", 35, 120, "\x1b[5;10r\x1b[1;1H", {}, 0, 0},
    {"CUU 0 moves one row", 35, 120, "\x1b[5;5H\x1b[0A", {}, 3, 4},
    {"CUU without parameter moves one row", 35, 120, "\x1b[5;5H\x1b[A", {}, 3, 4},
    {"CUU at row 0 stays", 35, 120, "\x1b[A", {}, 0, 0},
    {"CUU ignores the region and stops at row 0", 35, 120, "\x1b[5;10r\x1b[7;1H\x1b[99A", {}, 0, 0},
    {"a private marker changes nothing outside h and l", 35, 120, "\x1b[9;1H\x1b[?5A", {}, 8, 0},
    {"CUD stops at the last row", 35, 120, "\x1b[99B", {}, 34, 0},
    {"CUF stops at the last column", 35, 120, "\x1b[999C", {}, 0, 119},
    {"CUF from the pending wrap lands on the last column", 5, 10, "0123456789\x1b[C", {}, 0, 9},
    {"CUB counts back from the pending wrap", 5, 10, "0123456789\x1b[2D", {}, 0, 8},
    {"CUB stops at column 0", 5, 10, "\x1b[1;5H\x1b[9D", {}, 0, 0},
    {"CHA sets the column", 5, 10, "\x1b[3;3H\x1b[7G", {}, 2, 6},
    {"HPA sets the column, clamped", 5, 10, "\x1b[3;3H\x1b[70`", {}, 2, 9},
    {"VPA sets the row, clamped", 5, 10, "\x1b[1;3H\x1b[70d", {}, 4, 2},
    {"a sequence over the value limit is dropped whole", 35, 120, overlong_cup(), {}, 0, 0},
    {"a sequence with three intermediates is dropped whole", 35, 120, "\x1b[3;3 !\"H", {}, 0, 0},
    {"unknown finals are ignored", 5, 10, "ab\x1b[c\x1b[6n\x1b[5t\x1b[E\x1b[3g\x1b[1Z\x1b[2b", {"ab"}, 0, 2},
    {"DECSTBM does not move the cursor", 35, 120, "\x1b[3;3H\x1b[5;10r", {}, 2, 2},
    {"CSI s / u save and restore the position", 35, 120, "\x1b[3;7H\x1b[s\x1b[H\x1b[u", {}, 2, 6},
    {"CSI u without a saved position does nothing", 35, 120, "\x1b[3;7H\x1b[u", {}, 2, 6},
    {"ESC 7 / 8 save and restore the position", 35, 120, "\x1b[3;7H\x1b" "7\x1b[H\x1b" "8", {}, 2, 6},
    {"a restored pending wrap comes back on the last column", 5, 10, "0123456789\x1b" "7\r\x1b" "8", {}, 0, 9},
    {"ESC D is a line feed", 3, 5, "ab\x1b" "D\x1b" "D\x1b" "D", {"", "", ""}, 2, 2},
    {"ESC M on row 5 with the region at 0 moves up", 10, 5, "\x1b[6;1H\x1bM", {}, 4, 0},
    {"ESC M on the region's top scrolls down", 5, 5, numbered_rows(5) + "\x1b[H\x1bM", {"", "0", "1", "2", "3"}, 0, 0},
    {"ESC M on a lower region top scrolls only the region", 6, 5,
     numbered_rows(6) + "\x1b[2;4r\x1b[2;1H\x1bM", {"0", "", "1", "2", "4", "5"}, 1, 0},
    {"ESC M above a lower region only moves up", 6, 5, numbered_rows(6) + "\x1b[3;5r\x1b[2;1H\x1bM",
     {"0", "1", "2", "3", "4", "5"}, 0, 0},
    {"ESC with an intermediate is ignored: line drawing prints plain", 3, 10, "\x1b(0qx\x1b(B", {"qx"}, 0, 2},
    {"ESC c is ignored", 3, 10, "ab\x1b" "c", {"ab"}, 0, 2},
};

// Expected rows omit trailing blanks but keep leading ones. numbered_rows(6) leaves the digits 0
// to 5 on six rows and the cursor at row 5, column 1, as the SU and SD cases show. Take DL 2 with
// "2;5r" and the cursor on row 2: the region is rows 1 to 4, so 2 and 3 go, 4 moves up to row 2,
// and rows 3 and 4 turn blank while 0, 1 and 5 stay. With the cursor above the region, IL and DL
// still shift everything from the cursor's row to the region's bottom.
const std::vector<ScreenCase> kEditCases = {
    {"ICH inserts blanks, the row's end falls off", 3, 6, "abcdef\x1b[1;2H\x1b[2@", {"a  bcd"}, 0, 1},
    {"ICH with a huge count blanks to the end", 3, 6, "abcdef\x1b[1;2H\x1b[65535@", {"a"}, 0, 1},
    {"ICH in the pending wrap does nothing", 3, 6, "abcdef\x1b[@", {"abcdef"}, 0, 6},
    {"DCH removes cells, blanks come in at the end", 3, 6, "abcdef\x1b[1;2H\x1b[2P", {"adef"}, 0, 1},
    {"DCH with a huge count", 3, 6, "abcdef\x1b[1;3H\x1b[999P", {"ab"}, 0, 2},
    {"ECH blanks cells in place", 3, 6, "abcdef\x1b[1;2H\x1b[2X", {"a  def"}, 0, 1},
    {"ECH stops at the row's end", 3, 6, "abcdef\x1b[1;5H\x1b[9X", {"abcd"}, 0, 4},
    {"EL 0 erases to the end", 3, 6, "abcdef\x1b[1;3H\x1b[K", {"ab"}, 0, 2},
    {"EL 1 erases to the cursor, inclusive", 3, 6, "abcdef\x1b[1;3H\x1b[1K", {"   def"}, 0, 2},
    {"EL 2 erases the row", 3, 6, "abcdef\x1b[1;3H\x1b[2K", {""}, 0, 2},
    {"EL with another mode does nothing", 3, 6, "abcdef\x1b[1;3H\x1b[3K", {"abcdef"}, 0, 2},
    {"EL 0 in the pending wrap does nothing", 3, 6, "abcdef\x1b[K", {"abcdef"}, 0, 6},
    {"EL 1 in the pending wrap erases the whole row", 3, 6, "abcdef\x1b[1K", {""}, 0, 6},
    {"ED 0 erases from the cursor down", 3, 3, "abcdefghi\x1b[2;2H\x1b[J", {"abc", "d", ""}, 1, 1},
    {"ED 1 erases from the top to the cursor", 3, 3, "abcdefghi\x1b[2;2H\x1b[1J", {"", "  f", "ghi"}, 1, 1},
    {"ED 2 erases everything, the cursor stays", 3, 3, "abcdefghi\x1b[2;2H\x1b[2J", {"", "", ""}, 1, 1},
    {"ED 3 erases everything", 3, 3, "abcdefghi\x1b[3J", {"", "", ""}, 2, 3},
    {"ED with another mode does nothing", 3, 3, "abcdefghi\x1b[4J", {"abc", "def", "ghi"}, 2, 3},
    {"ED 2 again after new text erases it too", 3, 3, "abc\x1b[2J\x1b[2Jde\x1b[2Jf", {"", "  f", ""}, 1, 3},
    {"ED 2 after scrolled-in text erases it", 3, 3, "\x1b[2J\n\n\nxy\x1b[2J", {"", "", ""}, 2, 2},
    {"ED 2 on the other screen, then text back on the first", 3, 3,
     "ab\x1b[?1049h\x1b[2J\x1b[?1049l\x1b[2Jc", {"  c", "", ""}, 0, 3},
    {"IL inserts at the cursor inside the region", 6, 5, numbered_rows(6) + "\x1b[2;5r\x1b[3;1H\x1b[L",
     {"0", "1", "", "2", "3", "5"}, 2, 0},
    {"IL with a huge count blanks cursor row to bottom", 6, 5, numbered_rows(6) + "\x1b[2;5r\x1b[3;1H\x1b[999L",
     {"0", "1", "", "", "", "5"}, 2, 0},
    {"IL above the region shifts from the cursor to the region's bottom", 6, 5,
     numbered_rows(6) + "\x1b[3;4r\x1b[1;1H\x1b[L", {"", "0", "1", "2", "4", "5"}, 0, 0},
    {"IL below the region does nothing", 6, 5, numbered_rows(6) + "\x1b[1;3r\x1b[5;1H\x1b[L",
     {"0", "1", "2", "3", "4", "5"}, 4, 0},
    {"DL removes at the cursor inside the region", 6, 5, numbered_rows(6) + "\x1b[2;5r\x1b[3;1H\x1b[2M",
     {"0", "1", "4", "", "", "5"}, 2, 0},
    {"DL above the region takes rows up to the region's bottom", 6, 5,
     numbered_rows(6) + "\x1b[3;4r\x1b[1;1H\x1b[M", {"1", "2", "3", "", "4", "5"}, 0, 0},
    {"DL below the region does nothing", 6, 5, numbered_rows(6) + "\x1b[1;3r\x1b[5;1H\x1b[M",
     {"0", "1", "2", "3", "4", "5"}, 4, 0},
    {"SU scrolls the region up n rows", 6, 5, numbered_rows(6) + "\x1b[2;5r\x1b[2S",
     {"0", "3", "4", "", "", "5"}, 5, 1},
    {"SD scrolls the region down n rows", 6, 5, numbered_rows(6) + "\x1b[2;5r\x1b[2T",
     {"0", "", "", "1", "2", "5"}, 5, 1},
    {"SU with a huge count blanks the region", 6, 5, numbered_rows(6) + "\x1b[2;5r\x1b[65535S",
     {"0", "", "", "", "", "5"}, 5, 1},
    {"SU with an empty region does nothing", 6, 5, numbered_rows(6) + "\x1b[5;2r\x1b[S",
     {"0", "1", "2", "3", "4", "5"}, 5, 1},
    {"DECSTBM 3;5 then a line feed on row 4 scrolls rows 2 to 4", 7, 5, numbered_rows(7) + "\x1b[3;5r\x1b[5;1H\n",
     {"0", "1", "3", "4", "", "5", "6"}, 4, 0},
    {"DECSTBM without parameters restores the whole screen", 4, 5, numbered_rows(4) + "\x1b[2;3r\x1b[r\n",
     {"1", "2", "3", ""}, 3, 1},
    {"DECSTBM clamps the bottom to the screen", 4, 5, numbered_rows(4) + "\x1b[2;99r\n", {"0", "2", "3", ""}, 3, 1},
};

TEST(TermSequences, MoveTheCursor) {
    for (const ScreenCase& c : kCursorCases) check_screen(c);
}

TEST(TermSequences, EditTheGrid) {
    for (const ScreenCase& c : kEditCases) check_screen(c);
}

// The pen has a red background, bold and inverse set, so a blank that took over any of these would
// differ from Cell::blank(). The edits run from the top left corner, on a row that holds abcdef in
// that pen.
TEST(TermSequences, ErasedAndInsertedCellsAreBlankWhateverThePen) {
    for (std::string edit : {"\x1b[2J", "\x1b[K", "\x1b[3@", "\x1b[3P", "\x1b[3X", "\x1b[L", "\x1b[M", "\x1b[S"}) {
        const Term t = fed(3, 6, "\x1b[41;1;7mabcdef\r\n\x1b[1;1H" + edit);
        std::size_t blanks = 0;
        for (std::size_t r = 0; r < 3; ++r)
            for (const Cell& cell : t.row(r)) {
                // Letters that an edit left or moved still carry the pen's attributes, so they are
                // passed over.
                if (cell.ch != U' ') continue;
                EXPECT_EQ(cell, Cell::blank()) << edit;
                ++blanks;
            }
        // Fails when no cell held a space, in which case the loop would have compared nothing.
        EXPECT_GT(blanks, 0u) << edit;
    }
}

// CUP 10;20 is row 9, column 19, and three letters bring the cursor to column 22, where it must
// stay. Cell 9, 19 held the x on a red background and must lose both.
TEST(TermSequences, Ed2KeepsTheCursorWhereItWas) {
    const Term t = fed(35, 120, "\x1b[41m\x1b[10;20Hxyz\x1b[2J");
    EXPECT_EQ(t.cursor_row, 9u);
    EXPECT_EQ(t.cursor_col, 22u);
    EXPECT_EQ(t.cell(9, 19), Cell::blank());
}

// The top is stored counting from 0 and the bottom as an end that is not itself included, so 5;3
// becomes 4 and 3, a region without rows. The values are neither swapped nor widened to the whole
// screen, and the model's invariants have to allow that.
TEST(TermSequences, EmptyRegionFromDecstbm) {
    const Term t = fed(35, 120, "\x1b[5;3r");
    EXPECT_EQ(t.scroll_top, 4u);
    EXPECT_EQ(t.scroll_bottom, 3u);
    EXPECT_TRUE(invariants_hold(t));
}

// Input bytes and the complete set of mode flags expected after them. All five flags are compared
// in each case, so a mode that also changes a neighbouring flag fails. The entries are filled by
// position, so the order of the fields matters.
struct ModeCase {
    const char* what;
    std::string bytes;
    bool cursor_visible;
    bool mouse_buttons;
    bool mouse_drag;
    bool mouse_motion;
    bool mouse_sgr;
};

// Modes 1000, 1002, 1003 and 1006 stand for buttons, drag, motion and sgr, and each flag is
// independent: after all four are set, resetting 1002 and 1006 leaves buttons and motion on. The
// cursor starts visible, so entries that never touch mode 25 expect true. In the last entry 1000
// comes after the unknown modes, so it is reached only if those are skipped one by one.
const std::vector<ModeCase> kModeCases = {
    {"25 l hides the cursor", "\x1b[?25l", false, false, false, false, false},
    {"25 h shows it again", "\x1b[?25l\x1b[?25h", true, false, false, false, false},
    {"1000 and 1006 together", "\x1b[?1000;1006h", true, true, false, false, true},
    {"1002 and 1003", "\x1b[?1002h\x1b[?1003h", true, false, true, true, false},
    {"l switches each off", "\x1b[?1000;1002;1003;1006h\x1b[?1002;1006l", true, true, false, true, false},
    {"without the marker, h is ignored", "\x1b[25l\x1b[1000h\x1b[4h", true, false, false, false, false},
    {"another intermediate is not the marker", "\x1b[>1000h", true, false, false, false, false},
    {"the marker anywhere among the intermediates counts", "\x1b[?1000$h", true, true, false, false, false},
    {"unknown modes are ignored around known ones", "\x1b[?1;7;12;1004;1005;1015;2004;1000h", true, true, false,
     false, false},
};

TEST(TermSequences, SwitchPrivateModes) {
    for (const ModeCase& c : kModeCases) {
        const Term t = fed(5, 10, c.bytes);
        EXPECT_EQ(t.cursor_visible, c.cursor_visible) << c.what;
        EXPECT_EQ(t.mouse_buttons, c.mouse_buttons) << c.what;
        EXPECT_EQ(t.mouse_drag, c.mouse_drag) << c.what;
        EXPECT_EQ(t.mouse_motion, c.mouse_motion) << c.what;
        EXPECT_EQ(t.mouse_sgr, c.mouse_sgr) << c.what;
    }
}

// The starting state has text, a cursor away from home and a coloured pen, so a reset, a cursor
// move or a pen change would show. The later sequences carry a string up to BEL or ESC \, and none
// of that string may be printed on the grid.
TEST(TermSequences, IgnoredSequencesLeaveTheModelAlone) {
    const std::string before = "abc\x1b[2;2H\x1b[31m";
    const Term plain = fed(5, 10, before);
    for (std::string ignored :
         {"\x1b[4h", "\x1b[?1h", "\x1b[?7l", "\x1b[?47h", "\x1b[?1047h", "\x1b[?1048h", "\x1b[?2004h", "\x1b[c",
          "\x1b[>c", "\x1b[6n", "\x1b[18t", "\x1b(0", "\x1b)B", "\x1b#8", "\x1b" "E", "\x1bH", "\x1b" "c", "\x1b=",
          "\x1b>", "\x1b]0;title\x07", "\x1b]52;c;eHl6\x1b\\", "\x1bP+q544e\x1b\\", "\x1b_apc\x1b\\"}) {
        Term t = fed(5, 10, before);
        feed(t, ignored);
        // Dropping the leading ESC keeps the failure message from acting on the terminal that
        // prints it.
        EXPECT_TRUE(same_model(t, plain)) << "sequence " << ignored.substr(1);
    }
}

// The position kept for the main screen and the one saved by ESC 7 are separate values. Both are
// 2, 2 here, because ESC 7 and the switch happen at the same place. Entering moves the live cursor
// home but must leave the ESC 7 position as it was.
TEST(AlternateScreen, EnteringBlanksTheGridAndKeepsPenRegionAndSavedCursor) {
    const Term t = fed(5, 10, "main\x1b[2;4r\x1b[31m\x1b[3;3H\x1b" "7\x1b[?1049h");
    // An ASSERT, since the next lines dereference alt_saved.
    ASSERT_TRUE(t.alt_saved);
    EXPECT_EQ(t.alt_saved->cursor_row, 2u);
    EXPECT_EQ(t.alt_saved->cursor_col, 2u);
    EXPECT_EQ(row_text(t, 0), "");
    EXPECT_EQ(t.cursor_row, 0u);
    EXPECT_EQ(t.cursor_col, 0u);
    EXPECT_EQ(t.scroll_top, 1u);
    EXPECT_EQ(t.scroll_bottom, 4u);
    EXPECT_EQ(t.fg, CellColor{CellColor::Indexed{1}});
    EXPECT_EQ(t.saved_cursor, (CursorPos{2, 2}));
}

// The h ends the mode sequence, so the printed text is "alt screen". Its ten characters fill row
// 0, where the main screen has its own text, and leave the cursor far from 2, 2, so both must be
// brought back.
TEST(AlternateScreen, LeavingBringsTheMainScreenBack) {
    const Term before = fed(5, 10, "main\x1b[3;3H");
    Term t = before;
    feed(t, "\x1b[?1049halt screen\x1b[?1049l");
    EXPECT_TRUE(same_model(t, before));
}

// Only the grid and the cursor belong to the saved screen. Region, pen and modes are shared by
// both screens, so values set on the alternate one stay in force after leaving.
TEST(AlternateScreen, LeavingKeepsRegionPenAndModesOfTheAlternateScreen) {
    const Term t = fed(5, 10, "\x1b[?1049h\x1b[2;3r\x1b[1m\x1b[?1000h\x1b[?1049l");
    EXPECT_EQ(t.scroll_top, 1u);
    EXPECT_EQ(t.scroll_bottom, 3u);
    EXPECT_TRUE(t.bold);
    EXPECT_TRUE(t.mouse_buttons);
    EXPECT_FALSE(t.alt_saved);
}

// There is one saved screen, not a stack. The second entry saves the grid with "two" over the one
// with "one", so a single exit shows "two" with the cursor after it at column 3, and "one" is
// gone.
TEST(AlternateScreen, EnteringTwiceKeepsTheSecondEntry) {
    const Term t = fed(5, 10, "one\x1b[?1049htwo\x1b[?1049h\x1b[?1049l");
    EXPECT_EQ(row_text(t, 0), "two");
    EXPECT_EQ(t.cursor_col, 3u);
}

// The cursor stands at row 1, column 1, so an exit that sent it home would be noticed as well as
// one that cleared the text.
TEST(AlternateScreen, LeavingWithoutEnteringChangesNothing) {
    const Term before = fed(5, 10, "main\x1b[2;2H");
    Term t = before;
    feed(t, "\x1b[?1049l");
    EXPECT_TRUE(same_model(t, before));
}

// Shrinking cuts the saved screen at the right and the bottom. Row r is filled with letter r % 26,
// so row 29 holds d, and finding it still on row 29 shows that the rows were not shifted up. The
// saved cursor at 34, 119 is clamped to 29, 99.
TEST(AlternateScreen, TheMainScreenIsFittedToTheSizeOfTheMoment) {
    Term t(35, 120);
    for (int r = 0; r < 35; ++r) feed(t, std::string("\x1b[") + std::to_string(r + 1) + std::string(";1H") + std::string(120, 'a' + r % 26));
    feed(t, "\x1b[35;120H\x1b[?1049h");
    // resize takes columns first and then rows, the reverse of the constructor.
    t.resize(100, 30);
    feed(t, "\x1b[5;5Hdrawn on the alternate screen\x1b[?1049l");
    ASSERT_TRUE(invariants_hold(t));
    EXPECT_EQ(row_text(t, 0), std::string(100, 'a'));
    EXPECT_EQ(row_text(t, 29), std::string(100, 'd'));
    EXPECT_EQ(t.cursor_row, 29u);
    EXPECT_EQ(t.cursor_col, 99u);

    // Growing while on the alternate screen brings blank cells back around it.
    Term g(3, 4);
    feed(g, "abcd\x1b[?1049h");
    // Now six columns and five rows, so column 5 and row 4 checked below did not exist in the
    // saved three by four grid.
    g.resize(6, 5);
    feed(g, "\x1b[?1049l");
    ASSERT_TRUE(invariants_hold(g));
    EXPECT_EQ(row_text(g, 0), "abcd");
    EXPECT_EQ(g.row(0)[5], Cell::blank());
    EXPECT_EQ(row_text(g, 4), "");
}

// ESC 8 and CSI u read the same saved position, so either one restores what ESC 7 stored.
TEST(TermSequences, RestoringASavedCursorClampsItToTheCurrentSize) {
    for (std::string restore : {"\x1b" "8", "\x1b[u"}) {
        Term t = fed(35, 120, "\x1b[30;100H\x1b" "7");
        t.resize(80, 24);
        // Going home first makes the restore itself move the cursor; otherwise a position merely
        // clamped by the resize could pass.
        feed(t, "\x1b[H" + restore);
        EXPECT_EQ(t.cursor_row, 23u);
        EXPECT_EQ(t.cursor_col, 79u);
        EXPECT_EQ(t.saved_cursor, (CursorPos{29, 99})); // the saved position stays
    }
}

} // namespace
} // namespace kelp
