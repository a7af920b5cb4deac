/*
 * Checks mouse_report in both of its encodings from one table, so each row states the SGR and the
 * X10 bytes for the same event. Cells go in counted from 0 and come out counted from 1, with X10
 * adding 32 more: column 4 is 5 in SGR and 0x25 in X10.
 */
#include "term/view/mouse_report.hpp"

#include <gtest/gtest.h>

namespace kelp {
namespace {

struct ReportCase {
    std::uint8_t button;
    std::uint16_t col;
    std::uint16_t row;
    MouseAction action;
    std::string sgr;
    std::string x10;
    const char* why;
};

// X10 has one byte per coordinate, so row 221 gives 221 + 1 + 32 = 254, while column 230 would
// give 263 and stops at 255.
TEST(MouseReport, EncodesBothForms) {
    const ReportCase cases[] = {
        {0, 4, 2, MouseAction::Press, "\x1b[<0;5;3M", "\x1b[M\x20\x25\x23", "primary press"},
        {0, 4, 2, MouseAction::Release, "\x1b[<0;5;3m", "\x1b[M\x23\x25\x23", "release keeps the button in SGR"},
        {0, 4, 2, MouseAction::Motion, "\x1b[<32;5;3M", "\x1b[M\x40\x25\x23", "drag motion adds 32"},
        {3, 4, 2, MouseAction::Motion, "\x1b[<35;5;3M", "\x1b[M\x43\x25\x23", "motion without a button"},
        {64, 0, 0, MouseAction::Press, "\x1b[<64;1;1M", "\x1b[M\x60\x21\x21", "wheel up"},
        {65, 0, 0, MouseAction::Press, "\x1b[<65;1;1M", "\x1b[M\x61\x21\x21", "wheel down"},
        {0, 230, 221, MouseAction::Press, "\x1b[<0;231;222M", "\x1b[M\x20\xff\xfe", "X10 saturates from 222"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mouse_report(c.button, c.col, c.row, c.action, true), c.sgr) << c.why;
        EXPECT_EQ(mouse_report(c.button, c.col, c.row, c.action, false), c.x10) << c.why;
    }
}

} // namespace
} // namespace kelp
