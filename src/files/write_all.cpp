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

std::error_code append_whole(int fd, off_t size, std::string_view bytes) {
    auto error = write_all(fd, bytes);
    // A part of the bytes (a disk that filled up) would leave the file with
    // half a line; taking back what was written can only free blocks.
    if (error) (void)::ftruncate(fd, size);
    return error;
}

} // namespace kelp
