// Replays output recorded from real full-screen programs (capture.py in the
// fixtures folder, TERM=xterm-256color at 120 x 35): the model keeps its
// invariants however the output is cut, and ends with the screen the
// program showed.

#include "term/term.hpp"
#include "term/vt_parser.hpp"

#include "term_harness.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace kelp {
namespace {

using testing::invariants_hold;
using testing::row_text;
using testing::same_model;

std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(KELPDRIFT_SOURCE_DIR) + "/tests/term/fixtures/" + name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The output cut into pieces of the given sizes in turn, feeding each and
// checking the invariants after every piece.
Term replay(std::string_view bytes, const std::vector<std::size_t>& piece_sizes) {
    Term t(35, 120);
    VtParser parser;
    std::size_t at = 0;
    for (std::size_t i = 0; at < bytes.size(); ++i) {
        const std::size_t length = piece_sizes[i % piece_sizes.size()];
        parser.advance(t, bytes.substr(at, length));
        at += length;
        EXPECT_TRUE(invariants_hold(t)) << "after byte " << at;
    }
    return t;
}

struct ExpectedRow {
    std::size_t row;
    std::string text; // the row starts with this text
};

struct Recording {
    const char* file;
    std::vector<ExpectedRow> rows;
    bool alternate_screen;
};

const std::string kFox = ": the quick brown fox jumps over the lazy dog \xc3\xa9t\xc3\xa9 \xe2\x82\xac ";

const std::vector<Recording> kRecordings = {
    {"vim.bin",
     {{0, "#include <stdio.h>"},
      {2, "/* kelpdrift fixture */"},
      {6, "        printf(\"hello %d\\n\", i);"},
      {9, "~"},
      {33, "~"},
      {34, "\"~/hello.c\" 9L, 143B"}},
     true},
    {"vim_edit.bin",
     {{0, "kelpdrift fixture line 14" + kFox + "98"},
      {25, "kelpdrift fixture line 39" + kFox + "273"},
      {26, "kelp inserted line"},
      {27, "kelpdrift fixture line 41" + kFox + "287"},
      {33, "kelpdrift fixture line 47" + kFox + "329"}},
     true},
    {"less.bin",
     {{0, "kelpdrift fixture line 01" + kFox + "7"},
      {33, "kelpdrift fixture line 34" + kFox + "238"},
      {34, "/tmp/cap/sample.txt"}},
     true},
    {"less_scroll.bin",
     {{0, "kelpdrift fixture line 12" + kFox + "84"},
      {33, "kelpdrift fixture line 45" + kFox + "315"},
      {34, ":"}},
     true},
    {"top.bin",
     {{0, "Tasks:   1 total,   0 running,   1 sleeping"},
      {1, "%Cpu(s):"},
      {2, "MiB Mem :"},
      {5, "  PID USER      PR  NI    VIRT    RES    SHR S  %CPU  %MEM     TIME+ COMMAND"}},
     false},
    {"htop.bin",
     {{1, "    0["},
      {5, "  Mem["},
      {10, "  PID USER       PRI  NI  VIRT   RES   SHR S  CPU%"},
      {34, "F1Help  F2Setup F3SearchF4FilterF5Tree  F6SortByF7Nice -F8Nice +F9Kill  F10Quit"}},
     true},
    // A shell session: mc started, browsed and quit, then seq 1 60.
    {"mc.bin", {{0, "27"}, {33, "60"}, {34, "$"}}, false},
};

TEST(TermRecordings, ReplayToTheProgramsScreenHoweverTheOutputIsCut) {
    for (const Recording& rec : kRecordings) {
        SCOPED_TRACE(rec.file);
        const std::string bytes = read_fixture(rec.file);
        ASSERT_FALSE(bytes.empty());

        const Term whole = replay(bytes, {bytes.size()});
        for (const ExpectedRow& expected : rec.rows)
            EXPECT_EQ(row_text(whole, expected.row).substr(0, expected.text.size()), expected.text)
                << "row " << expected.row;
        EXPECT_EQ(whole.alt_saved.has_value(), rec.alternate_screen);

        // As a pty read delivers it, one byte at a time, and in odd pieces
        // that cut through UTF-8 and escape sequences.
        EXPECT_TRUE(same_model(whole, replay(bytes, {8192})));
        EXPECT_TRUE(same_model(whole, replay(bytes, {1})));
        EXPECT_TRUE(same_model(whole, replay(bytes, {3, 7, 1, 13, 2, 64})));
    }
}

TEST(TermRecordings, KeepColoursAndAttributes) {
    const Term vim = replay(read_fixture("vim.bin"), {8192});
    EXPECT_EQ(vim.cell(9, 0).fg, CellColor{CellColor::Indexed{12}}); // the filler lines' tilde
    const Term htop = replay(read_fixture("htop.bin"), {8192});
    EXPECT_EQ(htop.cell(10, 2).fg, CellColor{CellColor::Indexed{0}}); // the column header
    EXPECT_EQ(htop.cell(10, 2).bg, CellColor{CellColor::Indexed{2}});
    EXPECT_FALSE(htop.cursor_visible);
    const Term less = replay(read_fixture("less.bin"), {8192});
    EXPECT_TRUE(less.cell(34, 0).inverse); // the prompt line
}

TEST(TermRecordings, TheShellScrollsAsUsualAfterMc) {
    // mc restores its private modes at exit; the shell's output that follows
    // must scroll the whole screen, the last lines in order.
    const Term t = replay(read_fixture("mc.bin"), {8192});
    EXPECT_EQ(t.scroll_top, 0u);
    EXPECT_EQ(t.scroll_bottom, 35u);
    for (std::size_t r = 0; r < 34; ++r) EXPECT_EQ(row_text(t, r), std::to_string(27 + r)) << "row " << r;
    EXPECT_EQ(row_text(t, 34), "$");
    EXPECT_EQ(t.cursor_row, 34u);
    EXPECT_EQ(t.cursor_col, 2u);
}

TEST(TermRecordings, SurviveResizesBetweenReads) {
    // The view may fit the model to the window between any two reads.
    std::mt19937 engine(35120);
    for (const Recording& rec : kRecordings) {
        const std::string bytes = read_fixture(rec.file);
        Term t(35, 120);
        VtParser parser;
        for (std::size_t at = 0; at < bytes.size(); at += 97) {
            parser.advance(t, std::string_view(bytes).substr(at, 97));
            if (engine() % 4 == 0) t.resize(engine() % 130, engine() % 40);
            ASSERT_TRUE(invariants_hold(t)) << rec.file << " at " << at;
        }
    }
}

} // namespace
} // namespace kelp
