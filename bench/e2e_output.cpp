// How fast output gets through the real window, measured as a user meets
// it and as the terminals a user would pick instead are measured: under one
// private Xvfb with a software GL renderer, a program in the terminal
// (120 x 35) times `cat` of a 32 MiB stream and exits.
//
// - end to end: from the terminal's launch until it has exited (start-up,
//   the stream, the last frame, teardown), in MiB/s;
// - drain: how fast the terminal took the stream off its pty (the time of
//   `cat`), in MiB/s;
// - the peak resident memory of the terminal's process.
//
// Every stream runs three times, kelpdrift interleaved with each of urxvt,
// st and alacritty that is installed, so that the machine's noise falls on
// all alike; medians are printed with kelpdrift's ratio to the best of them.
// Read the ratios: the machine's speed drifts.
//
// Needs the window tests' executable (build the tests first) and Xvfb.
#include "random.hpp"
#include "support/x_server.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t STREAM_BYTES = 32u << 20;
constexpr int RUNS = 3;
constexpr auto LIMIT = 300s;
constexpr double MIB = 1 << 20;

using kelp::bench::Random;

int below(Random& r, int n) { return static_cast<int>(r.below(static_cast<std::size_t>(n))); }

char printable(Random& r) { return static_cast<char>(' ' + below(r, 95)); }

// Lines of 80 to 200 printable characters.
std::string stream_plain() {
    Random r(1);
    std::string out;
    while (out.size() < STREAM_BYTES) {
        for (int n = 80 + below(r, 121); n > 0; --n) out += printable(r);
        out += "\r\n";
    }
    return out;
}

// Like plain, with a change of colours or weight every 3 to 10 characters.
std::string stream_sgr() {
    Random r(2);
    std::string out;
    while (out.size() < STREAM_BYTES) {
        for (int n = 80 + below(r, 121); n > 0;) {
            switch (below(r, 6)) {
            case 0: out += "\x1b[" + std::to_string(30 + below(r, 8)) + ";" + std::to_string(40 + below(r, 8)) + "m"; break;
            case 1: out += "\x1b[38;5;" + std::to_string(below(r, 256)) + ";48;5;" + std::to_string(below(r, 256)) + "m"; break;
            case 2:
                out += "\x1b[38;2;" + std::to_string(below(r, 256)) + ";" + std::to_string(below(r, 256)) + ";" +
                       std::to_string(below(r, 256)) + "m";
                break;
            case 3: out += "\x1b[1m"; break;
            case 4: out += "\x1b[22m"; break;
            default: out += "\x1b[0m"; break;
            }
            for (int k = 3 + below(r, 8); k > 0 && n > 0; --k, --n) out += printable(r);
        }
        out += "\x1b[0m\r\n";
    }
    return out;
}

// The alternate screen, then runs of 1 to 20 characters at random places,
// with an erasure now and then.
std::string stream_cursor() {
    Random r(3);
    std::string out = "\x1b[?1049h";
    while (out.size() < STREAM_BYTES) {
        out += "\x1b[" + std::to_string(1 + below(r, 35)) + ";" + std::to_string(1 + below(r, 120)) + "H";
        for (int n = 1 + below(r, 20); n > 0; --n) out += printable(r);
        if (below(r, 50) == 0) out += below(r, 2) == 0 ? "\x1b[K" : "\x1b[J";
    }
    return out + "\x1b[?1049l";
}

// Lines of two-, three- and four-byte UTF-8: accents, Greek, box drawing,
// CJK and emoji.
std::string stream_utf8() {
    Random r(4);
    const std::vector<std::pair<char32_t, int>> blocks = {{0x00C0, 64}, {0x0391, 25}, {0x2500, 128}, {0x4E00, 2000},
                                                          {0x1F600, 80}};
    std::string out;
    while (out.size() < STREAM_BYTES) {
        for (int n = 40 + below(r, 61); n > 0; --n) {
            const auto& [first, count] = blocks[static_cast<std::size_t>(below(r, static_cast<int>(blocks.size())))];
            const char32_t c = first + static_cast<char32_t>(below(r, count));
            if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
            } else if (c < 0x10000) {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (c >> 18));
                out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            }
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        out += "\r\n";
    }
    return out;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

struct Run {
    double wall_s = 0;
    double drain_s = 0;
    long peak_kib = 0;
};

// Runs one terminal to its end; none when it did not end in time or the
// program in it did not finish its stream.
std::optional<Run> measure(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                           const fs::path& drain_file) {
    fs::remove(drain_file);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, STDIN_FILENO);
        ::dup2(devnull, STDOUT_FILENO);
        ::dup2(devnull, STDERR_FILENO);
        ::setsid();
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (pid < 0) return std::nullopt;
    int status = 0;
    rusage usage{};
    bool ended = false;
    while (Clock::now() - start < LIMIT) {
        const pid_t got = ::wait4(pid, &status, WNOHANG, &usage);
        if (got == pid) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(1ms);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ended) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    const std::string ns = read_file(drain_file);
    if (ns.empty()) return std::nullopt;
    return Run{.wall_s = wall, .drain_s = std::atof(ns.c_str()) / 1e9, .peak_kib = usage.ru_maxrss};
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string figure(double v, int decimals = 1) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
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
    const fs::path drain = dir / "drain";
    kelp::testing_support::XServer x("1920x1080x24");
    if (x.display().empty()) {
        std::fputs("Xvfb did not start\n", stderr);
        return 1;
    }

    struct Terminal {
        std::string name;
        std::function<std::vector<std::string>(const std::string& command)> argv;
    };
    std::vector<Terminal> terminals = {{"kelpdrift", [&](const std::string&) { return std::vector<std::string>{app}; }}};
    const std::vector<Terminal> peers = {
        {"urxvt", [](const std::string& c) { return std::vector<std::string>{"urxvt", "-geometry", "120x35", "-e", "sh", "-c", c}; }},
        {"st", [](const std::string& c) { return std::vector<std::string>{"st", "-g", "120x35", "-e", "sh", "-c", c}; }},
        {"alacritty",
         [](const std::string& c) {
             return std::vector<std::string>{"alacritty", "--config-file", "/dev/null", "-o", "window.dimensions.columns=120",
                                             "-o", "window.dimensions.lines=35", "-e", "sh", "-c", c};
         }},
    };
    for (const auto& peer : peers) {
        if (on_path(peer.name)) terminals.push_back(peer);
    }

    const std::vector<std::pair<std::string, std::function<std::string()>>> streams = {
        {"plain", stream_plain}, {"sgr", stream_sgr}, {"cursor", stream_cursor}, {"utf8", stream_utf8}};
    for (const auto& [name, make] : streams) {
        const fs::path file = dir / (name + ".vt");
        {
            std::ofstream out(file, std::ios::binary);
            const std::string bytes = make();
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        const double mib = static_cast<double>(fs::file_size(file)) / MIB;
        // What runs in the peers, and in kelpdrift through its test program.
        const std::string command = "s=$(date +%s%N); cat '" + file.string() + "'; e=$(date +%s%N); echo $((e-s)) > '" +
                                    drain.string() + "'";
        const std::vector<std::pair<std::string, std::string>> env = {
            {"DISPLAY", x.display()},         {"LIBGL_ALWAYS_SOFTWARE", "1"},
            {"XDG_CONFIG_HOME", (dir / "config").string()},
            {"KELP_E2E_SCENARIO", "drain"},   {"KELP_E2E_DIR", dir.string()},
            {"KELP_E2E_STREAM", file.string()}};

        std::map<std::string, std::vector<double>> wall;
        std::map<std::string, std::vector<double>> drained;
        std::map<std::string, long> peak;
        for (int run = 0; run < RUNS; ++run) {
            for (const auto& t : terminals) {
                const auto r = measure(t.argv(command), env, drain);
                if (!r) continue;
                wall[t.name].push_back(mib / r->wall_s);
                drained[t.name].push_back(mib / r->drain_s);
                peak[t.name] = std::max(peak[t.name], r->peak_kib);
            }
        }

        std::string line = name + " (" + figure(mib) + " MiB, " + std::to_string(RUNS) + " runs, medians):";
        std::string best_wall;
        std::string best_drain;
        for (const auto& t : terminals) {
            if (wall[t.name].empty()) {
                line += " " + t.name + " did not finish;";
                continue;
            }
            line += " " + t.name + " " + figure(median(wall[t.name])) + " MiB/s end to end, " +
                    figure(median(drained[t.name])) + " MiB/s drained, peak resident " +
                    std::to_string(peak[t.name] / 1024) + " MiB;";
            if (t.name == "kelpdrift") continue;
            if (best_wall.empty() || median(wall[t.name]) > median(wall[best_wall])) best_wall = t.name;
            if (best_drain.empty() || median(drained[t.name]) > median(drained[best_drain])) best_drain = t.name;
        }
        if (!wall["kelpdrift"].empty() && !best_wall.empty()) {
            line += " kelpdrift / best peer: end to end " + figure(median(wall["kelpdrift"]) / median(wall[best_wall]), 2) +
                    " (" + best_wall + "; goal: 1.2), drain " +
                    figure(median(drained["kelpdrift"]) / median(drained[best_drain]), 2) + " (" + best_drain + ")";
        }
        std::puts(line.c_str());
        std::fflush(stdout);
        fs::remove(file);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return 0;
}
