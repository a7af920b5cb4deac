#pragma once
// Reading the files the program keeps: only a regular file is read, and
// nothing put in its place (a FIFO, a device) is ever waited on.

#include "files/unique_fd.hpp"

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace kelp {

struct OpenFailure {
    // Something is there, but not a file to use: never taken for a missing file.
    bool something_there = false;
    std::error_code error; // EINVAL for anything but a regular file
    std::string text;      // its description for the user
};

// Opens `file` without blocking (a FIFO would wait for its other end) and
// keeps it only when it is a regular file. `mode` serves O_CREAT.
std::expected<UniqueFd, OpenFailure> open_regular(const std::filesystem::path& file, int flags, mode_t mode = 0);

// Up to buffer.size() bytes, again after a signal; 0 at the end of the file.
std::expected<std::size_t, std::error_code> read_some(int fd, std::span<char> buffer);

// Far beyond any file of ours that is read whole; a bigger one counts as
// unreadable rather than filling memory.
inline constexpr std::size_t largest_regular_file = std::size_t{64} << 20;

// The largest piece that read_chunks hands on at once.
inline constexpr std::size_t read_piece_size = 64 * 1024;

// Hands what is left of the file to `take` a piece at a time until the end,
// or until `take` returns false. The error is the read's.
std::error_code read_chunks(int fd, const std::function<bool(std::string_view piece)>& take);

// The whole of a regular file, or none: a missing or unreadable file,
// anything else in its place, or one of more than `largest` bytes (also
// when it grows past that while it is read).
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t largest = largest_regular_file);

} // namespace kelp
