// Graphic rendition: the pen's colours and attributes.

#include "term/term.hpp"

#include "term_harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelp {
namespace {

using testing::fed;

// The pen expected once the bytes have run on a new model. A new pen has default colours and no
// attributes, so the cases for resets first set what they then switch off.
struct PenCase {
    const char* what;
    std::string bytes;
    CellColor fg;
    CellColor bg;
    bool bold;
    bool inverse;
};

using D = CellColor::Default;
using I = CellColor::Indexed;
using Rgb = CellColor::Rgb;

// Wrapped values keep the remainder: 300 becomes 300 - 256 = 44, and 511 becomes 255. In 38;2;1;2
// the third channel is missing, so 38 is dropped and 2, 1, 2 are read singly, where the 1 turns
// bold on. In 38;5;1;1;48;2;4;5;6;7 the colours take three and five values, which leaves a 1 for
// bold and a 7 for inverse.
const std::vector<PenCase> kPenCases = {
    {"bold and inverse", "\x1b[1;7m", D{}, D{}, true, true},
    {"22 and 27 switch them off", "\x1b[1;7m\x1b[22;27m", D{}, D{}, false, false},
    {"0 resets everything", "\x1b[1;7;31;42m\x1b[0m", D{}, D{}, false, false},
    {"an empty SGR resets like 0", "\x1b[1;7;31;42m\x1b[m", D{}, D{}, false, false},
    {"an empty parameter is 0", "\x1b[1;7;31;42m\x1b[;1m", D{}, D{}, true, false},
    {"30..37 and 40..47", "\x1b[37;40m", I{7}, I{0}, false, false},
    {"30..37 and 40..47 at their other ends", "\x1b[30;47m", I{0}, I{7}, false, false},
    {"90..97 and 100..107 are the bright half", "\x1b[90;107m", I{8}, I{15}, false, false},
    {"90..97 and 100..107 at their other ends", "\x1b[97;100m", I{15}, I{8}, false, false},
    {"39 and 49 go back to the defaults", "\x1b[31;41m\x1b[39;49m", D{}, D{}, false, false},
    {"38;5;n is a palette entry", "\x1b[38;5;196m", I{196}, D{}, false, false},
    {"48;5;n for the background", "\x1b[48;5;17m", D{}, I{17}, false, false},
    {"38;2;r;g;b is a direct colour", "\x1b[38;2;10;20;30m", Rgb{10, 20, 30}, D{}, false, false},
    {"48;2;r;g;b for the background", "\x1b[48;2;1;2;3m", D{}, Rgb{1, 2, 3}, false, false},
    {"palette entries wrap modulo 256", "\x1b[38;5;300m", I{44}, D{}, false, false},
    {"channels wrap modulo 256", "\x1b[38;2;256;257;511m", Rgb{0, 1, 255}, D{}, false, false},
    {"one value short: the rest reads as plain values", "\x1b[38;2;1;2m", D{}, D{}, true, false},
    {"38;5 at the end changes nothing", "\x1b[38;5m", D{}, D{}, false, false},
    {"values after an extended colour still count", "\x1b[38;5;1;1;48;2;4;5;6;7m", I{1}, Rgb{4, 5, 6}, true, true},
    {"colon forms arrive as a lone 38 and change nothing", "\x1b[38:5:196m\x1b[48:2::1:2:3m", D{}, D{}, false,
     false},
    {"unknown values are ignored", "\x1b[2;3;4;5;6;8;9;21;23;24;25;28;29;53m", D{}, D{}, false, false},
    {"a private marker is not SGR", "\x1b[>4;1m", D{}, D{}, false, false},
    {"a later colour wins", "\x1b[31;32m", I{2}, D{}, false, false},
};

// Each case gets its own model, so no pen leaks into the next one and the order of the table is
// free. The checks don't stop at a mismatch, so one run reports every wrong field.
TEST(TermSgr, SetsThePen) {
    for (const PenCase& c : kPenCases) {
        const Term t = fed(3, 10, c.bytes);
        EXPECT_EQ(t.fg, c.fg) << c.what;
        EXPECT_EQ(t.bg, c.bg) << c.what;
        EXPECT_EQ(t.bold, c.bold) << c.what;
        EXPECT_EQ(t.inverse, c.inverse) << c.what;
    }
}

} // namespace
} // namespace kelp
