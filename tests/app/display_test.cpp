/*
 * Checks the choice of window rectangle and the refusal of display drivers that show nothing. Both
 * are called with plain values, rectangles and driver names, and no window is opened, so the tests
 * need no display. The placement cases are rows of a table run through one test body; the driver
 * names are looped over in a single test.
 */
#include "app/display.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kelp {
namespace {

constexpr SDL_Rect screen{0, 0, 1280, 800};
constexpr SDL_Rect no_rect{0, 0, 0, 0};

// A wanted size, the whole display and the part of it left usable, with the placement that must
// come out.
struct PlaceRow {
    const char* proves;
    float width;
    float height;
    bool fullscreen;
    SDL_Rect display;
    SDL_Rect usable;
    WindowPlacement place;
};

void PrintTo(const PlaceRow& row, std::ostream* out) { *out << row.proves; }

class PlaceWindow : public testing::TestWithParam<PlaceRow> {};

TEST_P(PlaceWindow, KeepsTheWindowOnTheDisplay) {
    const PlaceRow& row = GetParam();
    const WindowPlacement place = place_window(row.width, row.height, row.fullscreen, row.display, row.usable);
    EXPECT_EQ(place.x, row.place.x);
    EXPECT_EQ(place.y, row.place.y);
    EXPECT_EQ(place.width, row.place.width);
    EXPECT_EQ(place.height, row.place.height);
}

// Leaves the position to the window system; the windowed rows all expect it, while fullscreen gets
// real coordinates.
constexpr int any = SDL_WINDOWPOS_UNDEFINED;

// Each side is limited by itself, without keeping the proportions: 16385 by 600 becomes 1280 by
// 600. The fullscreen row ignores both the wanted size and the usable area, which starts at y 30,
// and takes the display's own rectangle at x 1920.
INSTANTIATE_TEST_SUITE_P(
    Rows, PlaceWindow,
    testing::Values(
        PlaceRow{"a size that fits is rounded", 1044.8f, 652.1f, false, screen, screen, {any, any, 1045, 652}},
        PlaceRow{"each side is shrunk on its own", 16385, 600, false, screen, screen, {any, any, 1280, 600}},
        PlaceRow{"to the usable area, not the whole display", 1280, 800, false, screen, {0, 30, 1280, 740},
                 {any, any, 1280, 740}},
        PlaceRow{"a huge saved size does not overflow", 1e30f, 1e30f, false, screen, screen, {any, any, 1280, 800}},
        PlaceRow{"a size that is not a number fits no more than a huge one", std::nanf(""), 600, false, screen,
                 screen, {any, any, 1280, 600}},
        PlaceRow{"a display that reports no size leaves SDL's limit", 20000, 300, false, no_rect, no_rect,
                 {any, any, largest_window_side, 300}},
        PlaceRow{"fullscreen covers the whole display at its place", 1044.8f, 652.1f, true, {1920, 0, 1280, 800},
                 {1920, 30, 1280, 770}, {1920, 0, 1280, 800}}));

// The second argument is the driver asked for by name; null and an empty string both count as
// none.
TEST(RequireRealDisplay, RefusesADriverThatShowsNothingUnlessChosenByName) {
    EXPECT_TRUE(require_real_display("x11", nullptr));
    EXPECT_TRUE(require_real_display("wayland", ""));
    EXPECT_TRUE(require_real_display("KMSDRM", nullptr));
    for (const char* headless : {"offscreen", "dummy", "evdev"}) {
        const auto refused = require_real_display(headless, nullptr);
        ASSERT_FALSE(refused) << headless;
        EXPECT_TRUE(refused.error().starts_with("cant open the window: no display")) << refused.error();
        EXPECT_FALSE(require_real_display(headless, "")) << "an empty choice is no choice";
        EXPECT_TRUE(require_real_display(headless, headless)) << "chosen through SDL_VIDEODRIVER";
    }
}

} // namespace
} // namespace kelp
