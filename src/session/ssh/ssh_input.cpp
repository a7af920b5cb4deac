#include "session/ssh/ssh_input.hpp"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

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
    // makes the queue non-empty needs to wake it.
    if (was_empty) wake();
}

void SshInputQueue::push_data(std::span<const std::uint8_t> bytes) {
    // A message of no bytes would never be taken by the channel, and would
    // hold back all input after it.
    if (bytes.empty()) return;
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
    if (was_empty) wake();
}

void SshInputQueue::close_sender() {
    {
        std::lock_guard lock(mutex_);
        sender_closed_ = true;
    }
    wake();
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

bool SshInputQueue::has_news() {
    std::lock_guard lock(mutex_);
    return !inputs_.empty() || sender_closed_;
}

// The wake-up runs on the strand, after any check-then-wait of the task that
// is under way there: it either finds the timer waiting or the task finds
// the news before it waits.
void SshInputQueue::wake() {
    asio::post(strand_, [self = shared_from_this()] { self->wake_.cancel(); });
}

asio::awaitable<void> SshInputQueue::wait() {
    if (has_news()) co_return;
    wake_.expires_at(asio::steady_timer::time_point::max());
    asio::error_code cancelled;
    co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
}

void PendingInput::append(std::deque<SshInput> inputs) {
    if (inputs_.empty()) {
        inputs_.swap(inputs);
        return;
    }
    for (SshInput& input : inputs) inputs_.push_back(std::move(input));
}

std::span<const std::uint8_t> PendingInput::unsent() const {
    return std::span(std::get<SshInput::Data>(inputs_.front().value).bytes).subspan(sent_);
}

void PendingInput::sent(std::size_t count) {
    sent_ += count;
    if (unsent().empty()) pop();
}

void PendingInput::pop() {
    inputs_.pop_front();
    sent_ = 0;
}

} // namespace kelp
