#include "files/write_all.hpp"

#include "files/os_error.hpp"

#include <cerrno>
#include <unistd.h>

namespace kelp {

std::error_code write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno_code(errno);
        if (n == 0) return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::expected<FileEnd, std::error_code> file_end(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return std::unexpected(errno_code(errno));
    FileEnd end{st.st_size, std::nullopt};
    if (st.st_size == 0) return end;
    for (;;) {
        char last = 0;
        const ssize_t n = ::pread(fd, &last, 1, st.st_size - 1);
        if (n == 1) {
            end.last = last;
            return end;
        }
        if (n < 0 && errno == EINTR) continue;
        // Cut shorter since the fstat: nothing left to tell.
        return std::unexpected(n < 0 ? errno_code(errno) : std::make_error_code(std::errc::io_error));
    }
}

std::error_code append_whole(int fd, std::string_view bytes) {
    // Where the bytes written so far lie: O_APPEND puts each write at the
    // end of the file of that moment and leaves the offset just after it.
    off_t own_start = -1;
    off_t own_end = -1;
    bool one_piece = true;
    std::error_code error;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno_code(errno) : std::make_error_code(std::errc::io_error);
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        const off_t start = end - n;
        // Another writer's bytes between two of ours: no single cut takes
        // back ours alone.
        one_piece = one_piece && end >= 0 && (own_end < 0 || start == own_end);
        if (own_start < 0) own_start = start;
        own_end = end;
    }
    if (!error || own_end < 0 || !one_piece) return error;
    // Half a line would spoil the file's last entry; taking it back can only
    // free blocks. Between this look and the cut another writer could still
    // append, but only one that ignores the lock, and only in that instant.
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_size == own_end) (void)::ftruncate(fd, own_start);
    return error;
}

} // namespace kelp
