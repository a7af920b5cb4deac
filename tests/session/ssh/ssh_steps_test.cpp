/*
 * Checks how long two steps of a session wait and what they report: the handshake deadline, which
 * is extended while a question is open, and the probe that tells a lost session from an
 * unreachable server. Each coroutine is spawned on the runtime while the test thread blocks on its
 * future, so the time measured around the call covers the whole wait. Listeners with a full accept
 * queue stand for a server that never answers a connect.
 */
#include "session/ssh/ssh_steps.hpp"

#include "listeners.hpp"
#include "session_driver.hpp"
#include "sshd_fixture.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

namespace kelp::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// co_spawn wants results it can default-construct.
template <class T>
asio::awaitable<std::optional<T>> optional_of(asio::awaitable<T> task) {
    co_return co_await std::move(task);
}

template <class T>
T run_on(Runtime& runtime, asio::awaitable<T> task) {
    // get() blocks until the coroutine is done and rethrows what it threw. The optional is
    // therefore filled whenever it is dereferenced. Calling this from a thread that runs the
    // executor's own work could make it wait for itself.
    return *asio::co_spawn(runtime.executor(), optional_of(std::move(task)), asio::use_future).get();
}

// A void result has nothing to default-construct, so this overload spawns the task without the
// optional wrapper.
void run_on(Runtime& runtime, asio::awaitable<void> task) {
    asio::co_spawn(runtime.executor(), std::move(task), asio::use_future).get();
}

// Timers never fire early, so lower bounds are safe to check.
TEST(HandshakeDeadline, OpenQuestionExtendsByWholePeriods) {
    Runtime runtime;
    struct Row { std::optional<std::chrono::milliseconds> open_until; std::chrono::milliseconds not_before; const char* why; };
    // With a period of 1 s, a question open until 1.5 s is still open when the first period ends
    // at 1 s, so a second one runs and the deadline falls at 2 s, not at 1.5 s or 2.5 s.
    const Row rows[] = {
        {std::nullopt, 1000ms, "no question: one period"},
        {1500ms, 2000ms, "answered in the second period: its end"},
    };
    for (const Row& row : rows) {
        auto flag = std::make_shared<std::atomic<bool>>(row.open_until.has_value());
        const auto start = Clock::now();
        std::thread answer([&] {
            // The thread is started for every row, so the join below is valid even where there is
            // no question to answer.
            if (!row.open_until) return;
            std::this_thread::sleep_for(*row.open_until);
            flag->store(false);
        });
        run_on(runtime, handshake_deadline(1s, flag));
        const auto elapsed = Clock::now() - start;
        answer.join();
        EXPECT_GE(elapsed, row.not_before) << row.why;
        // The 900 ms of slack stay below one period, so a deadline that ran one period too long
        // would fail: 2.9 s is the limit where three periods take 3 s.
        EXPECT_LT(elapsed, row.not_before + 900ms) << row.why;
    }
}

TEST(ProbeReachable, ListenerMeansLostOtherwiseTheGivenText) {
    Runtime runtime;
    SilentListener listening;
    SilentListener stuck(0);
    stuck.fill_accept_queue();
    struct Row { std::uint16_t port; std::chrono::seconds timeout; SessionEnd end; const char* why; };
    const Row rows[] = {
        {listening.port(), 10s, SessionEnd::Lost{}, "server still accepts"},
        {free_port(), 10s, SessionEnd::Unreachable{"why"}, "refused: the given text, not the system's"},
        {stuck.port(), 1s, SessionEnd::Unreachable{"why"}, "no answer within the time-out"},
    };
    for (const Row& row : rows) {
        SshParams params;
        params.host = "127.0.0.1";
        params.port = row.port;
        params.connect_timeout = row.timeout;
        EXPECT_EQ(run_on(runtime, probe_reachable(params, "why")), row.end) << row.why;
    }
}

TEST(ProbeReachable, WaitsAtMostThreeSeconds) {
    EXPECT_EQ(LONGEST_PROBE, 3s);
    Runtime runtime;
    SilentListener stuck(0);
    stuck.fill_accept_queue();
    // longest: none for the limit that the program's own probes use.
    struct Row { std::chrono::seconds connect_timeout; std::optional<std::chrono::milliseconds> longest; std::chrono::milliseconds waits; const char* why; };
    // The expected wait is the smaller of the two limits: min(10 s, 500 ms), min(1 s, 3 s) and
    // min(10 s, 3 s).
    const Row rows[] = {
        {10s, 500ms, 500ms, "the probe's own limit, below the connect time-out"},
        {1s, LONGEST_PROBE, 1000ms, "the connect time-out, below the probe's own limit"},
        {10s, std::nullopt, 3000ms, "the program's own limit, below the connect time-out"},
    };
    // A busy machine can only lengthen a wait: the shortest of a few tries
    // is the one held to the limit. Timers never fire early.
    constexpr auto slack = 300ms;
    for (const Row& row : rows) {
        SshParams params;
        params.host = "127.0.0.1";
        params.port = stuck.port();
        params.connect_timeout = row.connect_timeout;
        Clock::duration shortest = Clock::duration::max();
        // Starting from the largest duration makes the first try certain, and one try under the
        // limit ends the loop. For the first row that limit is 500 + 300 = 800 ms.
        for (int attempt = 0; attempt < 3 && shortest >= row.waits + slack; ++attempt) {
            const auto start = Clock::now();
            auto probe = row.longest ? probe_reachable(params, "gone", *row.longest) : probe_reachable(params, "gone");
            EXPECT_EQ(run_on(runtime, std::move(probe)), SessionEnd(SessionEnd::Unreachable{"gone"})) << row.why;
            const auto elapsed = Clock::now() - start;
            EXPECT_GE(elapsed, row.waits) << row.why;
            shortest = std::min(shortest, elapsed);
        }
        EXPECT_LT(shortest, row.waits + slack) << row.why;
    }
}

} // namespace
} // namespace kelp::test
