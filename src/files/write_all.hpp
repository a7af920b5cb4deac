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

// Writes `bytes` to the end of `fd`, opened with O_APPEND, whole or not at
// all as far as it can tell: when a write fails part way (a disk that
// filled up), the part written is cut off again, but only while it is
// still the end of the file. A writer that does not take the same turns
// (OpenSSH through a link to the file) may have appended after it; its
// bytes are never cut, and the file is then left as it is.
std::error_code append_whole(int fd, std::string_view bytes);

} // namespace kelp
