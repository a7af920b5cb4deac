#include "session/local/pty_input.hpp"

#include "session/local/pty.hpp"

#include <algorithm>
#include <thread>

namespace kelp {
namespace {

// A piece at a time, so that bytes dropped while a write waits on the
// program are mostly never written.
constexpr std::size_t piece_size = 4096;

void write_loop(std::shared_ptr<PtyInputQueue> queue, std::unique_ptr<PtyWriter> writer) {
    std::vector<std::uint8_t> piece;
    while (queue->next_piece(piece, piece_size)) {
        // Fails once the program and everything holding its terminal are gone.
        if (!writer->write_all(piece)) queue->program_gone();
    }
}

} // namespace

void PtyInputQueue::push(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    {
        std::lock_guard lock(mutex_);
        if (gone_ || released_) return;
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    }
    ready_.notify_one();
}

void PtyInputQueue::program_gone() { stop(gone_); }

void PtyInputQueue::release() { stop(released_); }

void PtyInputQueue::stop(bool& flag) {
    std::vector<std::uint8_t> dropped; // freed outside the lock
    {
        std::lock_guard lock(mutex_);
        flag = true;
        dropped.swap(pending_);
        taken_ = 0;
    }
    ready_.notify_one();
}

bool PtyInputQueue::next_piece(std::vector<std::uint8_t>& piece, std::size_t size) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return released_ || taken_ < pending_.size(); });
    if (released_) return false;
    const auto begin = pending_.begin() + static_cast<std::ptrdiff_t>(taken_);
    const std::size_t count = std::min(size, pending_.size() - taken_);
    piece.assign(begin, begin + static_cast<std::ptrdiff_t>(count));
    taken_ += count;
    if (taken_ == pending_.size()) {
        pending_.clear();
        taken_ = 0;
    }
    return true;
}

PtyInput::PtyInput(std::unique_ptr<PtyWriter> writer) : queue_(std::make_shared<PtyInputQueue>()) {
    std::thread(write_loop, queue_, std::move(writer)).detach();
}

PtyInput::~PtyInput() { queue_->release(); }

} // namespace kelp
