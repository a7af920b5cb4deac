/*
 * Checks how a cell's colour becomes RGBA: the default takes the fallback, an index is looked up,
 * and a direct colour passes through with full alpha. The indexed cases sit at the borders of the
 * ranges, 16 to 231 for the cube and 232 to 255 for the greys.
 */
#include "term/view/palette.hpp"

#include <gtest/gtest.h>

namespace kelp {
namespace {

TEST(Palette, ResolvesEveryKindOfColour) {
    const Rgba fallback{1, 2, 3, 255};
    struct Case {
        CellColor color;
        Rgba expected;
        const char* why;
    };
    const Case cases[] = {
        {CellColor{}, fallback, "default takes the colour passed in"},
        {CellColor::Indexed{1}, {0xAA, 0, 0, 255}, "base palette"},
        {CellColor::Indexed{16}, {0, 0, 0, 255}, "cube starts black"},
        {CellColor::Indexed{196}, {255, 0, 0, 255}, "cube red"},
        {CellColor::Indexed{231}, {255, 255, 255, 255}, "cube ends white"},
        {CellColor::Indexed{232}, {8, 8, 8, 255}, "grey ramp start"},
        {CellColor::Indexed{255}, {238, 238, 238, 255}, "grey ramp end"},
        {CellColor::Rgb{10, 20, 30}, {10, 20, 30, 255}, "direct colour as stored"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_color(c.color, fallback), c.expected) << c.why;
}

TEST(Palette, BoldBrightensAndCaps) {
    // Index 1 is (170, 0, 0), so 40 more per channel gives 210, 40 and 40; white is already at 255
    // and stays there.
    EXPECT_EQ(brighten(palette_color(1)), (Rgba{210, 40, 40, 255}));
    EXPECT_EQ(brighten(palette_color(15)), (Rgba{255, 255, 255, 255}));
}

} // namespace
} // namespace kelp
