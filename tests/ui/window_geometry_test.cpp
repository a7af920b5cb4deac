/*
 * Checks when a window size is remembered and when it reaches window.toml. The fixture tests set a
 * fake frame's clock and view size by hand and pass it to track_window_size, so the half-second
 * wait is simulated and nothing sleeps. Results show up in the file, in the repaint delays the
 * frame collects and in the saved size. The last test goes through the whole app and its on_exit
 * instead.
 */
#include "harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kelp {
namespace {

using namespace std::chrono_literals;
using testing::FakeFrame;

class WindowTracking : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run in parallel out of each other's directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("kelp_window_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        geometry_.dir = dir_;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    void step(float w, float h, std::chrono::milliseconds after = 0ms) {
        frame_.clock += after;
        frame_.view.inner_width = w;
        frame_.view.inner_height = h;
        track_window_size(geometry_, frame_);
    }
    // A missing file gives nullopt, which stays distinct from a file that exists but is empty.
    std::optional<std::string> file() const {
        std::ifstream in(dir_ / "window.toml");
        if (!in) return std::nullopt;
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path dir_;
    WindowGeometry geometry_;
    FakeFrame frame_;
};

TEST_F(WindowTracking, FirstSizeIsNeverWritten) {
    step(800, 600);
    EXPECT_EQ(file(), std::nullopt);
    EXPECT_TRUE(frame_.repaint_after.empty());
}

// Each change restarts the wait: 820 arrives at 200ms, so at 500ms 300ms have passed and 200ms
// remain, and the write comes at 700ms.
TEST_F(WindowTracking, WrittenOnceAfterHalfASecondUnchanged) {
    step(800, 600);
    step(810, 600, 100ms);
    EXPECT_EQ(frame_.repaint_after.back(), 500ms);
    step(820, 600, 100ms);
    step(820, 600, 300ms);
    EXPECT_EQ(frame_.repaint_after.back(), 200ms);
    EXPECT_EQ(file(), std::nullopt);
    step(820, 600, 200ms);
    EXPECT_EQ(file(), "width = 820.0\nheight = 600.0\n");
    // A second write would have the same content, so only deleting the file makes it detectable.
    std::filesystem::remove(dir_ / "window.toml");
    step(820, 600, 1000ms);
    EXPECT_EQ(file(), std::nullopt) << "written once";
}

TEST_F(WindowTracking, BackToTheSavedSizeWritesNothing) {
    step(800, 600);
    step(900, 600, 100ms);
    step(800, 600, 100ms);
    step(800, 600, 1000ms);
    EXPECT_EQ(file(), std::nullopt);
}

TEST_F(WindowTracking, MaximisedMinimisedFullscreenAreSkipped) {
    step(800, 600);
    for (auto flag : {&ViewportState::maximised, &ViewportState::minimised, &ViewportState::fullscreen}) {
        // Clears the flag of the previous pass, so each state is tested alone.
        frame_.view = {};
        frame_.view.*flag = true;
        frame_.view.inner_width = 1920;
        frame_.view.inner_height = 1080;
        frame_.clock += 1s;
        track_window_size(geometry_, frame_);
        // One second exceeds the half-second wait, so a size wrongly tracked on the first call
        // would be written by the second.
        frame_.clock += 1s;
        track_window_size(geometry_, frame_);
    }
    EXPECT_EQ(file(), std::nullopt);
    frame_.view = {};
    step(700, 500);
    step(700, 500, 600ms);
    EXPECT_EQ(file(), "width = 700.0\nheight = 500.0\n");
}

TEST_F(WindowTracking, NoDirectoryTracksButNeverWrites) {
    geometry_.dir.reset();
    step(800, 600);
    step(801.5f, 600, 10ms);
    step(801.5f, 600, 600ms);
    EXPECT_EQ(geometry_.saved, (WindowSize{801.5f, 600}));
    EXPECT_FALSE(std::filesystem::exists(dir_));
}

TEST_F(WindowTracking, ExitWritesOnlyAPendingChange) {
    step(800, 600);
    save_window_size(geometry_);
    EXPECT_EQ(file(), std::nullopt);
    step(1044.8f, 652.1f, 10ms);
    save_window_size(geometry_);
    EXPECT_EQ(file(), "width = 1044.8\nheight = 652.1\n");
}

TEST_F(WindowTracking, ClockGoingBackwardsWaitsAFullHalfSecond) {
    step(800, 600);
    step(900, 600, 100ms);
    // The clock now stands 50ms before the change was noticed. Plain subtraction would ask for
    // 550ms; the wait has to start over at 500ms.
    frame_.clock -= 50ms;
    step(900, 600);
    EXPECT_EQ(frame_.repaint_after.back(), 500ms);
}

TEST(WindowTrackingApp, OnExitWritesThePendingSize) {
    const auto home = std::filesystem::temp_directory_path() / ("kelp_xdg_" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    ::setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    {
        testing::Harness h(testing::local_config());
        ASSERT_TRUE(h.app->window.has_value());
        // The first frame only sets the baseline; the width changed before the second is what
        // on_exit finds pending.
        h.frame();
        h.frame_context.view.inner_width = 640;
        h.frame();
        h.app->on_exit();
    }
    std::ifstream in(home / "org.example.Test" / "window.toml");
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "width = 640.0\nheight = 600.0\n");
    std::filesystem::remove_all(home);
}

} // namespace
} // namespace kelp
