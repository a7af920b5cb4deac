#pragma once
// A test with its own sshd and user, and a runtime to run sessions on.

#include "session_driver.hpp"
#include "sshd_fixture.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace kelp::test {

using namespace std::chrono_literals;

// One sshd with one user per test.
class SshSessionTest : public ::testing::Test {
public:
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

} // namespace kelp::test
