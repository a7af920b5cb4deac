// A server that stops answering, or whose connection is killed, at any step
// after the key exchange ends the session with exactly one end, within the
// keepalive budget and the reachability probe.

#include "packet_proxy.hpp"
#include "ssh_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>

namespace kelp::test {
namespace {

using Clock = std::chrono::steady_clock;

enum class Step { BeforeLogin, AfterLogin, AfterChannelOpen, InputPending, Relaying };

const char* name(Step step) {
    switch (step) {
    case Step::BeforeLogin: return "before the login";
    case Step::AfterLogin: return "after the login";
    case Step::AfterChannelOpen: return "after the channel open";
    case Step::InputPending: return "with input pending";
    case Step::Relaying: return "in the relaying loop";
    }
    return "?";
}

// The client's packets after NEWKEYS: the service request, the password, the
// channel open, the pty request.
int held_packet(Step step) {
    switch (step) {
    case Step::BeforeLogin: return 2;
    case Step::AfterLogin: return 3;
    case Step::AfterChannelOpen: return 4;
    case Step::InputPending:
    case Step::Relaying: return 0;
    }
    return 0;
}

class SshStallTest : public SshSessionTest {
public:
    // Lengths in the clear let the proxy find the client's packets.
    void SetUp() override { start({{"Ciphers aes128-gcm@openssh.com"}}); }

    struct Result {
        std::optional<SessionEnd> end;
        Clock::duration after_fault{};
        std::size_t ends = 0;
        bool anything_after_end = false;
    };

    Result stall(Step step, int signal) {
        std::atomic<bool> faulted{false};
        std::atomic<Clock::rep> faulted_at{0};
        auto fault = [&] {
            sshd_->signal_connections(signal);
            faulted_at.store(Clock::now().time_since_epoch().count());
            faulted.store(true);
        };
        PacketProxy proxy(sshd_->port(), held_packet(step), fault);
        SshParams p = params("echo ready; sleep 60");
        p.port = proxy.port();
        p.connect_timeout = 3s;
        p.keepalive_interval = 1s;
        p.keepalive_max = 2;
        Driver driver(runtime_, std::move(p));
        if (held_packet(step) == 0) {
            EXPECT_TRUE(driver.wait_output("ready")) << name(step);
            if (step == Step::InputPending) driver.write(std::string(3 << 20, 'x'));
            fault();
        }
        Result result;
        result.end = driver.wait_end(30s);
        if (faulted.load()) {
            result.after_fault = Clock::now() - Clock::time_point(Clock::duration(faulted_at.load()));
        }
        // Nothing may follow the end.
        std::this_thread::sleep_for(1500ms);
        driver.wait_until([](const Recorded&) { return false; }, 10ms);
        const auto& kinds = driver.recorded().kinds;
        result.ends = static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), "ended"));
        result.anything_after_end = !kinds.empty() && kinds.back() != "ended";
        EXPECT_TRUE(faulted.load()) << name(step) << ": the fault never happened";
        // Processes stopped for this case go before the next one connects.
        sshd_->signal_connections(SIGCONT);
        sshd_->signal_connections(SIGKILL);
        return result;
    }
};

TEST_F(SshStallTest, AStoppedOrKilledServerEndsTheSessionOnceAtEveryStep) {
    // keepalive 1 s x (2 + 1) and at most 3 s for the probe, plus a margin
    // for a machine busy with other tests.
    constexpr auto bound = 6s + 1500ms;
    for (const int signal : {SIGSTOP, SIGKILL}) {
        for (const Step step :
             {Step::BeforeLogin, Step::AfterLogin, Step::AfterChannelOpen, Step::InputPending, Step::Relaying}) {
            const std::string what = std::string(name(step)) + (signal == SIGSTOP ? ", stopped" : ", killed");
            const Result result = stall(step, signal);
            ASSERT_TRUE(result.end) << what << ": no end";
            // The proxy still accepts the probe, as a stopped sshd's listener would.
            EXPECT_EQ(*result.end, SessionEnd{SessionEnd::Lost{}}) << what << ": " << describe(result.end);
            EXPECT_LT(result.after_fault, bound) << what;
            EXPECT_EQ(result.ends, 1u) << what;
            EXPECT_FALSE(result.anything_after_end) << what;
        }
    }
}

} // namespace
} // namespace kelp::test
