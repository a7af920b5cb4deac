#pragma once
// Input to a local program, written by a thread of its own: the GUI thread
// hands bytes over and goes on, so a program that does not read its input
// never holds the window up.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace kelp {

class PtyWriter;

// What waits to be written, shared by the handle, the writing thread and the
// program's waiter.
class PtyInputQueue {
public:
    // Appended in order; dropped once the program is gone or the handle went.
    void push(std::span<const std::uint8_t> bytes);
    // The program ended: what waits is dropped, and so is everything later.
    void program_gone();
    // The handle went: the writing thread ends after its current piece.
    void release();

    // The writing thread's side: blocks until bytes wait, then moves up to
    // `piece_size` of them into `piece`. False once released.
    bool next_piece(std::vector<std::uint8_t>& piece, std::size_t piece_size);

private:
    void stop(bool& flag);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::uint8_t> pending_;
    std::size_t taken_ = 0; // bytes at the front of `pending_` already handed out
    bool gone_ = false;
    bool released_ = false;
};

class PtyInput {
public:
    // Starts the writing thread, which owns `writer` from then on and
    // releases it when it ends. Throws std::system_error when the thread
    // cannot be started.
    explicit PtyInput(std::unique_ptr<PtyWriter> writer);
    // Drops what is not written yet. Never waits for the thread: it may be
    // waiting to write to a program that does not read, and ends once the
    // program and all that hold its terminal are gone.
    ~PtyInput();
    PtyInput(const PtyInput&) = delete;
    PtyInput& operator=(const PtyInput&) = delete;

    void write(std::span<const std::uint8_t> bytes) const { queue_->push(bytes); }
    // For the program's waiter, which tells it when the program is gone.
    const std::shared_ptr<PtyInputQueue>& queue() const { return queue_; }

private:
    std::shared_ptr<PtyInputQueue> queue_;
};

} // namespace kelp
