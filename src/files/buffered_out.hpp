#pragma once
// Output to a descriptor in large writes, for text made in many small parts.

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace kelp {

class BufferedOut {
public:
    explicit BufferedOut(int fd);

    // Bytes as large as the buffer or larger go out at once, after what is
    // held. The error is the first write's that failed.
    std::error_code put(std::string_view bytes);
    std::error_code flush();
    // Whether any byte was put, written out yet or not.
    bool written() const { return written_; }

private:
    static constexpr std::size_t capacity = 64 * 1024;

    int fd_;
    std::string buffer_;
    bool written_ = false;
};

} // namespace kelp
