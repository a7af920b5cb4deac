// The real executable in a real X server: what a user sees and what the
// program in the window receives.
#include "support/x_server.hpp"
#include "ui/fonts.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <cfloat>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: the sanitizer build starts slowly on a busy machine.
constexpr auto PATIENCE = 90s;
constexpr int SCREEN_W = 1280;
constexpr int SCREEN_H = 800;

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = PATIENCE) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "kelp_e2e_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// A child process that is killed, if still running, when the owner goes.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // The exit status once the process ended within the limit.
    std::optional<int> wait(std::chrono::milliseconds limit = PATIENCE) {
        std::optional<int> status;
        if (pid_ <= 0) return status;
        eventually(
            [&] {
                int raw = 0;
                if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
                pid_ = 0;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                return true;
            },
            limit);
        return status;
    }
    // Never with pid 0 once reaped: that would signal our whole process group.
    void signal(int sig) const {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    bool running() {
        if (pid_ <= 0) return false;
        if (::waitpid(pid_, nullptr, WNOHANG) == 0) return true;
        pid_ = 0;
        return false;
    }

private:
    pid_t pid_;
};

class Xvfb {
public:
    const std::string& display() const { return server_.display(); }

    // Runs a command against this display and returns its standard output,
    // and its standard error too when asked (for failure reports).
    std::string run(const std::string& command, bool with_errors = false) const {
        const std::string line = "DISPLAY=" + display() + " " + command + (with_errors ? " 2>&1" : " 2>/dev/null");
        std::string out;
        if (FILE* pipe = ::popen(line.c_str(), "r")) {
            std::array<char, 512> buffer{};
            while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
            ::pclose(pipe);
        }
        return out;
    }

    struct Pixel {
        int r, g, b;
    };
    // The whole screen as RGB bytes.
    std::string screenshot(const fs::path& dir) const {
        const fs::path file = dir / "screen.rgb";
        run("import -window root -depth 8 rgb:" + file.string());
        return read_file(file);
    }
    static std::optional<Pixel> pixel(const std::string& shot, int x, int y) {
        const std::size_t at = (static_cast<std::size_t>(y) * SCREEN_W + static_cast<std::size_t>(x)) * 3;
        if (x < 0 || y < 0 || x >= SCREEN_W || y >= SCREEN_H || at + 2 >= shot.size()) return std::nullopt;
        return Pixel{static_cast<unsigned char>(shot[at]), static_cast<unsigned char>(shot[at + 1]),
                     static_cast<unsigned char>(shot[at + 2])};
    }

private:
    testing_support::XServer server_;
};

struct WindowPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The cell size the application measures: "M" in the terminal font at the
// configured 14 points.
struct CellSize {
    float width = 0;
    float height = 0;
};

CellSize measure_cells() {
    ImGui::SetCurrentContext(ImGui::CreateContext());
    const Fonts fonts = install_fonts(*ImGui::GetIO().Fonts, 14);
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    const ImVec2 size = fonts.terminal->CalcTextSizeA(fonts.terminal_size, FLT_MAX, 0, "M");
    ImGui::DestroyContext();
    return {size.x, size.y};
}

class WindowTest : public ::testing::Test {
protected:
    void start(const char* binary, const char* scenario) {
        ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::setenv("DISPLAY", x_.display().c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
            ::setenv("KELPDRIFT_FRAME_STATS", "1", 1);
            ::setenv("KELP_E2E_SCENARIO", scenario, 1);
            ::setenv("KELP_E2E_DIR", dir_.path().c_str(), 1);
            // Under the sanitizers: the GL driver and the D-Bus library that
            // SDL loads keep allocations to the end, which would fail the
            // exit status. Our own code's leaks are the headless tests' job.
            ::setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
            const int err = ::open((dir_.path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, 2);
            ::setsid();
            ::execl(binary, binary, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        app_ = std::make_unique<Child>(pid);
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

    WindowPlace place() const {
        WindowPlace p;
        std::istringstream lines(x_.run("xdotool getwindowgeometry --shell " + window_));
        for (std::string line; std::getline(lines, line);) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq);
            const int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X") p.x = value;
            if (key == "Y") p.y = value;
            if (key == "WIDTH") p.width = value;
            if (key == "HEIGHT") p.height = value;
        }
        return p;
    }

    bool exists(const char* name) const { return fs::exists(dir_.path() / name); }

    // The colour at the centre of a terminal cell, or none.
    std::optional<Xvfb::Pixel> cell_colour(const std::string& shot, int col, int row) const {
        const WindowPlace p = place();
        return Xvfb::pixel(shot, p.x + static_cast<int>((static_cast<float>(col) + 0.5f) * cells_.width),
                           p.y + static_cast<int>((static_cast<float>(row) + 0.5f) * cells_.height));
    }

    TempDir dir_;
    Xvfb x_;
    CellSize cells_ = measure_cells();
    std::unique_ptr<Child> app_;
    std::string window_;
};

bool same(std::optional<Xvfb::Pixel> p, int r, int g, int b) {
    return p && std::abs(p->r - r) <= 2 && std::abs(p->g - g) <= 2 && std::abs(p->b - b) <= 2;
}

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
    // SDL turns keys into text only once its input context has the focus,
    // which can take a while on a busy machine: type a warm-up letter until
    // one arrives, then the keys under test.
    const fs::path keys = dir_.path() / "keys";
    bool warm = false;
    for (int attempt = 0; attempt < 20 && !warm; ++attempt) {
        x_.run("xdotool type x");
        warm = eventually([&] { return !read_file(keys).empty(); }, 1000ms);
    }
    ASSERT_TRUE(warm) << "no typed text reached the program";
    ASSERT_EQ(read_file(keys).find_first_not_of('x'), std::string::npos);
    std::this_thread::sleep_for(1s); // a letter typed twice may still be on its way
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
                const auto px = Xvfb::pixel(shot, x, y);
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

struct FrameStats {
    long frames = -1;
    long repaints = -1;
};

FrameStats frame_stats(const std::string& text) {
    FrameStats stats;
    std::sscanf(text.c_str(), "frames: %ld repaints: %ld", &stats.frames, &stats.repaints);
    return stats;
}

TEST_F(WindowTest, IdleWindowDrawsNoMoreFramesThanRequested) {
    start(E2E_CLOSE, "quiet");
    ASSERT_TRUE(eventually([&] { return exists("ready"); }));
    std::this_thread::sleep_for(3s);
    app_->signal(SIGTERM);
    ASSERT_EQ(app_->wait(), 0);
    const std::string err = read_file(dir_.path() / "stderr");
    const FrameStats stats = frame_stats(err.substr(err.find("frames:")));
    ASSERT_GE(stats.frames, 0) << err;
    // The first frame and the two that answer the window's first events
    // (map, expose, focus) are owed to start-up; the three idle seconds
    // after it may only draw what was asked for.
    constexpr long STARTUP_FRAMES = 3;
    std::cout << "frames: " << stats.frames << " repaints: " << stats.repaints << "\n";
    EXPECT_LE(stats.frames, stats.repaints + STARTUP_FRAMES);
}

} // namespace
} // namespace kelp
