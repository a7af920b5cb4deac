#include "listeners.hpp"
#include "ssh_fixture.hpp"

#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

namespace kelp::test {
namespace {

std::size_t count_entries(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

std::size_t open_fds() { return count_entries("/proc/self/fd"); }
std::size_t threads() { return count_entries("/proc/self/task"); }

// Waits for the count to come back down to `baseline`; generous, for a
// machine busy with other tests.
bool settles(std::size_t (*count)(), std::size_t baseline) {
    for (int i = 0; i < 600; ++i) {
        if (count() <= baseline) return true;
        std::this_thread::sleep_for(50ms);
    }
    return count() <= baseline;
}

enum class Stage { Connecting, HostKeyQuestion, Running };

class SshReleaseTest : public SshSessionTest {
public:
    // Starts a session and returns once it is in `stage`.
    std::unique_ptr<Driver> reach(Stage stage, std::uint16_t stuck_port) {
        SshParams p = params("sleep 60");
        switch (stage) {
        case Stage::Connecting:
            p.port = stuck_port;
            p.connect_timeout = 60s;
            break;
        case Stage::HostKeyQuestion:
            p.accept_new_host_keys = false;
            p.known_hosts.reset();
            break;
        case Stage::Running: break;
        }
        auto driver = std::make_unique<Driver>(runtime_, std::move(p));
        switch (stage) {
        case Stage::Connecting: break;
        case Stage::HostKeyQuestion: {
            auto held = std::make_shared<std::optional<OneShotSender<bool>>>();
            driver->on_prompt([held](HostKeyPrompt& prompt) { held->emplace(std::move(prompt.answer)); });
            EXPECT_TRUE(driver->wait_until([](const Recorded& r) { return r.prompts > 0 || r.end; }));
            break;
        }
        case Stage::Running: EXPECT_TRUE(driver->wait_started()); break;
        }
        return driver;
    }
};

TEST_F(SshReleaseTest, ReleasingInEveryStageStopsTheTaskAndSendsNothingMore) {
    SilentListener stuck(0);
    stuck.fill_accept_queue();
    // The runtime's reactor (its epoll, eventfd and timerfd) comes with its
    // first timer and stays.
    { const asio::steady_timer first(runtime_.context()); }
    // A first session sets up what else the runtime keeps (its resolver
    // thread), and closes every descriptor it opened.
    const std::size_t before_first = open_fds();
    reach(Stage::Running, stuck.port())->release();
    ASSERT_TRUE(settles(open_fds, before_first));
    std::this_thread::sleep_for(300ms);
    const std::size_t fd_baseline = open_fds();
    const std::size_t thread_baseline = threads();

    for (Stage stage : {Stage::Connecting, Stage::HostKeyQuestion, Stage::Running}) {
        auto driver = reach(stage, stuck.port());
        EXPECT_FALSE(driver->recorded().end) << static_cast<int>(stage);
        const auto wakeup = driver->wakeup();
        driver->release();
        std::this_thread::sleep_for(100ms);
        const auto repaints = driver->repaints();
        EXPECT_TRUE(settles(open_fds, fd_baseline)) << static_cast<int>(stage);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(driver->repaints(), repaints) << "an event after the release, stage "
                                                << static_cast<int>(stage);
    }

    // Many more, several at a time.
    constexpr int rounds = 20;
    constexpr int at_once = 10;
    for (int round = 0; round < rounds; ++round) {
        const Stage stage = static_cast<Stage>(round % 3);
        std::vector<std::unique_ptr<Driver>> drivers;
        for (int i = 0; i < at_once; ++i) drivers.push_back(reach(stage, stuck.port()));
        drivers.clear();
    }
    EXPECT_TRUE(settles(open_fds, fd_baseline));
    EXPECT_TRUE(settles(threads, thread_baseline));
}

} // namespace
} // namespace kelp::test
