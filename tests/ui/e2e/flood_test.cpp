// Programs that flood the window with output, or are pasted into while they
// do not read: the window keeps its memory, keeps drawing and still ends.
#include "e2e_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>

// Last: its macros (None, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kelp {
namespace {

using namespace e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr long MIB = 1024;                 // in the KiB of /proc
constexpr long GROWTH_LIMIT_KIB = 40 * MIB; // after the first two seconds of a flood
// The block the scenarios print last: palette colour 93, as an X pixel.
constexpr unsigned long VIOLET = 0x8700ff;

long resident_kib(pid_t pid) {
    std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// One window of the local test program with a scenario of its own.
struct Flooded {
    TempDir dir;
    std::unique_ptr<Child> app;
    std::string window;

    bool exists(const char* name) const { return fs::exists(dir.path() / name); }
};

class FloodTest : public ::testing::Test {
protected:
    // Starts the program and waits for its window and its first sign of life.
    void start(Flooded& f, const char* scenario, std::vector<std::pair<std::string, std::string>> env = {}) {
        ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
        env.emplace_back("KELP_E2E_SCENARIO", scenario);
        env.emplace_back("KELP_E2E_DIR", f.dir.path().string());
        // The sanitizer's quarantine of freed blocks would count as growth.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":quarantine_size_mb=1");
        f.app = launch(E2E_CLOSE, x_.display(), f.dir.path(), env);
        const std::string search = "xdotool search --pid " + std::to_string(f.app->pid()) + " --name 'Kelpdrift E2E'";
        ASSERT_TRUE(eventually([&] { return !x_.run(search).empty() || !f.app->running(); }) && f.app->running())
            << "no window appeared\n" << read_file(f.dir.path() / "stderr");
        f.window = x_.run(search);
        f.window = f.window.substr(0, f.window.find('\n'));
        ASSERT_TRUE(eventually([&] { return f.exists("ready"); }));
    }

    // Types a first key until the program has it: from then on keys arrive.
    void warm_up(const Flooded& f) {
        x_.run("xdotool windowfocus --sync " + f.window);
        bool warm = false;
        for (int attempt = 0; attempt < 20 && !warm; ++attempt) {
            x_.run("xdotool type x");
            warm = eventually([&] { return !read_file(f.dir.path() / "warm").empty(); }, 1000ms);
        }
        ASSERT_TRUE(warm) << "no typed key reached the program";
    }

    // True when the violet block the scenarios print last is on screen. One
    // pixel read straight from the X server takes a millisecond, where a
    // screenshot tool takes long enough on a busy machine to be most of what
    // a timing measures.
    bool shows_violet_block(const Flooded& f) {
        if (!xlib_) {
            xlib_.reset(XOpenDisplay(x_.display().c_str()));
            if (!xlib_) return false;
            // A window that is gone is an answer too, not the end of the test.
            XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        }
        const int x = static_cast<int>(4.5f * cells_.width);
        const int y = static_cast<int>(0.5f * cells_.height);
        XImage* image = XGetImage(xlib_.get(), std::stoul(f.window), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        return pixel == VIOLET;
    }

    // The most resident memory grew above its level two seconds in, while
    // `running` holds or `limit` passes.
    static long growth_kib(const std::vector<Flooded*>& apps, std::chrono::seconds limit,
                           const std::function<bool()>& running) {
        std::this_thread::sleep_for(2s);
        std::vector<long> base;
        for (const Flooded* f : apps) base.push_back(resident_kib(f->app->pid()));
        std::cout << "resident after two seconds: " << base.front() / MIB << " MiB\n";
        long growth = 0;
        const auto until = Clock::now() + limit;
        while (Clock::now() < until && running()) {
            for (std::size_t i = 0; i < apps.size(); ++i) {
                growth = std::max(growth, resident_kib(apps[i]->app->pid()) - base[i]);
            }
            std::this_thread::sleep_for(250ms);
        }
        return growth;
    }

    Xvfb x_;
    CellSize cells_ = measure_cells();
    struct CloseDisplay {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };
    std::unique_ptr<Display, CloseDisplay> xlib_;
};

TEST_F(FloodTest, TwoRandomFloodsSideBySideKeepTheirMemory) {
    Flooded first;
    Flooded second;
    start(first, "urandom");
    start(second, "urandom");
    const long growth = growth_kib({&first, &second}, 18s, [&] { return first.app->running() && second.app->running(); });
    EXPECT_TRUE(first.app->running() && second.app->running());
    std::cout << "resident growth: " << growth / MIB << " MiB\n";
    EXPECT_LE(growth, GROWTH_LIMIT_KIB);
}

TEST_F(FloodTest, AFloodOfScreenClearsKeepsItsMemoryAndClosesSoonAfterItsEnd) {
    Flooded f;
    start(f, "clears", {{"KELP_E2E_SECONDS", "30"}});
    const long growth = growth_kib({&f}, 40s, [&] { return !f.exists("ended"); });
    std::cout << "resident growth: " << growth / MIB << " MiB\n";
    EXPECT_LE(growth, GROWTH_LIMIT_KIB);
    ASSERT_TRUE(eventually([&] { return f.exists("ended"); }));
    const auto status = f.app->wait();
    // From the moment the program wrote its last trace (file times are
    // wall-clock times).
    const auto closed = fs::file_time_type::clock::now() - fs::last_write_time(f.dir.path() / "ended");
    std::cout << "closed " << std::chrono::duration_cast<std::chrono::milliseconds>(closed).count()
              << " ms after the end\n";
    EXPECT_EQ(status, 0);
    EXPECT_LE(closed, 2s * BUILD_SLOWDOWN);
}

TEST_F(FloodTest, CtrlCDuringAFloodShowsItsEffectWithinASecond) {
    Flooded f;
    start(f, "interrupt");
    warm_up(f);
    ASSERT_TRUE(eventually([&] { return f.exists("flooding"); }));
    std::this_thread::sleep_for(2s);
    const auto typed = Clock::now();
    x_.run("xdotool key ctrl+c");
    bool ended = false;
    for (const auto until = typed + 30s; !ended && Clock::now() < until;) {
        ended = shows_violet_block(f);
        if (!ended) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(ended) << "the flood did not end";
    const auto shown = Clock::now() - typed;
    std::cout << "effect on screen after " << std::chrono::duration_cast<std::chrono::milliseconds>(shown).count()
              << " ms\n";
    EXPECT_LE(shown, 1s * BUILD_SLOWDOWN);
}

TEST_F(FloodTest, APasteIntoAProgramThatNeverReadsLeavesTheWindowResponsive) {
    // A megabyte on the clipboard, served by xclip in the background until
    // the server ends (its output must not hold the pipe open). A mebibyte
    // would be handed over in increments, which SDL does not take.
    TempDir clip;
    {
        std::ofstream out(clip.path() / "paste", std::ios::binary);
        for (int line = 0; line < 15625; ++line) out << std::string(63, static_cast<char>('a' + line % 26)) << '\n';
    }
    x_.run("xclip -selection clipboard -i " + (clip.path() / "paste").string() + " >/dev/null");

    struct Case {
        bool terminate;
        const char* why;
    };
    const Case cases[] = {
        {false, "the program ends, and with it the window"},
        {true, "the window is told to end"},
    };
    // The window hands a paste to a writing thread and goes on: all it waits
    // for is the clipboard's text, which xclip hands over at once (SDL gives
    // an owner that never answers a second, then pastes nothing). From the
    // key to the block that the program prints as soon as the paste's first
    // line waits in its terminal; the shortest of several windows, each case
    // at least once, so that a slow start of xdotool on a busy machine does
    // not count.
    const auto bound = 1s * BUILD_SLOWDOWN;
    std::optional<Clock::duration> shortest;
    for (int run = 0; run < 5 && (run < 2 || *shortest > bound); ++run) {
        const Case& c = cases[run % 2];
        Flooded f;
        start(f, "unread");
        warm_up(f);
        x_.run("xdotool type z");
        ASSERT_TRUE(eventually([&] { return f.exists("waiting"); })) << c.why;
        const auto pasted = Clock::now();
        x_.run("xdotool key ctrl+v");
        bool shown = false;
        for (const auto until = pasted + PATIENCE; !shown && Clock::now() < until;) {
            shown = shows_violet_block(f);
            if (!shown) std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(shown) << c.why << ": the window stopped drawing";
        const auto took = Clock::now() - pasted;
        shortest = std::min(shortest.value_or(took), took);
        std::cout << "block on screen " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                  << " ms after the paste\n";
        if (c.terminate) {
            f.app->signal(SIGTERM);
        } else {
            std::ofstream(f.dir.path() / "finish").put('\n');
        }
        EXPECT_EQ(f.app->wait(), 0) << c.why;
    }
    EXPECT_LE(*shortest, bound) << "the shortest time from a paste to the next picture";
}

} // namespace
} // namespace kelp
