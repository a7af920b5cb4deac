/*
 * Carries events from any number of sender copies to one receiver through a queue guarded by a
 * single mutex. Sending never waits for room; a producer can check for a backlog, wait until it
 * ends, or leave a waker. Output bytes and other events are counted apart, and both counts must
 * change together with the queue, since they decide what is a backlog and when a waiting receiver
 * wakes. Notifications and wakers run after the mutex is released.
 */
#include "session/session.hpp"

#include <algorithm>
#include <optional>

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

// Takes over the other's place in the sender count, so the count stays as it is and the emptied
// sender no longer touches it.
EventSender::EventSender(EventSender&& other) noexcept : state_(std::move(other.state_)) {}

// The parameter is already a copied or moved sender; after the swap it holds the old channel and
// leaves it when destroyed.
EventSender& EventSender::operator=(EventSender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
}

EventSender::~EventSender() {
    if (!state_) return;
    bool last = false;
    {
        std::lock_guard lock(state_->mutex);
        last = --state_->senders == 0;
    }
    // A receiver waiting for more must see that none will come.
    if (last) state_->arrived.notify_all();
}

namespace {

std::size_t output_size(const SessionEvent& event) {
    const auto* output = event.get_if<SessionEvent::Output>();
    return output != nullptr ? output->bytes.size() : 0;
}

} // namespace

bool EventSender::send(SessionEvent event) const {
    if (!state_) return false;
    bool wake = false;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return false;
        // Counted before the move below empties the event.
        if (event.is<SessionEvent::Output>()) {
            state_->queued_output += output_size(event);
        } else {
            ++state_->queued_others;
        }
        state_->queue.push_back(std::move(event));
        // Spares the receiver small wake-ups: if it waits for 4096 bytes, 3000 queued do not wake
        // it, 5000 do, and an event other than Output does at once.
        wake = state_->awaited_output > 0 && state_->awaited_is_queued();
    }
    if (wake) state_->arrived.notify_one();
    return true;
}

bool EventSender::backlogged() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->backlogged();
}

void EventSender::wait_for_room() const {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    // Exactly 2 MiB is not yet a backlog. A closed receiver also ends the wait, because
    // backlogged() is then false.
    state_->room.wait(lock, [&] { return !state_->backlogged(); });
}

void EventSender::set_room_waker(std::function<void()> waker) const {
    if (!state_) return;
    // Declared before the lock so that the replaced waker is destroyed after the mutex is free.
    std::function<void()> old;
    std::lock_guard lock(state_->mutex);
    old.swap(state_->room_waker);
    state_->room_waker = std::move(waker);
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
    std::function<void()> waker;
    {
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
        dropped.swap(state_->queue);
        state_->queued_output = 0;
        state_->queued_others = 0;
        waker = state_->room_waker;
    }
    // A producer holding back must see that nobody will take its output.
    state_->room.notify_all();
    if (waker) waker();
    // Queued events (and any host-key answer senders in them) are released
    // outside the lock: releasing a sender may run a waker.
    state_.reset();
}

std::expected<SessionEvent, TryReceiveError> EventReceiver::try_receive() {
    if (!state_) return std::unexpected(TryReceiveError::Closed);
    std::optional<SessionEvent> event;
    bool room_made = false;
    std::function<void()> waker;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->queue.empty()) {
            // Closed is reported only on an empty queue, so events sent before the last sender
            // went still arrive.
            return std::unexpected(state_->senders == 0 ? TryReceiveError::Closed : TryReceiveError::Empty);
        }
        // Only the step across the limit signals: with 2 MiB and 10 bytes queued, taking 100 bytes
        // does, taking 100 more does not.
        const bool was_backlogged = state_->backlogged();
        event.emplace(std::move(state_->queue.front()));
        state_->queue.pop_front();
        if (event->is<SessionEvent::Output>()) {
            state_->queued_output -= output_size(*event);
        } else {
            --state_->queued_others;
        }
        room_made = was_backlogged && !state_->backlogged();
        if (room_made) waker = state_->room_waker;
    }
    if (room_made) {
        state_->room.notify_all();
        if (waker) waker();
    }
    return std::move(*event);
}

bool EventReceiver::wait_for_output(std::size_t output_bytes, std::chrono::steady_clock::time_point deadline) {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    // Zero marks a receiver that is not waiting, so a request for 0 bytes waits for 1.
    state_->awaited_output = std::max<std::size_t>(output_bytes, 1);
    state_->arrived.wait_until(lock, deadline, [&] { return state_->awaited_is_queued(); });
    state_->awaited_output = 0;
    // Can be true after the deadline with less output than was asked for.
    return !state_->queue.empty();
}

std::size_t EventReceiver::queued_output() const {
    if (!state_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->queued_output;
}

bool EventSink::send(SessionEvent event) const {
    const bool queued = sender.send(std::move(event));
    // Comes after the queueing, so that a repaint finds the event.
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
    // The local sink holds the only sender and goes at return, so the receiver yields the event
    // and then Closed.
    return Session{std::move(receiver), std::make_unique<EndedSessionHandle>()};
}

} // namespace kelp
