#pragma once
// Drives the terminal model from byte strings and compares whole models.

#include "term/term.hpp"
#include "term/vt_parser.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kelp::testing {

// Feeds the bytes whole through a fresh parser.
inline void feed(Term& term, std::string_view bytes) {
    VtParser parser;
    parser.advance(term, bytes);
}

inline Term fed(std::size_t rows, std::size_t cols, std::string_view bytes) {
    Term term(rows, cols);
    feed(term, bytes);
    return term;
}

inline std::string to_utf8(char32_t ch) {
    std::string out;
    if (ch < 0x80) {
        out += static_cast<char>(ch);
    } else if (ch < 0x800) {
        out += static_cast<char>(0xC0 | (ch >> 6));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else if (ch < 0x10000) {
        out += static_cast<char>(0xE0 | (ch >> 12));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (ch >> 18));
        out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (ch & 0x3F));
    }
    return out;
}

// The characters of row r as UTF-8, trailing blanks removed.
inline std::string row_text(const Term& term, std::size_t r) {
    std::string out;
    for (const Cell& cell : term.row(r)) out += to_utf8(cell.ch);
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

// Every row, one per line.
inline std::string screen_text(const Term& term) {
    std::string out;
    for (std::size_t r = 0; r < term.rows; ++r) out += row_text(term, r) + "\n";
    return out;
}

inline ::testing::AssertionResult invariants_hold(const Term& t) {
    if (t.grid.size() != t.rows)
        return ::testing::AssertionFailure() << "grid has " << t.grid.size() << " rows, not " << t.rows;
    for (std::size_t r = 0; r < t.rows; ++r)
        if (t.grid[r].size() != t.cols)
            return ::testing::AssertionFailure() << "row " << r << " has " << t.grid[r].size() << " cells";
    if (t.rows > 0 && t.cursor_row >= t.rows)
        return ::testing::AssertionFailure() << "cursor row " << t.cursor_row << " of " << t.rows;
    if (t.cols > 0 && t.cursor_col > t.cols)
        return ::testing::AssertionFailure() << "cursor column " << t.cursor_col << " of " << t.cols;
    if (t.scroll_bottom > t.rows)
        return ::testing::AssertionFailure() << "scroll bottom " << t.scroll_bottom << " of " << t.rows;
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult same_model(const Term& a, const Term& b) {
    auto differ = [](const char* what) { return ::testing::AssertionFailure() << what << " differ"; };
    if (a.rows != b.rows || a.cols != b.cols) return differ("sizes");
    if (a.grid != b.grid) {
        for (std::size_t r = 0; r < a.rows; ++r)
            if (!std::ranges::equal(a.grid[r], b.grid[r]))
                return ::testing::AssertionFailure() << "row " << r << " differs: '" << row_text(a, r)
                                                     << "' vs '" << row_text(b, r) << "'";
        return differ("grids");
    }
    if (a.cursor_row != b.cursor_row || a.cursor_col != b.cursor_col)
        return ::testing::AssertionFailure() << "cursors differ: (" << a.cursor_row << "," << a.cursor_col
                                             << ") vs (" << b.cursor_row << "," << b.cursor_col << ")";
    if (a.scroll_top != b.scroll_top || a.scroll_bottom != b.scroll_bottom) return differ("regions");
    if (a.fg != b.fg || a.bg != b.bg || a.bold != b.bold || a.inverse != b.inverse) return differ("pens");
    if (a.cursor_visible != b.cursor_visible || a.mouse_buttons != b.mouse_buttons ||
        a.mouse_drag != b.mouse_drag || a.mouse_motion != b.mouse_motion || a.mouse_sgr != b.mouse_sgr)
        return differ("modes");
    if (a.saved_cursor != b.saved_cursor) return differ("saved cursors");
    if (a.alt_saved != b.alt_saved) return differ("alternate-screen copies");
    return ::testing::AssertionSuccess();
}

// "0" .. "n-1" on the rows of the screen, the cursor left after the last one.
inline std::string numbered_rows(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(i ? "\r\n" : "") + std::to_string(i);
    return s;
}

// One row of a table of byte streams and the screen they leave.
struct ScreenCase {
    const char* what;
    std::size_t rows;
    std::size_t cols;
    std::string bytes;
    std::vector<std::string> screen; // the first rows, trailing blanks trimmed
    std::size_t cursor_row;
    std::size_t cursor_col;
};

// Far more than any row's bytes take, under the sanitizers on a busy
// machine too; far less than the test runner's own time-out, which would
// end the whole program and hide which row hung.
inline constexpr std::chrono::seconds kFeedDeadline{10};

// fed() in a thread of its own, or none when it has not finished by the
// deadline: bytes that send the model into a loop fail their row. Such a
// thread is left behind, spinning on what it owns, until the program ends.
inline std::optional<Term> fed_within(std::chrono::seconds deadline, std::size_t rows, std::size_t cols,
                                      std::string bytes) {
    std::packaged_task<Term()> task([rows, cols, bytes = std::move(bytes)] { return fed(rows, cols, bytes); });
    std::future<Term> result = task.get_future();
    std::thread(std::move(task)).detach();
    if (result.wait_for(deadline) != std::future_status::ready) return std::nullopt;
    return result.get();
}

inline void check_screen(const ScreenCase& c) {
    const std::optional<Term> done = fed_within(kFeedDeadline, c.rows, c.cols, c.bytes);
    ASSERT_TRUE(done) << c.what << ": still not done after " << kFeedDeadline.count() << " s";
    const Term& t = *done;
    ASSERT_TRUE(invariants_hold(t)) << c.what;
    for (std::size_t r = 0; r < c.screen.size(); ++r)
        EXPECT_EQ(row_text(t, r), c.screen[r]) << c.what << ", row " << r;
    EXPECT_EQ(t.cursor_row, c.cursor_row) << c.what;
    EXPECT_EQ(t.cursor_col, c.cursor_col) << c.what;
}

// Takes text runs one character at a time through the performer's plain
// print and execute calls, so a model fed through it shows what the
// character path alone would do.
class CharacterPath final : public VtPerformer {
public:
    explicit CharacterPath(Term& term) : term_(term) {}
    void print(char32_t ch) override { term_.print(ch); }
    void execute(std::uint8_t byte) override { term_.execute(byte); }
    void csi_dispatch(const CsiParams& params, std::span<const std::uint8_t> intermediates, bool overflow,
                      std::uint8_t final_byte) override {
        term_.csi_dispatch(params, intermediates, overflow, final_byte);
    }
    void esc_dispatch(std::span<const std::uint8_t> intermediates, bool overflow,
                      std::uint8_t final_byte) override {
        term_.esc_dispatch(intermediates, overflow, final_byte);
    }
    void osc_dispatch(std::span<const std::string_view> params, bool bell) override {
        term_.osc_dispatch(params, bell);
    }

private:
    Term& term_;
};

} // namespace kelp::testing
