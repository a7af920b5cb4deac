#pragma once
// What the window tests share: a private X server to screenshot and drive
// with xdotool, the real executable as a child process, and patience for a
// busy machine.
#include "support/x_server.hpp"
#include "ui/fonts.hpp"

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
#include <stdexcept>
#include <string>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kelp::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: the sanitizer build starts slowly on a busy machine.
inline constexpr auto PATIENCE = 90s;

// How many times slower the program runs in this build. Bounds on how soon
// something reaches the screen hold as they are in the release build and
// scale with this in the sanitizer build, which is checked for its faults,
// not its speed.
#ifdef __SANITIZE_ADDRESS__
inline constexpr int BUILD_SLOWDOWN = 3;
#else
inline constexpr int BUILD_SLOWDOWN = 1;
#endif

inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = PATIENCE) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

inline std::string read_file(const fs::path& path) {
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
    explicit Xvfb(int width = 1280, int height = 800)
        : width_(width), height_(height),
          server_(std::to_string(width) + "x" + std::to_string(height) + "x24") {}

    const std::string& display() const { return server_.display(); }
    int width() const { return width_; }
    int height() const { return height_; }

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
    std::optional<Pixel> pixel(const std::string& shot, int x, int y) const {
        const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 3;
        if (x < 0 || y < 0 || x >= width_ || y >= height_ || at + 2 >= shot.size()) return std::nullopt;
        return Pixel{static_cast<unsigned char>(shot[at]), static_cast<unsigned char>(shot[at + 1]),
                     static_cast<unsigned char>(shot[at + 2])};
    }

private:
    int width_;
    int height_;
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

inline CellSize measure_cells() {
    ImGui::SetCurrentContext(ImGui::CreateContext());
    const Fonts fonts = install_fonts(*ImGui::GetIO().Fonts, 14, false);
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    const ImVec2 size = fonts.terminal->CalcTextSizeA(fonts.terminal_size, FLT_MAX, 0, "M");
    ImGui::DestroyContext();
    return {size.x, size.y};
}

inline WindowPlace window_place(const Xvfb& x, const std::string& window) {
    WindowPlace p;
    std::istringstream lines(x.run("xdotool getwindowgeometry --shell " + window));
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

// Starts a baked executable on a display with its own configuration and
// data directory under `dir`, standard error in dir/stderr and frame
// statistics on. An empty value in `env` unsets the variable.
inline std::unique_ptr<Child> launch(const char* binary, const std::string& display, const fs::path& dir,
                                     const std::vector<std::pair<std::string, std::string>>& env = {},
                                     const std::vector<std::string>& args = {}) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("KELPDRIFT_FRAME_STATS", "1", 1);
        // Under the sanitizers: the GL driver and the D-Bus library that
        // SDL loads keep allocations to the end, which would fail the
        // exit status. Our own code's leaks are the headless tests' job.
        ::setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
        for (const auto& [name, value] : env) {
            if (value.empty()) {
                ::unsetenv(name.c_str());
            } else {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
        }
        const int err = ::open((dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, 2);
        ::setsid();
        std::vector<char*> argv{const_cast<char*>(binary)};
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(binary, argv.data());
        ::_exit(127);
    }
    return std::make_unique<Child>(pid);
}

inline bool same(std::optional<Xvfb::Pixel> p, int r, int g, int b) {
    return p && std::abs(p->r - r) <= 2 && std::abs(p->g - g) <= 2 && std::abs(p->b - b) <= 2;
}

// SDL turns keys into text only once its input context has the focus, which
// can take a while on a busy machine: types a warm-up letter until one
// reaches the file the program writes, and lets a letter typed twice
// arrive. False when none arrived.
inline bool warm_up_typing(const Xvfb& x, const fs::path& keys) {
    bool warm = false;
    for (int attempt = 0; attempt < 20 && !warm; ++attempt) {
        x.run("xdotool type x");
        warm = eventually([&] { return !read_file(keys).empty(); }, 1000ms);
    }
    // A warm-up key typed again because the first was slow may still come:
    // the text counts as settled once a second passes without a change.
    for (std::string seen; warm && seen != read_file(keys);) {
        seen = read_file(keys);
        std::this_thread::sleep_for(1s);
    }
    return warm;
}

// Types `text` at once, a key a millisecond; a tab in it is the Tab key, and
// a line feed at its end the Return key (xdotool types it as a line feed).
inline void type_burst(const Xvfb& x, const fs::path& dir, std::string text) {
    const bool enter = !text.empty() && text.back() == '\n';
    if (enter) text.pop_back();
    const fs::path file = dir / "burst";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    x.run("xdotool type --delay 1 --file " + file.string());
    if (enter) x.run("xdotool key Return");
    fs::remove(file);
}

inline int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// What the program prints at exit when KELPDRIFT_FRAME_STATS is set.
struct FrameStats {
    long frames = -1;
    long repaints = -1;
    long input_batches = -1; // each owes at most two frames
};

inline FrameStats frame_stats(const std::string& text) {
    FrameStats stats;
    std::sscanf(text.c_str(), "frames: %ld repaints: %ld input batches: %ld", &stats.frames, &stats.repaints,
                &stats.input_batches);
    return stats;
}

} // namespace kelp::e2e
