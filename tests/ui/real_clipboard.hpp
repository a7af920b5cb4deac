/*
 * Points DISPLAY at the fixture's own X server before SDL's video starts, and shuts the video down
 * again after the test. hold() writes a text to a file, has xclip take the clipboard from it and
 * reads the clipboard back until it matches, so a paste through SDL must fetch the text from
 * another process.
 */
#pragma once
// A private X server whose clipboard holds a text that xclip owns, as a
// password manager would, and SDL's video on that server.

#include "support/x_server.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace kelp::test {

class RealClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
        if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
        ::setenv("DISPLAY", x_.display().c_str(), 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // TearDown runs even when SetUp fails, so this flag lets it quit only a subsystem that did
        // start.
        video_ = true;
    }
    void TearDown() override {
        if (video_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (old_display_) {
            ::setenv("DISPLAY", old_display_->c_str(), 1);
        } else {
            ::unsetenv("DISPLAY");
        }
        std::filesystem::remove(file_);
    }

    // xclip owns the clipboard from here until the X server ends.
    void hold(std::string_view text) const {
        {
            std::ofstream out(file_, std::ios::binary | std::ios::trunc);
            out << text;
        }
        // xclip stays in the background to serve the text; with its output redirected it does not
        // hold the pipe open, on which run() would otherwise keep waiting.
        run("xclip -selection clipboard " + file_.string() + " >/dev/null 2>&1");
        // 200 tries with 25 ms after each wait at least 5 seconds before giving up.
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (run("xclip -o -selection clipboard 2>/dev/null") == text) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        FAIL() << "the clipboard does not hold the text";
    }

private:
    std::string run(const std::string& command) const {
        std::string out;
        // A failed popen() gives an empty string, the same as a command without output.
        if (FILE* pipe = ::popen(("DISPLAY=" + x_.display() + " " + command).c_str(), "r")) {
            char buffer[512];
            for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
            ::pclose(pipe);
        }
        return out;
    }

    testing_support::XServer x_;
    std::optional<std::string> old_display_;
    bool video_ = false;
    std::filesystem::path file_ =
        std::filesystem::temp_directory_path() / ("kelp-clipboard-" + std::to_string(::getpid()));
};

} // namespace kelp::test
