/*
 * Checks connections that fail before any login, and that input sent to an ended session is
 * dropped. Each case points a Driver at a loopback port with a one-second time-out and expects
 * "ended" as the only event.
 */
#include "session/ssh/ssh_session.hpp"

#include "listeners.hpp"
#include "session_driver.hpp"
#include "sshd_fixture.hpp"

#include <gtest/gtest.h>

namespace kelp::test {
namespace {

using namespace std::chrono_literals;

SshParams to_port(std::uint16_t port, std::chrono::seconds timeout) {
    SshParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.username = "nobody";
    p.password = Secret("never-sent");
    p.command = "true";
    p.connect_timeout = timeout;
    return p;
}

TEST(SshConnect, EndsAsUnreachableWithTheRightText) {
    struct Row {
        // Fills the optional when the case needs a listener. The loop owns it, so the socket stays
        // open until the session has ended.
        std::function<std::uint16_t(std::optional<SilentListener>&)> server;
        std::string text;
        const char* why;
    };
    const Row rows[] = {
        {[](auto&) { return free_port(); }, "Connection refused", "nothing listens: the system's text"},
        {[](auto& l) { return l.emplace().port(); }, "server didnt answer", "accepts but never speaks"},
        {[](auto& l) {
             l.emplace(0);
             l->fill_accept_queue();
             return l->port();
         },
         "timed out", "the connect cannot complete"},
    };
    Runtime runtime;
    for (const Row& row : rows) {
        std::optional<SilentListener> listener;
        Driver driver(runtime, to_port(row.server(listener), 1s));
        const auto end = driver.wait_end(10s);
        EXPECT_EQ(end, SessionEnd(SessionEnd::Unreachable{row.text})) << row.why << ": " << describe(end);
        EXPECT_TRUE(driver.recorded().kinds == std::vector<std::string>{"ended"}) << row.why;
    }
}

long resident_kib() {
    std::istringstream lines(read_file("/proc/self/status"));
    for (std::string line; std::getline(lines, line);) {
        // The offset 6 is the length of "VmRSS:", and atol skips the blanks after it. The value is
        // in KiB; 0 means that the line was not found.
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

TEST(SshConnect, WritesAfterTheEndAreDropped) {
    Runtime runtime;
    Driver driver(runtime, to_port(free_port(), 1s));
    ASSERT_TRUE(driver.wait_end());
    // Kept anywhere, 64 MiB of input would show in the process's memory.
    const std::string mebibyte(1 << 20, 'i');
    // Measured after the 1 MiB string exists, so the string itself does not count as growth.
    const long before = resident_kib();
    for (int i = 0; i < 64; ++i) {
        driver.write(mebibyte);
        driver.handle().resize(10, 10);
    }
    // The limit is 16 MiB, a quarter of what was written, which leaves room for ordinary allocator
    // noise.
    EXPECT_LT(resident_kib() - before, 16 * 1024) << "KiB kept";
    // Nor does anything answer them.
    driver.wait_until([](const Recorded&) { return false; }, 300ms);
    EXPECT_EQ(driver.recorded().kinds, std::vector<std::string>{"ended"});
}

} // namespace
} // namespace kelp::test
