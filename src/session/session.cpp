#include "session/session.hpp"

namespace kelp {

EventSender::EventSender(std::shared_ptr<detail::EventChannelState> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

EventSender::EventSender(const EventSender& other) : state_(other.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
}

EventSender::EventSender(EventSender&& other) noexcept : state_(std::move(other.state_)) {}

EventSender& EventSender::operator=(EventSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
}

EventSender::~EventSender() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->senders;
}

bool EventSender::send(SessionEvent event) const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(event));
    return true;
}

EventReceiver::EventReceiver(std::shared_ptr<detail::EventChannelState> state) : state_(std::move(state)) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}

EventReceiver::~EventReceiver() { close(); }

void EventReceiver::close() noexcept {
    if (!state_) return;
    std::deque<SessionEvent> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        dropped.swap(state_->queue);
    }
    // Queued events (and any host-key answer senders in them) are released
    // outside the lock: releasing a sender may run a waker.
    state_.reset();
}

std::expected<SessionEvent, TryReceiveError> EventReceiver::try_receive() {
    if (!state_) return std::unexpected(TryReceiveError::Closed);
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) {
        SessionEvent event = std::move(state_->queue.front());
        state_->queue.pop_front();
        return event;
    }
    return std::unexpected(state_->senders == 0 ? TryReceiveError::Closed : TryReceiveError::Empty);
}

bool EventSink::send(SessionEvent event) const {
    const bool queued = sender.send(std::move(event));
    if (repaint && *repaint) (*repaint)();
    return queued;
}

std::pair<EventSink, EventReceiver> event_channel(SharedRepaint repaint) {
    auto state = std::make_shared<detail::EventChannelState>();
    return {EventSink{EventSender(state), std::move(repaint)}, EventReceiver(state)};
}

Session ended_session(SessionEvent event, SharedRepaint repaint) {
    auto [sink, receiver] = event_channel(std::move(repaint));
    sink.send(std::move(event));
    return Session{std::move(receiver), std::make_unique<EndedSessionHandle>()};
}

} // namespace kelp
