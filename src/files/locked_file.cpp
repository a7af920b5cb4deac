#include "files/locked_file.hpp"

#include "files/os_error.hpp"

#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

namespace kelp {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Each round is a replacement that happened while this writer waited, and
// replacements are rare (a changed key accepted by hand).
constexpr int most_rounds = 8;

// flock has no waiting with a limit of its own; a blocking wait would have to
// be broken by a signal, which this process's threads are not set up for.
void lock_in_time(int fd) {
    const auto give_up = Clock::now() + lock_patience;
    auto pause = 1ms;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return;
        if (errno == EINTR) continue;
        const auto now = Clock::now();
        if (errno != EWOULDBLOCK || now >= give_up) return;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, give_up - now));
        pause = std::min(pause * 2, 32ms);
    }
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace

std::expected<UniqueFd, OpenFailure> open_locked(const std::filesystem::path& file, int flags, mode_t mode) {
    for (int round = 0; round < most_rounds; ++round) {
        auto fd = open_regular(file, flags, mode);
        if (!fd) return fd;
        lock_in_time(fd->get());
        struct stat held{};
        if (::fstat(fd->get(), &held) != 0) return std::unexpected(OpenFailure{true, errno_code(errno), os_error(errno)});
        struct stat named{};
        if (::stat(file.c_str(), &named) == 0 && same_file(named, held)) return fd;
    }
    return std::unexpected(OpenFailure{true, errno_code(EAGAIN), os_error(EAGAIN)});
}

} // namespace kelp
