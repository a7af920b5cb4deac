#pragma once
// The one loop that hands a whole buffer to a descriptor.

#include <string_view>
#include <system_error>

namespace kelp {

// Writes every byte: again after a signal, on with the rest after a short
// write. A write that takes nothing (EIO then) or fails otherwise ends it
// with its error; a non-blocking descriptor that is full fails with EAGAIN.
std::error_code write_all(int fd, std::string_view bytes);

} // namespace kelp
