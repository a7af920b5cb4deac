#include "session/ssh/ssh_input.hpp"

namespace kelp {

void SshInputQueue::push(SshInput input) {
    bool was_empty = false;
    {
        std::lock_guard lock(mutex_);
        if (receiver_closed_ || sender_closed_) return;
        was_empty = inputs_.empty();
        inputs_.push_back(std::move(input));
    }
    // The task takes the whole queue when it wakes, so only the push that
    // makes the queue non-empty needs to ring.
    if (was_empty) (void)bell_.try_send(asio::error_code{}, true);
}

void SshInputQueue::push_data(std::span<const std::uint8_t> bytes) {
    bool was_empty = false;
    {
        std::lock_guard lock(mutex_);
        if (receiver_closed_ || sender_closed_) return;
        was_empty = inputs_.empty();
        auto* last = was_empty ? nullptr : std::get_if<SshInput::Data>(&inputs_.back().value);
        if (last != nullptr) {
            last->bytes.insert(last->bytes.end(), bytes.begin(), bytes.end());
        } else {
            inputs_.push_back(SshInput{SshInput::Data{{bytes.begin(), bytes.end()}}});
        }
    }
    if (was_empty) (void)bell_.try_send(asio::error_code{}, true);
}

void SshInputQueue::close_sender() {
    {
        std::lock_guard lock(mutex_);
        sender_closed_ = true;
    }
    (void)bell_.try_send(asio::error_code{}, true);
}

SshInputQueue::Taken SshInputQueue::take_all() {
    std::lock_guard lock(mutex_);
    Taken taken;
    taken.inputs.swap(inputs_);
    taken.sender_closed = sender_closed_;
    return taken;
}

void SshInputQueue::close_receiver() {
    std::deque<SshInput> dropped;
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    dropped.swap(inputs_);
}

} // namespace kelp
