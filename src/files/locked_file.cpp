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

// 0 once the lock is held, else flock's errno: EWOULDBLOCK when another
// writer still held it at `give_up`. flock has no waiting with a limit of
// its own; a blocking wait would have to be broken by a signal, which this
// process's threads are not set up for.
int lock_by(int fd, Clock::time_point give_up) {
    auto pause = 1ms;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
        const int error = errno;
        if (error == EINTR) continue;
        const auto now = Clock::now();
        if (error != EWOULDBLOCK || now >= give_up) return error;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, give_up - now));
        pause = std::min(pause * 2, 32ms);
    }
}

// A file system without locks (a network one without its lock service, some
// FUSE ones): refusing every writer there would leave keys never stored and
// a changed key never accepted, and no writer of the file holds a lock there
// that writing could pass.
bool offers_no_lock(int error) { return error == EOPNOTSUPP || error == ENOLCK; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

OpenFailure failure(int error) { return OpenFailure{true, errno_code(error), os_error(error)}; }

} // namespace

std::expected<UniqueFd, OpenFailure> open_locked(const std::filesystem::path& file, int flags, mode_t mode) {
    const auto give_up = Clock::now() + lock_patience;
    for (int round = 0; round < most_rounds; ++round) {
        auto fd = open_regular(file, flags, mode);
        if (!fd) return fd;
        if (const int error = lock_by(fd->get(), give_up); error != 0 && !offers_no_lock(error)) {
            return std::unexpected(failure(error));
        }
        struct stat held{};
        if (::fstat(fd->get(), &held) != 0) return std::unexpected(failure(errno));
        struct stat named{};
        if (::stat(file.c_str(), &named) == 0 && same_file(named, held)) return fd;
    }
    return std::unexpected(failure(EAGAIN));
}

} // namespace kelp
