// How fast output reaches the screen through the real window under Xvfb,
// against xterm on the same streams: a local program prints 64 MiB and then
// a violet block; the clock runs from the program's start until a
// screenshot shows the block. Also the peak memory of the window's process.
//
// Needs the window tests' executable (build the tests first), Xvfb,
// ImageMagick's import and xterm.
#include "support/x_server.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t STREAM_BYTES = 64u << 20;
constexpr auto LIMIT = 240s;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::setsid();
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

struct Xvfb {
    kelp::testing_support::XServer server;
    const std::string& display() const { return server.display(); }

    // True when the screen shows a run of the violet marker.
    bool shows_marker(const fs::path& dir) const {
        const fs::path file = dir / "screen.rgb";
        const std::string cmd = "DISPLAY=" + display() + " import -window root -depth 8 rgb:" + file.string() + " 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) return false;
        const std::string shot = read_file(file);
        int run = 0;
        for (std::size_t i = 0; i + 2 < shot.size(); i += 3) {
            const bool violet = static_cast<unsigned char>(shot[i]) == 135 && shot[i + 1] == 0 &&
                                static_cast<unsigned char>(shot[i + 2]) == 255;
            run = violet ? run + 1 : 0;
            if (run >= 40) return true;
        }
        return false;
    }
};

std::string stream_plain() {
    std::string out;
    std::mt19937 rng(1);
    while (out.size() < STREAM_BYTES) {
        for (int i = 0; i < 100; ++i) out.push_back(static_cast<char>('a' + rng() % 26 + (rng() % 7 == 0 ? -65 : 0)));
        out += "\r\n";
    }
    return out;
}

std::string stream_sgr() {
    std::string out;
    std::mt19937 rng(2);
    while (out.size() < STREAM_BYTES) {
        for (int w = 0; w < 12; ++w) {
            out += "\x1b[" + std::to_string(rng() % 2) + ";38;5;" + std::to_string(rng() % 256) + ";48;5;" +
                   std::to_string(rng() % 256) + "m";
            for (int i = 0; i < 6; ++i) out.push_back(static_cast<char>('a' + rng() % 26));
            out += "\x1b[0m ";
        }
        out += "\r\n";
    }
    return out;
}

std::string stream_cursor() {
    std::string out = "\x1b[?1049h";
    std::mt19937 rng(3);
    while (out.size() < STREAM_BYTES) {
        out += "\x1b[" + std::to_string(1 + rng() % 35) + ";" + std::to_string(1 + rng() % 110) + "H";
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>('A' + rng() % 26));
    }
    return out + "\x1b[?1049l";
}

struct Run {
    double seconds = 0;
    long peak_kib = 0;
    long driver_kib = 0;
};

long status_kib(pid_t pid, const std::string& key) {
    std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    }
    return 0;
}

// Resident memory of the GL driver's own mappings (its code and data).
long driver_kib(pid_t pid) {
    std::istringstream lines(read_file("/proc/" + std::to_string(pid) + "/smaps"));
    long total = 0;
    bool driver = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find('-') != std::string::npos && line.find(' ') < line.find(':')) {
            driver = line.find("dri") != std::string::npos || line.find("libGL") != std::string::npos ||
                     line.find("libgallium") != std::string::npos || line.find("libLLVM") != std::string::npos;
        } else if (driver && line.rfind("Rss:", 0) == 0) {
            total += std::atol(line.c_str() + 4);
        }
    }
    return total;
}

std::optional<Run> measure(const Xvfb& x, const fs::path& dir, const std::vector<std::string>& argv,
                           const std::vector<std::pair<std::string, std::string>>& env, bool kelpdrift) {
    fs::remove(dir / "start");
    const pid_t pid = spawn(argv, env);
    const auto until = Clock::now() + LIMIT;
    std::optional<Clock::time_point> seen;
    while (Clock::now() < until) {
        if (x.shows_marker(dir)) {
            seen = Clock::now();
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    Run run;
    if (kelpdrift) {
        run.peak_kib = status_kib(pid, "VmHWM:");
        run.driver_kib = driver_kib(pid);
    }
    stop(pid);
    if (!seen) return std::nullopt;
    // The program's start, as the script wrote it with the wall clock.
    const double started = std::atof(read_file(dir / "start").c_str());
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
                       std::chrono::duration<double>(Clock::now() - *seen).count();
    run.seconds = now - started;
    return run;
}

} // namespace

int main() {
    const std::string app = std::string(KELPDRIFT_BINARY_DIR) + "/tests/ui/e2e/kelpdrift-e2e-close";
    if (!fs::exists(app)) {
        std::fputs(("build the window tests first: " + app + " is missing\n").c_str(), stderr);
        return 1;
    }
    char pattern[] = "/tmp/kelp_e2e_output_XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path dir = pattern;
    Xvfb x;

    const std::vector<std::pair<std::string, std::function<std::string()>>> streams = {
        {"plain text", stream_plain}, {"SGR-heavy text", stream_sgr}, {"cursor addressing (alt screen)", stream_cursor}};
    for (const auto& [name, make] : streams) {
        const fs::path file = dir / "stream";
        {
            std::ofstream out(file, std::ios::binary);
            const std::string bytes = make();
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        const double mib = static_cast<double>(fs::file_size(file)) / (1 << 20);
        const std::vector<std::pair<std::string, std::string>> env = {
            {"DISPLAY", x.display()},          {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"KELP_E2E_SCENARIO", "stream"}, {"KELP_E2E_DIR", dir.string()},
            {"KELP_E2E_STREAM", file.string()}};
        const auto ours = measure(x, dir, {app}, env, true);
        const std::string script = "date +%s.%N > '" + (dir / "start").string() + "'; cat '" + file.string() +
                                   "'; printf '\\033[0m\\033[2J\\033[H\\033[48;5;93m          \\033[0m'; exec sleep 1000";
        const auto xterm = measure(x, dir, {"xterm", "-geometry", "120x35", "-e", "sh", "-c", script}, env, false);

        std::string line = name + ": ";
        const auto rate = [&](const std::optional<Run>& r) { return r && r->seconds > 0 ? mib / r->seconds : 0.0; };
        line += "kelpdrift " + (ours ? std::to_string(rate(ours)) + " MiB/s" : std::string("timed out"));
        line += ", xterm " + (xterm ? std::to_string(rate(xterm)) + " MiB/s" : std::string("timed out"));
        if (ours && xterm && rate(xterm) > 0) line += ", ratio " + std::to_string(rate(ours) / rate(xterm)) + " (goal: 10)";
        if (ours) {
            line += "; peak resident " + std::to_string(ours->peak_kib / 1024) + " MiB (goal: under 80), GL driver mappings " +
                    std::to_string(ours->driver_kib / 1024) + " MiB";
        }
        std::puts(line.c_str());
        std::fflush(stdout);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
