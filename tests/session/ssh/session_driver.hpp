/*
 * A Driver starts one session on the Runtime's executor and hands it a repaint callback that bumps
 * a counter and wakes whoever waits. The wait methods then take the queued events on the calling
 * thread, add them to one record and test their condition against it. Only that thread touches the
 * record, so it has no lock; the counter, shared with the workers, has one. Events are taken only
 * during a wait, and the Runtime must outlive its Drivers.
 */
#pragma once
// Runs SSH sessions on a two-thread runtime, as the application does, and
// collects their events for the tests.

#include "session/ssh/ssh_session.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kelp {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of
// SessionEnd. Failed comparisons then print the described end instead of raw bytes.
inline void PrintTo(const SessionEnd& end, std::ostream* out) { *out << describe_session_end(end); }
} // namespace kelp

namespace kelp::test {

class Runtime {
public:
    // Without the guard run() would return as soon as no work is queued, and both threads would be
    // gone before the first session starts.
    Runtime() : guard_(asio::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime() {
        guard_.reset();
        // Stopping drops handlers that have not run yet instead of waiting for them; the joins
        // wait only for those already running.
        io_.stop();
        for (auto& thread : threads_) thread.join();
    }
    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::io_context& context() { return io_; }

private:
    // Declared first because guard_ is built from it and the threads run it.
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

// A repaint callback that wakes a waiting test.
struct Wakeup {
    std::mutex mutex;
    std::condition_variable ready;
    // A count rather than a flag, so that a waiter can tell a new call from one it has already
    // seen.
    std::uint64_t calls = 0;
};

struct Recorded {
    std::string output;                // all Output bytes in order
    std::vector<std::string> kinds;    // "started", "output", "prompt", "ended" in arrival order
    std::optional<SessionEnd> end;
    int prompts = 0;
};

class Driver {
public:
    using PromptAnswer = std::function<void(HostKeyPrompt&)>;

    Driver(Runtime& runtime, SshParams params)
        : wakeup_(std::make_shared<Wakeup>()),
          session_(spawn_ssh_session(runtime.executor(), std::move(params), repaint())) {}

    // Defaults to trusting the key.
    void on_prompt(PromptAnswer answer) { answer_ = std::move(answer); }

    // Drains events until `done` holds or the time runs out; true if it held.
    bool wait_until(const std::function<bool(const Recorded&)>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Draining comes before the time check, so events already queued count even when the
            // limit is zero.
            drain();
            if (done(recorded_)) return true;
            std::unique_lock lock(wakeup_->mutex);
            if (std::chrono::steady_clock::now() >= until) return false;
            const auto seen = wakeup_->calls;
            // A repaint that comes after drain() but before the count is read is already included
            // in `seen` and wakes nobody. The 50 ms cap makes the loop drain again anyway, so such
            // an event is late by that much at most.
            wakeup_->ready.wait_until(lock, std::min(until, std::chrono::steady_clock::now() +
                                                                 std::chrono::milliseconds(50)),
                                      [&] { return wakeup_->calls != seen; });
        }
    }
    // Searches all output so far, so a text split over several events is found, and one that came
    // earlier is found at once. The end of the session also stops the wait, hence the second
    // search.
    bool wait_output(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return wait_until([&](const Recorded& r) { return r.output.find(text) != std::string::npos || r.end; },
                          limit) &&
               recorded_.output.find(text) != std::string::npos;
    }
    std::optional<SessionEnd> wait_end(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        wait_until([](const Recorded& r) { return r.end.has_value(); }, limit);
        return recorded_.end;
    }
    // Also stops at the end of the session, so a failed login returns false without using up the
    // limit.
    bool wait_started(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return wait_until([this](const Recorded& r) { return has("started") || r.end; }, limit) &&
               has("started");
    }

    const Recorded& recorded() const { return recorded_; }
    bool has(const std::string& kind) const {
        return std::find(recorded_.kinds.begin(), recorded_.kinds.end(), kind) != recorded_.kinds.end();
    }
    const SessionHandle& handle() const { return *session_->handle; }
    void write(const std::string& text) const {
        handle().write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
    // Output bytes the session has queued and this driver has not taken yet.
    std::size_t queued_output() const { return session_ ? session_->events.queued_output() : 0; }
    // Releases the session as the application does: receiver first, then handle.
    void release() { session_.reset(); }
    std::uint64_t repaints() const {
        std::lock_guard lock(wakeup_->mutex);
        return wakeup_->calls;
    }
    std::shared_ptr<Wakeup> wakeup() const { return wakeup_; }

private:
    SharedRepaint repaint() {
        // Captures the shared Wakeup and not the Driver, because a worker may still call this
        // after the Driver is gone.
        return std::make_shared<const RepaintCallback>([w = wakeup_] {
            {
                std::lock_guard lock(w->mutex);
                ++w->calls;
            }
            w->ready.notify_all();
        });
    }

    void drain() {
        // After release() nothing more is received, but what was recorded before stays readable.
        if (!session_) return;
        for (;;) {
            auto event = session_->events.try_receive();
            if (!event) return;
            if (auto* output = event->get_if<SessionEvent::Output>()) {
                recorded_.kinds.push_back("output");
                recorded_.output.append(output->bytes.begin(), output->bytes.end());
            } else if (event->is<SessionEvent::Started>()) {
                recorded_.kinds.push_back("started");
            } else if (auto* prompt = event->get_if<HostKeyPrompt>()) {
                recorded_.kinds.push_back("prompt");
                ++recorded_.prompts;
                last_fingerprint_ = prompt->fingerprint;
                // Runs on the waiting thread with no lock held. The callback may move the answer
                // sender out of the prompt to reply later.
                if (answer_) answer_(*prompt);
                else prompt->answer.send(true);
            } else if (auto* ended = event->get_if<SessionEvent::Ended>()) {
                recorded_.kinds.push_back("ended");
                recorded_.end = ended->end;
            }
        }
    }

public:
    std::string last_fingerprint_;

private:
    // Must stay above session_: the session's initialiser calls repaint(), which copies this
    // pointer.
    std::shared_ptr<Wakeup> wakeup_;
    std::optional<Session> session_;
    Recorded recorded_;
    PromptAnswer answer_;
};

inline std::string describe(const std::optional<SessionEnd>& end) {
    return end ? describe_session_end(*end) : std::string("no end");
}

} // namespace kelp::test
