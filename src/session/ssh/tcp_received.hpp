#pragma once
// How many bytes of data a TCP socket has received so far, from the kernel's
// own count. Acknowledgements without data do not count.

#include <cstdint>
#include <optional>

namespace kelp {

std::optional<std::uint64_t> tcp_bytes_received(int fd);

} // namespace kelp
