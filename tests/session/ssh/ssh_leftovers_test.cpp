// What ended sessions leave behind (nothing), and servers or files that would
// otherwise hold a session for ever: a flood of keyboard-interactive
// prompts, a FIFO in place of known_hosts.

#include "scripted_server.hpp"
#include "ssh_fixture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kelp::test {
namespace {

std::size_t entries(const fs::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

// Child processes of every thread of this process (sshd is one).
std::string children() {
    std::string all;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) all += read_file(task.path() / "children");
    return all;
}

// The lines of `ss` for TCP sockets of this process to or from `port`, in any
// state; a line saying so when `ss` cannot run.
std::vector<std::string> sockets_to(std::uint16_t port) {
    FILE* pipe = ::popen("ss -tanpH", "r");
    if (pipe == nullptr) return {"cant run ss"};
    std::vector<std::string> found;
    const std::string owner = "pid=" + std::to_string(::getpid()) + ",";
    const std::string peer = ":" + std::to_string(port) + " ";
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const std::string text(line);
        if (text.find(owner) != std::string::npos && text.find(peer) != std::string::npos) found.push_back(text);
    }
    if (::pclose(pipe) != 0) found.push_back("ss failed");
    return found;
}

struct Snapshot {
    std::size_t fds = 0;
    std::size_t threads = 0;
    static Snapshot now() { return {entries("/proc/self/fd"), entries("/proc/self/task")}; }
};

// Generous, for a machine busy with other tests: closing is not instant.
bool settles_to(const Snapshot& baseline) {
    for (int i = 0; i < 200; ++i) {
        const Snapshot now = Snapshot::now();
        if (now.fds <= baseline.fds && now.threads <= baseline.threads) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

TEST_F(SshSessionTest, SessionsEndedByTheProgramsExitLeaveNothingBehind) {
    // A first session sets up what the runtime keeps (its resolver thread).
    {
        Driver first(runtime_, params("true"));
        ASSERT_EQ(first.wait_end(), SessionEnd{SessionEnd::Exited{}});
    }
    std::this_thread::sleep_for(200ms);
    const Snapshot baseline = Snapshot::now();
    const std::string children_before = children();

    constexpr int sessions = 200;
    constexpr int at_once = 20;
    int exited = 0;
    for (int round = 0; round < sessions / at_once; ++round) {
        std::vector<std::unique_ptr<Driver>> drivers;
        for (int i = 0; i < at_once; ++i) drivers.push_back(std::make_unique<Driver>(runtime_, params("true")));
        for (auto& driver : drivers) {
            const auto end = driver->wait_end(60s);
            exited += end == SessionEnd{SessionEnd::Exited{}};
        }
    }
    EXPECT_EQ(exited, sessions);
    EXPECT_TRUE(settles_to(baseline)) << "fds " << Snapshot::now().fds << " (were " << baseline.fds << "), threads "
                                      << Snapshot::now().threads << " (were " << baseline.threads << ")";
    const auto sockets = sockets_to(sshd_->port());
    EXPECT_TRUE(sockets.empty()) << sockets.size() << " sockets left, the first: " << sockets.front();
    EXPECT_EQ(children(), children_before);
}

TEST_F(SshSessionTest, AFifoAtKnownHostsEndsTheSessionAndHoldsNoWorker) {
    const fs::path fifo = dir_.path() / "data" / "known_hosts";
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    auto runtime = std::make_unique<Runtime>();
    {
        Driver driver(*runtime, params("true"));
        const auto end = driver.wait_end(20s);
        EXPECT_EQ(end, SessionEnd{SessionEnd::Failed{"cant read " + fifo.string() + ": not a regular file"}})
            << describe(end);
    }
    // What Exit waits for: the runtime's workers.
    runtime.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "within the connect time-out";
}

class SshPromptFloodTest : public ::testing::Test {
public:
    TempDir dir_;
    Runtime runtime_;
};

TEST_F(SshPromptFloodTest, TooManyKeyboardPromptsEndTheSessionOnce) {
    ScriptedServer server(dir_.path(), Script::TooManyPrompts);
    Driver driver(runtime_, scripted_params(dir_.path(), server.port()));
    const auto end = driver.wait_end(20s);
    ASSERT_TRUE(end) << "the login waits for ever";
    // The library's own error, after a probe that finds nobody listening.
    const auto* unreachable = end->get_if<SessionEnd::Unreachable>();
    ASSERT_NE(unreachable, nullptr) << describe(end);
    EXPECT_NE(unreachable->text.find("prompts"), std::string::npos) << unreachable->text;
    std::this_thread::sleep_for(500ms);
    driver.wait_until([](const Recorded&) { return false; }, 10ms);
    EXPECT_EQ(driver.recorded().kinds, std::vector<std::string>{"ended"});
}

} // namespace
} // namespace kelp::test
