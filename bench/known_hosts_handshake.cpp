// The handshake with a large known_hosts: an SSH session to the local sshd
// whose key is the last of 100 MiB of entries: other hosts' under plain
// names, under hashed ones (as OpenSSH writes them with HashKnownHosts), and
// the server's own entry over and over (each one is read and checked). Prints the time from the start of the session until it
// started and the growth of the process's peak resident memory over that
// time; the goal is at most 16 MiB whatever the file's size. An empty
// known_hosts gives the same figures without the file, for comparison.
// Needs root (it creates a user) and /usr/sbin/sshd.

#include "session/base64.hpp"

#include "../tests/session/ssh/session_driver.hpp"
#include "../tests/session/ssh/sshd_fixture.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <fstream>
#include <iostream>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace t = kelp::test;

constexpr std::size_t file_bytes = 100u << 20;
constexpr double goal_mib = 16;

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string_view(field).size());
    }
    return -1;
}

// "|1|salt|hash" of `name`, as ssh-keygen -H writes it.
std::string hashed(const std::string& name) {
    unsigned char salt[20];
    RAND_bytes(salt, sizeof salt);
    unsigned char mac[20];
    unsigned int size = 0;
    HMAC(EVP_sha1(), salt, sizeof salt, reinterpret_cast<const unsigned char*>(name.data()), name.size(), mac,
         &size);
    const auto b64 = [](const unsigned char* bytes, std::size_t n) {
        return kelp::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes), n));
    };
    return "|1|" + b64(salt, sizeof salt) + "|" + b64(mac, size);
}

enum class Filler { Plain, Hashed, Server };

// Entries up to the size, then the server's own: other hosts' under plain
// or hashed names, or the server's own entry again and again.
void write_known_hosts(const t::fs::path& file, Filler filler, const std::string& own) {
    const std::string other_key =
        " ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFDblCjIwmKDOD/g4exHgqGvrM6adJtmVaaORKqAVljx\n";
    std::ofstream out(file, std::ios::binary);
    std::string block;
    std::size_t written = 0;
    for (std::size_t i = 0; written < file_bytes; ++i) {
        const std::string name = "host" + std::to_string(i) + ".example.org";
        switch (filler) {
        case Filler::Plain: block += name + other_key; break;
        case Filler::Hashed: block += hashed(name) + other_key; break;
        case Filler::Server: block += own; break;
        }
        if (block.size() > (1u << 20)) {
            written += block.size();
            out << block;
            block.clear();
        }
    }
    out << block << own;
}

struct Figures {
    double seconds = 0;
    double growth_mib = 0;
    std::string end;
};

// One session in this process, which does nothing else: the figures the
// child prints.
int run_handshake(const t::fs::path& file, std::uint16_t port, const std::string& user, const std::string& password) {
    t::Runtime runtime;
    kelp::SshParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.username = user;
    p.password = kelp::Secret(password);
    p.term = "xterm";
    p.command = "true";
    p.known_hosts = file;
    p.accept_new_host_keys = true;
    p.connect_timeout = 60s;
    p.cols = 80;
    p.rows = 24;
    // The peak from here on: writing 5 to clear_refs resets it.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = status_kib("VmRSS:");
    const auto start = Clock::now();
    t::Driver driver(runtime, std::move(p));
    const bool started = driver.wait_started(120s);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double growth = static_cast<double>(status_kib("VmHWM:") - before) / 1024;
    const auto end = driver.wait_end(30s);
    const std::string outcome = started ? t::describe(end) : "not started: " + t::describe(end);
    std::printf("%f %f %s\n", seconds, growth, outcome.c_str());
    return 0;
}

// Runs the handshake in a fresh process, so that no memory this one has
// already touched hides what the handshake takes.
Figures handshake(const t::fs::path& file, const t::TestUser& user, const t::Sshd& sshd) {
    const std::string line = "/proc/" + std::to_string(::getpid()) + "/exe --handshake " + file.string() + " " +
                             std::to_string(sshd.port()) + " " + user.name() + " '" + user.password() + "'";
    Figures figures;
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
        char outcome[256] = {};
        if (std::fscanf(pipe, "%lf %lf %255[^\n]", &figures.seconds, &figures.growth_mib, outcome) == 3) {
            figures.end = outcome;
        }
        ::pclose(pipe);
    }
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string_view(argv[1]) == "--handshake") {
        return run_handshake(argv[2], static_cast<std::uint16_t>(std::atoi(argv[3])), argv[4], argv[5]);
    }
    if (::geteuid() != 0) {
        std::cerr << "known_hosts_handshake needs root: it creates a test user\n";
        return 0;
    }
    t::TempDir dir;
    t::TestUser user(dir.path() / "home", "bench-Kh.1");
    t::Sshd sshd(dir, user);
    const std::string pub = sshd.public_key();
    const std::string own = "[127.0.0.1]:" + std::to_string(sshd.port()) + " " +
                            pub.substr(0, pub.find(' ', pub.find(' ') + 1)) + "\n";
    const t::fs::path file = dir.path() / "known_hosts";

    std::ofstream(file) << own;
    const Figures small = handshake(file, user, sshd);
    std::printf("%-40s handshake %6.2f s  peak resident growth %6.1f MiB  (%s)\n", "known_hosts of one line",
                small.seconds, small.growth_mib, small.end.c_str());
    for (const auto& [filler, name] : {std::pair(Filler::Plain, "other hosts"), std::pair(Filler::Hashed, "hashed"),
                                        std::pair(Filler::Server, "the server's")}) {
        write_known_hosts(file, filler, own);
        const double size = static_cast<double>(t::fs::file_size(file)) / (1 << 20);
        const Figures big = handshake(file, user, sshd);
        const std::string what = "known_hosts of " + std::to_string(static_cast<int>(size)) + " MiB, " + name;
        std::printf("%-40s handshake %6.2f s  peak resident growth %6.1f MiB  (%s; goal at most %.0f MiB: %s)\n",
                    what.c_str(), big.seconds, big.growth_mib, big.end.c_str(), goal_mib,
                    big.growth_mib <= goal_mib ? "met" : "missed");
        std::fflush(stdout);
    }
    return 0;
}
