#include "session/ssh/ssh_session.hpp"

#include "session_driver.hpp"
#include "sshd_fixture.hpp"

#include <gtest/gtest.h>

namespace kelp::test {
namespace {

using namespace std::chrono_literals;

// One sshd with one user per test.
class SshSessionTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }
    void start(SshdOptions options) {
        sshd_.reset();
        sshd_ = std::make_unique<Sshd>(dir_, user_, std::move(options));
    }
    SshParams params(std::optional<std::string> command) const {
        SshParams p;
        p.host = "127.0.0.1";
        p.port = sshd_->port();
        p.username = user_.name();
        p.password = Secret(user_.password());
        p.term = "xterm-kelp";
        p.command = std::move(command);
        p.known_hosts = dir_.path() / "data" / "known_hosts";
        p.accept_new_host_keys = true;
        p.connect_timeout = 5s;
        p.cols = 91;
        p.rows = 27;
        return p;
    }

    TempDir dir_;
    TestUser user_{dir_.path() / "home", "pw-Kelp.7"};
    std::unique_ptr<Sshd> sshd_;
    Runtime runtime_;
};

TEST_F(SshSessionTest, CommandOutputAndErrorArriveAfterStartedAndExitZeroEnds) {
    Driver driver(runtime_, params("echo out-$TERM; echo err-1 >&2; stty size; exit 0"));
    const auto end = driver.wait_end();
    ASSERT_TRUE(end) << driver.recorded().output;
    EXPECT_EQ(*end, SessionEnd(SessionEnd::Exited{})) << describe(end) << driver.recorded().output;
    const auto& kinds = driver.recorded().kinds;
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), "started");
    EXPECT_NE(driver.recorded().output.find("out-xterm-kelp"), std::string::npos);
    EXPECT_NE(driver.recorded().output.find("err-1"), std::string::npos);
    EXPECT_NE(driver.recorded().output.find("27 91"), std::string::npos) << driver.recorded().output;
}

} // namespace
} // namespace kelp::test
