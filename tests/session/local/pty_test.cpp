#include "session/local/local_session.hpp"
#include "session/local/pty.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace kelp {
namespace {

using namespace std::chrono_literals;

bool close_on_exec(const UniqueFd& fd) { return (::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC) != 0; }

ChildCommand command(std::vector<std::string> args) {
    ChildCommand cmd;
    cmd.program = "/bin/sh";
    cmd.args = std::move(args);
    cmd.env = {"PATH=/usr/bin:/bin"};
    cmd.working_dir = "/";
    return cmd;
}

bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(Pty, OpensAPairOfTheGivenSizeClosedOnExec) {
    auto pty = open_pty(132, 43);
    ASSERT_TRUE(pty.has_value()) << pty.error();
    winsize size{};
    ASSERT_EQ(::ioctl(pty->slave.get(), TIOCGWINSZ, &size), 0);
    EXPECT_EQ(size.ws_col, 132);
    EXPECT_EQ(size.ws_row, 43);
    EXPECT_TRUE(close_on_exec(pty->master));
    EXPECT_TRUE(close_on_exec(pty->slave));
    auto copy = duplicate_master(pty->master);
    ASSERT_TRUE(copy.has_value());
    EXPECT_TRUE(close_on_exec(*copy));

    PtyMaster master(std::move(pty->master));
    EXPECT_TRUE(master.resize(40, 10));
    ASSERT_EQ(::ioctl(pty->slave.get(), TIOCGWINSZ, &size), 0);
    EXPECT_EQ(size.ws_col, 40);
    EXPECT_EQ(size.ws_row, 10);
}

TEST(Pty, TheProgramInheritsOnlyItsTerminal) {
    // A descriptor some library opened without close-on-exec.
    int leaky[2];
    ASSERT_EQ(::pipe(leaky), 0);
    UniqueFd leak_read(leaky[0]), leak_write(leaky[1]);
    const std::string script = "for fd in " + std::to_string(leaky[0]) + " " + std::to_string(leaky[1]) +
                               "; do [ -e /proc/$$/fd/$fd ] && printf 'open:%s ' $fd; done; printf done";
    Session session = spawn_local_session(LocalProgram{"/bin/sh", {"-c", script}, "xterm", 80, 24}, nullptr);
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto event = session.events.try_receive();
        if (!event && event.error() == TryReceiveError::Closed) break;
        if (!event) {
            std::this_thread::sleep_for(2ms);
            continue;
        }
        if (auto* bytes = event->get_if<SessionEvent::Output>()) output.append(bytes->bytes.begin(), bytes->bytes.end());
    }
    EXPECT_EQ(output, "done");
}

TEST(Pty, AChildReleasedUnwaitedIsHungUpAndReaped) {
    auto pty = open_pty(80, 24);
    ASSERT_TRUE(pty.has_value());
    auto child = spawn_child(command({"-c", "sleep 30"}), pty->slave.get());
    ASSERT_TRUE(child.has_value()) << child.error();
    const pid_t pid = child->pid();
    { ChildProcess released = std::move(*child); }
    EXPECT_TRUE(gone(pid));
}

TEST(Pty, AChildIgnoringTheHangUpIsKilled) {
    auto pty = open_pty(80, 24);
    ASSERT_TRUE(pty.has_value());
    auto child = spawn_child(command({"-c", "trap '' HUP; exec sleep 30"}), pty->slave.get());
    ASSERT_TRUE(child.has_value()) << child.error();
    const pid_t pid = child->pid();
    std::this_thread::sleep_for(100ms); // let the trap be set
    child->kill();
    EXPECT_TRUE(gone(pid));
}

TEST(Pty, TheKillerLeavesAReapedChildAlone) {
    auto pty = open_pty(80, 24);
    ASSERT_TRUE(pty.has_value());
    auto child = spawn_child(command({"-c", "exit 3"}), pty->slave.get());
    ASSERT_TRUE(child.has_value());
    child->wait();
    // Reaped, its pid may name another process by now: a second child
    // stands in for that one, under the first one's reaped state.
    auto stranger = spawn_child(command({"-c", "exec sleep 30"}), pty->slave.get());
    ASSERT_TRUE(stranger.has_value());
    const auto reaped = std::make_shared<ChildState>();
    reaped->pid = stranger->pid();
    reaped->reaped = true;
    ChildKiller(reaped).hang_up();
    bool hung_up = false;
    for (int check = 0; check < 20 && !hung_up; ++check) {
        std::this_thread::sleep_for(50ms);
        hung_up = ::waitpid(stranger->pid(), nullptr, WNOHANG) != 0;
    }
    EXPECT_FALSE(hung_up) << "the hang-up reached whoever has the pid now";
}

TEST(Pty, StartFailuresAreReported) {
    auto pty = open_pty(80, 24);
    ASSERT_TRUE(pty.has_value());
    ChildCommand missing = command({});
    missing.program = "/nonexistent/program";
    auto child = spawn_child(missing, pty->slave.get());
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), std::string("cant start /nonexistent/program: ") + std::strerror(ENOENT));
}

} // namespace
} // namespace kelp
