#pragma once
// What the application sends to a running SSH session, and the unbounded
// queue that carries it from the GUI thread to the session's task. Pushing
// never blocks; it wakes the task when the task waits.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <variant>
#include <vector>

namespace kelp {

struct SshInput {
    struct Data { std::vector<std::uint8_t> bytes; };
    struct Resize { std::uint16_t cols = 0; std::uint16_t rows = 0; };
    std::variant<Data, Resize> value;
};

// A wake-up with no content; the flag is unused (a plain error-code signature
// does not compile with this Asio version).
using Bell = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

class SshInputQueue : public std::enable_shared_from_this<SshInputQueue> {
public:
    // `strand` is the task's: the wake-up timer is only touched there.
    explicit SshInputQueue(asio::strand<asio::any_io_executor> strand)
        : strand_(std::move(strand)), wake_(strand_) {}

    // Sender side (GUI thread). Dropped once the task is gone.
    void push(SshInput input);
    // Bytes written while the task is busy join the data already waiting, so
    // a burst of small writes costs no allocation each; the byte stream the
    // server sees is the same.
    void push_data(std::span<const std::uint8_t> bytes);
    // The last sender is gone: the task sees the queue closed.
    void close_sender();

    // Receiver side (the task, on the strand).
    struct Taken {
        std::deque<SshInput> inputs;
        bool sender_closed = false;
    };
    Taken take_all();
    void close_receiver(); // later pushes are dropped
    // Returns once there is something to take (or the queue is closed), or
    // when cancelled.
    asio::awaitable<void> wait();

private:
    bool has_news();
    void wake();

    std::mutex mutex_;
    std::deque<SshInput> inputs_;
    bool sender_closed_ = false;
    bool receiver_closed_ = false;
    asio::strand<asio::any_io_executor> strand_;
    asio::steady_timer wake_; // strand only
};

// Input the task has taken from the queue and the channel has not taken yet,
// in the order written. The first message may be partly sent.
class PendingInput {
public:
    void append(std::deque<SshInput> inputs);
    bool empty() const { return inputs_.empty(); }
    const SshInput& front() const { return inputs_.front(); }
    // The bytes of the first message, a data one, not sent yet.
    std::span<const std::uint8_t> unsent() const;
    // `count` more bytes of the first message went out; a whole one is dropped.
    void sent(std::size_t count);
    void pop();

private:
    std::deque<SshInput> inputs_;
    std::size_t sent_ = 0; // of the first message
};

} // namespace kelp
