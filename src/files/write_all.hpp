#pragma once
// Handing bytes to a descriptor: the one loop that writes a whole buffer,
// and an append that is whole or not there at all.

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string_view>
#include <system_error>

namespace kelp {

// Writes every byte: again after a signal, on with the rest after a short
// write. A write that takes nothing (EIO then) or fails otherwise ends it
// with its error; a non-blocking descriptor that is full fails with EAGAIN.
std::error_code write_all(int fd, std::string_view bytes);

// How a file ends now: its size, and its last byte unless it is empty.
struct FileEnd {
    off_t size = 0;
    std::optional<char> last;
};
std::expected<FileEnd, std::error_code> file_end(int fd);

// Writes `bytes` to `fd`, opened with O_APPEND and `size` bytes long (its
// writers taking turns, so that nothing else lands in between): on failure
// the file is cut back to `size`, so that no part of the bytes stays.
std::error_code append_whole(int fd, off_t size, std::string_view bytes);

} // namespace kelp
