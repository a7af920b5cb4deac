// Sequences that share a final with a plain one but carry a private marker
// (? > < =) or another intermediate: real programs send them at start and
// exit, and taken as the plain forms they would spoil the region, the pen or
// the cursor for the rest of the session.

#include "term/term.hpp"

#include "term_harness.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace kelp {
namespace {

using testing::fed;
using testing::feed;
using testing::row_text;
using testing::same_model;

// Everything these sequences could disturb: a region (rows 2 to 19), a saved
// cursor (4, 6), the cursor at (9, 5) and a bold red pen.
const std::string kBefore = "\x1b[3;20r\x1b[5;7H\x1b[s\x1b[10;3H\x1b[1;31mred";

TEST(PrivateSequences, LeaveTheModelAlone) {
    const Term before = fed(24, 80, kBefore);
    for (std::string sequence : {
             "\x1b[?1001s",        // save private modes (mc at start)
             "\x1b[?1001r",        // restore them (mc at exit)
             "\x1b[?r",
             "\x1b[>4;m",          // key modifier options (vim)
             "\x1b[?m",
             "\x1b[0%m",           // an intermediate instead (vim too)
             "\x1b[?u",            // keyboard protocol query
             "\x1b[>1u",           // keyboard protocol push
             "\x1b[<u",            // ... pop
             "\x1b[=1;1u",         // ... set
             "\x1b[?s",
             "\x1b[?5A",           // no other final takes the private form either
             "\x1b[?2J",
             "\x1b[=3;3H",
             "\x1b[1;1;5;5;1$r",   // change attributes in a rectangle
             "\x1b[2 u",           // margin bell volume
             "\x1b[2 s",
         }) {
        Term t = fed(24, 80, kBefore);
        feed(t, sequence);
        EXPECT_TRUE(same_model(t, before)) << "sequence " << sequence.substr(1);
    }
}

struct PlainCase {
    std::string sequence;
    std::function<void(Term&)> change; // what the sequence does to kBefore's model
};

TEST(PrivateSequences, ThePlainFormsStillAct) {
    const std::vector<PlainCase> cases = {
        {"\x1b[r", [](Term& t) { t.scroll_top = 0, t.scroll_bottom = 24; }},
        // An empty region stays possible: it scrolls nothing.
        {"\x1b[30;5r", [](Term& t) { t.scroll_top = 29, t.scroll_bottom = 5; }},
        {"\x1b[s", [](Term& t) { t.saved_cursor = CursorPos{9, 5}; }},
        {"\x1b[u", [](Term& t) { t.cursor_row = 4, t.cursor_col = 6; }},
        {"\x1b[m", [](Term& t) { t.fg = CellColor::Default{}, t.bold = false; }},
        {"\x1b[0m", [](Term& t) { t.fg = CellColor::Default{}, t.bold = false; }},
        {"\x1b[5A", [](Term& t) { t.cursor_row = 4; }},
        // The private modes of h and l keep their meaning.
        {"\x1b[?25l", [](Term& t) { t.cursor_visible = false; }},
        {"\x1b[?1000;1006h", [](Term& t) { t.mouse_buttons = true, t.mouse_sgr = true; }},
    };
    for (const PlainCase& c : cases) {
        Term expected = fed(24, 80, kBefore);
        c.change(expected);
        Term t = fed(24, 80, kBefore);
        feed(t, c.sequence);
        EXPECT_TRUE(same_model(t, expected)) << "sequence " << c.sequence.substr(1);
    }
}

TEST(PrivateSequences, TheScreenStillScrollsAfterPrivateModesAreRestored) {
    const Term t = fed(24, 80, "\x1b[?1001r\x1b[24;1H0\n");
    EXPECT_EQ(row_text(t, 22), "0");
    EXPECT_EQ(row_text(t, 23), "");
    EXPECT_EQ(t.cursor_row, 23u);
    EXPECT_EQ(t.scroll_top, 0u);
    EXPECT_EQ(t.scroll_bottom, 24u);
}

TEST(PrivateSequences, ColouredTextKeepsItsPenAcrossKeyModifierSettings) {
    const Term t = fed(3, 10, "\x1b[31mab\x1b[>4;mcd\x1b[>4;2mef\x1b[0%mgh");
    for (std::size_t c = 0; c < 8; ++c) EXPECT_EQ(t.cell(0, c).fg, CellColor{CellColor::Indexed{1}}) << "column " << c;
}

} // namespace
} // namespace kelp
