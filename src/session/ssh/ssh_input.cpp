#include "session/ssh/ssh_input.hpp"

namespace kelp {

void SshInputQueue::push(SshInput input) {
    {
        std::lock_guard lock(mutex_);
        if (receiver_closed_ || sender_closed_) return;
        inputs_.push_back(std::move(input));
    }
    // A full bell already wakes the task: one ring covers many pushes.
    (void)bell_.try_send(asio::error_code{}, true);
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
