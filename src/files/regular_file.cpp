/*
 * Opens a file, refuses anything that is not regular, and reads it in bounded pieces.
 * read_regular_file runs the whole path: open_regular yields an owned descriptor, read_chunks
 * loops over read_some, and a callback gathers the text.
 */
#include "files/regular_file.hpp"

#include "files/os_error.hpp"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace kelp {

std::expected<UniqueFd, OpenFailure> open_regular(const std::filesystem::path& file, int flags, mode_t mode) {
    UniqueFd fd(::open(file.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode));
    if (fd.get() < 0) return std::unexpected(OpenFailure{false, errno_code(errno), os_error(errno)});
    struct stat status{};
    // Asks the open descriptor, not the path, so the answer holds for the very file that will be
    // read even if the path is renamed over meanwhile. Both early returns close it through
    // UniqueFd.
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(OpenFailure{true, errno_code(errno), os_error(errno)});
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(OpenFailure{true, std::make_error_code(std::errc::invalid_argument), "not a regular file"});
    }
    return fd;
}

std::expected<std::size_t, std::error_code> read_some(int fd, std::span<char> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return std::unexpected(errno_code(errno));
    }
}

std::error_code read_chunks(int fd, const std::function<bool(std::string_view piece)>& take) {
    std::vector<char> piece(read_piece_size);
    for (;;) {
        const auto got = read_some(fd, piece);
        if (!got) return got.error();
        // One buffer serves every round, so the view is good only during the call to `take`.
        if (*got == 0 || !take(std::string_view(piece.data(), *got))) return {};
    }
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t largest) {
    const auto fd = open_regular(path, O_RDONLY);
    if (!fd) return std::nullopt;
    struct stat st{};
    if (::fstat(fd->get(), &st) != 0 || static_cast<std::uintmax_t>(st.st_size) > largest) return std::nullopt;
    std::string text;
    bool too_large = false;
    // Stopping early is no error to read_chunks, hence the separate flag. With `largest` 100 and
    // 90 bytes gathered, a piece of 20 is dropped and the result is none.
    const auto error = read_chunks(fd->get(), [&](std::string_view piece) {
        // A file that grows while it is read is still bounded.
        too_large = text.size() + piece.size() > largest;
        if (!too_large) text.append(piece);
        return !too_large;
    });
    if (error || too_large) return std::nullopt;
    return text;
}

} // namespace kelp
