/*
 * Checks from a table that fit_grid turns an area and a cell size into whole columns and rows held
 * between 20 x 5 and 65535: 1000 / 8.4 is 119.05, so 119 columns.
 */
#include "term/view/fit.hpp"

#include <gtest/gtest.h>

namespace kelp {
namespace {

TEST(Fit, FillsTheAreaAndKeepsTheMinimum) {
    struct Case {
        float width, height, cell_w, cell_h;
        GridSize expected;
        const char* why;
    };
    const Case cases[] = {
        {1000, 600, 8.4f, 17, {119, 35}, "whole cells only"},
        {100, 50, 8.4f, 17, {20, 5}, "never below 20 x 5"},
        {0, 0, 8, 16, {20, 5}, "an empty area still gets the minimum"},
        {1e9f, 1e9f, 1, 1, {65535, 65535}, "clamped to 16 bits"},
    };
    for (const auto& c : cases) EXPECT_EQ(fit_grid(c.width, c.height, c.cell_w, c.cell_h), c.expected) << c.why;
}

} // namespace
} // namespace kelp
