#pragma once
// The one interface every kind of session (SSH, local program, already
// ended) shows the application: a handle for input and size changes, and a
// channel of events back to the GUI thread.

#include "session/oneshot.hpp"
#include "session/session_end.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace kelp {

// Asks the GUI toolkit to repaint; safe from any thread, wakes an idle window.
using RepaintCallback = std::function<void()>;
using SharedRepaint = std::shared_ptr<const RepaintCallback>;

// The first-time host-key question. Sending true trusts the key; dropping the
// sender without sending counts as no.
struct HostKeyPrompt {
    std::string fingerprint;
    OneShotSender<bool> answer;
};

struct SessionEvent {
    struct Ended { SessionEnd end; };
    struct Output { std::vector<std::uint8_t> bytes; };
    struct Started {};

    std::variant<Ended, Output, Started, HostKeyPrompt> value;

    template <class T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, SessionEvent> &&
                 std::is_constructible_v<decltype(value), T>)
    SessionEvent(T v) : value(std::move(v)) {} // NOLINT: implicit from any variant
    // Any end, or any one of its variants, makes an Ended event.
    template <class T>
        requires(!std::is_constructible_v<decltype(value), T> &&
                 std::is_constructible_v<SessionEnd, T>)
    SessionEvent(T end) : value(Ended{SessionEnd(std::move(end))}) {} // NOLINT

    template <class T>
    bool is() const noexcept { return std::holds_alternative<T>(value); }
    template <class T>
    T* get_if() noexcept { return std::get_if<T>(&value); }
    template <class T>
    const T* get_if() const noexcept { return std::get_if<T>(&value); }
};

// The application's side of a running session. Both operations return at
// once and a failure of a single one is ignored.
class SessionHandle {
public:
    virtual ~SessionHandle() = default;
    virtual void write(std::span<const std::uint8_t> bytes) const = 0;
    virtual void resize(std::uint16_t cols, std::uint16_t rows) const = 0;
};

class EndedSessionHandle final : public SessionHandle {
public:
    void write(std::span<const std::uint8_t>) const override {}
    void resize(std::uint16_t, std::uint16_t) const override {}
};

// Output queued and not yet taken beyond which producers stop reading more.
// The channel itself stays unbounded: sending never blocks. Two MiB keep the
// window fed while it draws and while the producer wakes to refill (with one
// MiB a flood of cursor addressing lost a sixth of its speed), and are small
// enough that what waits behind them, a typed Ctrl+C's effect or a program's
// end, reaches the screen within a fraction of a second even when every byte
// clears the screen.
inline constexpr std::size_t OUTPUT_BACKLOG_LIMIT = 2u << 20;

namespace detail {
struct EventChannelState {
    std::mutex mutex;
    std::deque<SessionEvent> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
    std::size_t queued_output = 0; // bytes of the Output events in `queue`
    std::size_t queued_others = 0; // events in `queue` that are not Output
    std::condition_variable room;  // output was taken, or the receiver went
    std::function<void()> room_waker;
    // The receiver waits for this much output (or anything else) to be
    // queued; 0 while it does not wait.
    std::size_t awaited_output = 0;
    std::condition_variable arrived;

    bool awaited_is_queued() const {
        return senders == 0 || queued_others > 0 || (!queue.empty() && queued_output >= awaited_output);
    }

    bool backlogged() const { return receiver_alive && queued_output > OUTPUT_BACKLOG_LIMIT; }
};
} // namespace detail

// The channel's sending end. Copies share the channel, which stays open
// while any copy exists.
class EventSender {
public:
    explicit EventSender(std::shared_ptr<detail::EventChannelState> state);
    EventSender(const EventSender& other);
    EventSender(EventSender&& other) noexcept;
    EventSender& operator=(EventSender other) noexcept;
    ~EventSender();

    // Queues the event; false when the receiving end is gone.
    bool send(SessionEvent event) const;

    // True while more output than OUTPUT_BACKLOG_LIMIT waits to be taken by
    // a receiver that is still there. Producers check it before reading more.
    bool backlogged() const;
    // Blocks while backlogged: for a producer on a thread of its own.
    void wait_for_room() const;
    // Called, on the receiving thread and outside any lock, whenever taking
    // output ends a backlog and when the receiver goes: for a producer that
    // must not block. It must be quick and safe from any thread; an empty
    // function removes it.
    void set_room_waker(std::function<void()> waker) const;

private:
    std::shared_ptr<detail::EventChannelState> state_;
};

enum class TryReceiveError { Empty, Closed };

// The receiving end, used by the GUI thread only.
class EventReceiver {
public:
    explicit EventReceiver(std::shared_ptr<detail::EventChannelState> state);
    EventReceiver(EventReceiver&&) noexcept = default;
    EventReceiver& operator=(EventReceiver&& other) noexcept;
    EventReceiver(const EventReceiver&) = delete;
    EventReceiver& operator=(const EventReceiver&) = delete;
    ~EventReceiver();

    // Never blocks. Closed only once the queue is empty and no sender is left.
    std::expected<SessionEvent, TryReceiveError> try_receive();
    // Blocks until at least `output_bytes` of output or any other event
    // wait to be taken, no sender is left, or `deadline` passes. True when
    // anything waits to be taken.
    bool wait_for_output(std::size_t output_bytes, std::chrono::steady_clock::time_point deadline);
    // Bytes of output queued and not yet taken: what the backlog limit holds.
    std::size_t queued_output() const;

private:
    void close() noexcept;
    std::shared_ptr<detail::EventChannelState> state_;
};

// What every session task and thread holds.
struct EventSink {
    EventSender sender;
    SharedRepaint repaint;

    // Queues the event, then calls the repaint callback, always (also when
    // the receiver is gone). True when the event was queued.
    bool send(SessionEvent event) const;
};

std::pair<EventSink, EventReceiver> event_channel(SharedRepaint repaint);

// What starting any session returns. Releasing it (or replacing it) drops
// the receiver first, so that events still queued go and later sends report
// false, then the handle, which ends the session.
struct Session {
    Session(EventReceiver receiver, std::unique_ptr<const SessionHandle> session_handle)
        : events(std::move(receiver)), handle(std::move(session_handle)) {}
    Session(Session&&) noexcept = default;
    Session& operator=(Session&&) noexcept = default; // members in order: events, then handle
    ~Session() { EventReceiver closing = std::move(events); }

    EventReceiver events;
    std::unique_ptr<const SessionHandle> handle;
};

// A session that ended before it started: its receiver yields `event` once
// and then reports closed; its handle drops all input.
Session ended_session(SessionEvent event, SharedRepaint repaint);

} // namespace kelp
