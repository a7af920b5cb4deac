// The real executable in a real X server: what a user sees and what the
// program in the window receives.
#include "e2e_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>

// Last: its macros (None, Bool) would rename what the headers above declare.
#include "pictures.hpp"

namespace kelp {
namespace {

using namespace e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;


class WindowTest : public ::testing::Test {
protected:
    void start(const char* binary, const char* scenario) {
        ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
        app_ = launch(binary, x_.display(), dir_.path(),
                      {{"KELP_E2E_SCENARIO", scenario}, {"KELP_E2E_DIR", dir_.path().string()}});
        ASSERT_TRUE(eventually([&] {
            return !x_.run("xdotool search --name 'Kelpdrift E2E'").empty() || !app_->running();
        }) && app_->running())
            << "no window appeared on " << x_.display() << "\nxdotool: "
            << x_.run("xdotool search --name 'Kelpdrift E2E'", true) << "\nwindows: "
            << x_.run("xwininfo -root -tree", true) << "\napplication: " << (app_->running() ? "running" : "ended")
            << "\n" << read_file(dir_.path() / "stderr");
        window_ = x_.run("xdotool search --name 'Kelpdrift E2E'");
        window_ = window_.substr(0, window_.find('\n'));
    }

    WindowPlace place() const { return window_place(x_, window_); }

    bool exists(const char* name) const { return fs::exists(dir_.path() / name); }

    // The colour at the centre of a terminal cell, or none.
    std::optional<Xvfb::Pixel> cell_colour(const std::string& shot, int col, int row) const {
        const WindowPlace p = place();
        return x_.pixel(shot, p.x + static_cast<int>((static_cast<float>(col) + 0.5f) * cells_.width),
                           p.y + static_cast<int>((static_cast<float>(row) + 0.5f) * cells_.height));
    }

    TempDir dir_;
    Xvfb x_;
    CellSize cells_ = measure_cells();
    std::unique_ptr<Child> app_;
    std::string window_;
};

TEST_F(WindowTest, KnownColoursAtKnownCells) {
    start(E2E_CLOSE, "colors");
    ASSERT_TRUE(eventually([&] { return exists("ready"); }));
    std::string shot;
    const bool painted = eventually([&] {
        shot = x_.screenshot(dir_.path());
        return same(cell_colour(shot, 9, 2), 0xAA, 0, 0);
    });
    EXPECT_TRUE(painted) << "red background at column 9, row 2";
    EXPECT_TRUE(same(cell_colour(shot, 5, 2), 0xAA, 0, 0)) << "first red cell";
    EXPECT_TRUE(same(cell_colour(shot, 15, 2), 0x18, 0x18, 0x18)) << "default background after the run";
    EXPECT_TRUE(same(cell_colour(shot, 0, 4), 0, 0, 255)) << "direct blue";
    EXPECT_TRUE(same(cell_colour(shot, 12, 6), 0, 255, 0)) << "palette entry 46";
    EXPECT_TRUE(same(cell_colour(shot, 40, 20), 0x18, 0x18, 0x18)) << "untouched cells";
}

TEST_F(WindowTest, TypedKeysReachTheProgram) {
    start(E2E_CLOSE, "keys");
    ASSERT_TRUE(eventually([&] { return exists("ready"); }));
    x_.run("xdotool windowfocus --sync " + window_);
    // A warm-up letter first, then the keys under test.
    const fs::path keys = dir_.path() / "keys";
    ASSERT_TRUE(warm_up_typing(x_, keys)) << "no typed text reached the program";
    ASSERT_EQ(read_file(keys).find_first_not_of('x'), std::string::npos);
    const std::size_t warm_up = read_file(keys).size();
    x_.run("xdotool type --delay 30 hello");
    x_.run("xdotool key --delay 30 Return Up ctrl+c");
    const std::string expected = std::string(warm_up, 'x') + "hello\r\x1b[A\x03";
    EXPECT_TRUE(eventually([&] { return read_file(keys) == expected; })) << "got: " << read_file(keys);
}

TEST_F(WindowTest, ResizeReachesTheProgram) {
    start(E2E_CLOSE, "size");
    ASSERT_TRUE(eventually([&] { return exists("size"); }));
    x_.run("xdotool windowsize --sync " + window_ + " 600 400");
    const WindowPlace p = place();
    const int cols = std::max(20, static_cast<int>(static_cast<float>(p.width) / cells_.width));
    const int rows = std::max(5, static_cast<int>(static_cast<float>(p.height) / cells_.height));
    const std::string expected = std::to_string(rows) + " " + std::to_string(cols) + "\n";
    EXPECT_TRUE(eventually([&] { return read_file(dir_.path() / "size") == expected; }))
        << "got: " << read_file(dir_.path() / "size") << " expected: " << expected;
}

TEST_F(WindowTest, RestartStartsTheProgramAgain) {
    start(E2E_RESTART, "restart");
    const auto starts = [&] {
        const std::string text = read_file(dir_.path() / "starts");
        return std::count(text.begin(), text.end(), '\n');
    };
    EXPECT_TRUE(eventually([&] { return starts() >= 3; })) << "started " << starts() << " times";
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait(), 0);
}

TEST_F(WindowTest, CloseEndsTheWindowWithStatusZero) {
    start(E2E_CLOSE, "close");
    EXPECT_TRUE(eventually([&] { return exists("ran"); }));
    EXPECT_EQ(app_->wait(), 0);
}

TEST_F(WindowTest, MissingProgramShowsTheFailedCard) {
    start(E2E_MISSING, "none");
    // The terminal's background dimmed by black at alpha 170, and the card's
    // light text in the middle of the window.
    const auto light_pixels = [&](const std::string& shot) {
        const WindowPlace p = place();
        int light = 0;
        for (int y = p.y + p.height / 2 - 60; y < p.y + p.height / 2 + 60; ++y) {
            for (int x = p.x + p.width / 2 - 230; x < p.x + p.width / 2 + 230; ++x) {
                const auto px = x_.pixel(shot, x, y);
                if (px && px->r > 180 && px->g > 180 && px->b > 180) ++light;
            }
        }
        return light;
    };
    std::string shot;
    const bool shown = eventually([&] {
        shot = x_.screenshot(dir_.path());
        return same(cell_colour(shot, 1, 1), 8, 8, 8) && light_pixels(shot) > 100;
    });
    EXPECT_TRUE(same(cell_colour(shot, 1, 1), 8, 8, 8)) << "dimmed terminal";
    EXPECT_TRUE(shown) << "the card's text";
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait(), 0);
}

TEST_F(WindowTest, IdleWindowDrawsNoMoreFramesThanRequested) {
    start(E2E_CLOSE, "quiet");
    ASSERT_TRUE(eventually([&] { return exists("ready"); }));
    PictureCounter pictures(x_.display(), std::stoul(window_));
    ASSERT_TRUE(pictures) << "no DAMAGE extension on " << x_.display();
    // Start-up draws the first frame and two for each batch of the window's
    // first events (map, expose, focus), more batches on a busy machine.
    // Then nothing asks an idle window for a frame: once it has stayed still
    // for a second, three more idle seconds bring no picture at all.
    ASSERT_TRUE(pictures.settle(1s)) << "the window never stayed still for a second";
    std::this_thread::sleep_for(3s);
    const int idle = pictures.take();
    app_->signal(SIGTERM);
    ASSERT_EQ(app_->wait(), 0);
    const std::string err = read_file(dir_.path() / "stderr");
    const std::size_t at = err.find("frames:");
    ASSERT_NE(at, std::string::npos) << err;
    const FrameStats stats = frame_stats(err.substr(at));
    std::cout << "frames: " << stats.frames << " repaints: " << stats.repaints << ", " << idle
              << " of them in three idle seconds\n";
    EXPECT_EQ(idle, 0);
}

// The banner's text, light orange over the strip's dark brown, where the
// glyphs cover at least most of a pixel.
bool banner_text(const Xvfb::Pixel& p) {
    return p.r >= 230 && p.g >= 195 && p.g <= 235 && p.b >= 115 && p.b <= 160;
}

// The first picture that reaches the screen already shows everything that
// the pictures after it show, text and fills alike: the login form of an SSH
// application in a plain window, in a kiosk and under the banner strip, and
// the status card of a program that cannot start. The strip and the card
// size themselves to what they hold.
TEST(FirstPicture, ShowsTheWholeWindow) {
    struct Case {
        const char* binary;
        const char* title;
        bool banner;
        const char* why;
    };
    const Case cases[] = {
        {E2E_INPUT_SSH, "Kelpdrift E2E ssh", false, "a plain window"},
        {E2E_KIOSK, "Kelpdrift E2E Kiosk", false, "a kiosk, with its status bar"},
        {E2E_SSH, "Kelpdrift E2E SSH", true, "a banner over the form"},
        {E2E_MISSING, "Kelpdrift E2E missing", false, "the status card of a program that cannot start"},
    };
    // The focused field's text cursor, a line one pixel wide and a row of
    // text high, comes with the focus in the second frame.
    constexpr int CURSOR_PIXELS = 20;
    for (const auto& c : cases) {
        TempDir dir;
        Xvfb x;
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        std::unique_ptr<Child> app;
        const auto first = first_picture(x.display(), c.title, [&] {
            app.reset();
            app = launch(c.binary, x.display(), dir.path());
        });
        ASSERT_TRUE(first) << c.why << ": " << first.error() << "\n" << read_file(dir.path() / "stderr");

        PictureCounter pictures(x.display(), first->window);
        ASSERT_TRUE(pictures.settle(1s)) << c.why << ": the window never stayed still";
        const std::optional<Picture> settled =
            read_picture(pictures.display(), first->window, first->picture.width, first->picture.height);
        ASSERT_TRUE(settled.has_value()) << c.why;
        int missing = 0;
        int banner = 0;
        int banner_missing = 0;
        for (int y = 0; y < settled->height; ++y) {
            for (int px = 0; px < settled->width; ++px) {
                if (bright(settled->at(px, y)) && !bright(first->picture.at(px, y))) ++missing;
                if (banner_text(settled->at(px, y))) {
                    ++banner;
                    if (!banner_text(first->picture.at(px, y))) ++banner_missing;
                }
            }
        }
        std::cout << c.why << ": " << first->picture.bright_pixels() << " bright pixels in the first picture, "
                  << settled->bright_pixels() << " once settled; " << banner - banner_missing << " of "
                  << banner << " banner pixels (start " << first->tries << ")\n";
        EXPECT_GE(settled->bright_pixels(), 500) << c.why << ": the window's text";
        EXPECT_LE(missing, CURSOR_PIXELS) << c.why << ": of the text that the window shows, the first picture lacks "
                                          << missing << " bright pixels";
        if (c.banner) {
            EXPECT_GE(banner, 300) << c.why << ": the banner's text";
            EXPECT_EQ(banner_missing, 0) << c.why << ": of the banner's text, the first picture lacks "
                                         << banner_missing << " pixels";
        } else {
            EXPECT_EQ(banner, 0) << c.why << ": no banner";
        }
        app->signal(SIGTERM);
        EXPECT_EQ(app->wait(), 0) << c.why;
    }
}

} // namespace
} // namespace kelp
