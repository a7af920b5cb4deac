#pragma once
// A one-shot channel: one value from one thread to another. Dropping the
// sender without sending closes the channel, which the receiver sees.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace kelp {

template <class T>
struct OneShotState {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_done = false;
    bool receiver_gone = false;
    std::function<void()> waker;
};

template <class T>
class OneShotSender {
public:
    explicit OneShotSender(std::shared_ptr<OneShotState<T>> state) : state_(std::move(state)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneShotSender(const OneShotSender&) = delete;
    OneShotSender& operator=(const OneShotSender&) = delete;
    ~OneShotSender() { close(); }

    // Returns false when the receiver is already gone. A sender sends once.
    bool send(T value) {
        if (!state_) return false;
        std::function<void()> waker;
        bool delivered = false;
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->sender_done && !state_->receiver_gone) {
                state_->value = std::move(value);
                delivered = true;
            }
            state_->sender_done = true;
            waker = std::move(state_->waker);
        }
        state_.reset();
        if (waker) waker();
        return delivered;
    }

private:
    void close() {
        if (!state_) return;
        std::function<void()> waker;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_done = true;
            waker = std::move(state_->waker);
        }
        state_.reset();
        if (waker) waker();
    }

    std::shared_ptr<OneShotState<T>> state_;
};

template <class T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<OneShotState<T>> state) : state_(std::move(state)) {}
    OneShotReceiver(OneShotReceiver&&) noexcept = default;
    OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    OneShotReceiver(const OneShotReceiver&) = delete;
    OneShotReceiver& operator=(const OneShotReceiver&) = delete;
    ~OneShotReceiver() { close(); }

    // Empty while the sender has neither sent nor gone; otherwise the sent
    // value, or an empty inner optional when the sender went without sending.
    std::optional<std::optional<T>> poll() {
        if (!state_) return std::optional<std::optional<T>>(std::in_place);
        std::lock_guard lock(state_->mutex);
        if (!state_->sender_done) return std::nullopt;
        return std::optional<std::optional<T>>(std::in_place, std::move(state_->value));
    }

    // `waker` runs once, on the sender's thread, when the value arrives or the
    // sender goes; at once on this thread when that already happened. A
    // waker taken by the sender may still be running while this receiver is
    // released: it must not reach into the receiver's owner unguarded.
    void on_ready(std::function<void()> waker) {
        if (!state_) {
            waker();
            return;
        }
        {
            std::lock_guard lock(state_->mutex);
            if (!state_->sender_done) {
                state_->waker = std::move(waker);
                return;
            }
        }
        waker();
    }

private:
    void close() {
        if (!state_) return;
        std::function<void()> waker;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_gone = true;
            waker = std::move(state_->waker); // released outside the lock
        }
        state_.reset();
    }

    std::shared_ptr<OneShotState<T>> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot_channel() {
    auto state = std::make_shared<OneShotState<T>>();
    return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

} // namespace kelp
