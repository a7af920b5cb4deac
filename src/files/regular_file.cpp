#include "files/regular_file.hpp"

#include "files/os_error.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelp {

std::expected<UniqueFd, OpenFailure> open_regular(const std::filesystem::path& file, int flags, mode_t mode) {
    UniqueFd fd(::open(file.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode));
    if (fd.get() < 0) return std::unexpected(OpenFailure{false, {errno, std::generic_category()}, os_error(errno)});
    struct stat status{};
    if (::fstat(fd.get(), &status) != 0) {
        return std::unexpected(OpenFailure{true, {errno, std::generic_category()}, os_error(errno)});
    }
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(OpenFailure{true, std::make_error_code(std::errc::invalid_argument), "not a regular file"});
    }
    return fd;
}

std::expected<std::size_t, std::error_code> read_some(int fd, std::span<char> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
    }
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t largest) {
    const auto fd = open_regular(path, O_RDONLY);
    if (!fd) return std::nullopt;
    struct stat st{};
    if (::fstat(fd->get(), &st) != 0 || static_cast<std::uintmax_t>(st.st_size) > largest) return std::nullopt;
    std::string text;
    char buffer[65536];
    for (;;) {
        const auto n = read_some(fd->get(), buffer);
        if (!n) return std::nullopt;
        if (*n == 0) return text;
        // A file that grows while it is read is still bounded.
        if (text.size() + *n > largest) return std::nullopt;
        text.append(buffer, *n);
    }
}

} // namespace kelp
