/*
 * Collects small pieces in memory and passes them on in large writes; nothing is flushed on
 * destruction, so the last `put` must be followed by `flush`.
 */
#include "files/buffered_out.hpp"

#include "files/write_all.hpp"

namespace kelp {

BufferedOut::BufferedOut(int fd) : fd_(fd) { buffer_.reserve(capacity); }

std::error_code BufferedOut::put(std::string_view bytes) {
    written_ = written_ || !bytes.empty();
    if (buffer_.size() + bytes.size() > capacity) {
        if (auto error = flush()) return error;
    }
    if (bytes.size() >= capacity) return write_all(fd_, bytes);
    buffer_.append(bytes);
    return {};
}

std::error_code BufferedOut::flush() {
    auto error = write_all(fd_, buffer_);
    // Cleared after a failed write too: those bytes are dropped, not retried.
    buffer_.clear();
    return error;
}

} // namespace kelp
