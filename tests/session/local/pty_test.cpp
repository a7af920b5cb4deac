#include "session/local/local_session.hpp"
#include "session/local/pty.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

// What a process run as the first of a pid namespace of its own reports
// through its exit status.
enum Outcome : int { Spared = 0, HungUp = 1, NoNamespace = 2, SetUpFailed = 3 };

// Runs `scenario` as the first process of a new pid namespace, in a child of
// this process, and returns its outcome. Nothing else forks in there, so the
// scenario decides which pid the next process gets. Making the namespace
// takes CAP_SYS_ADMIN, which root has; without it, a user namespace of its
// own gives it where the system allows those.
int run_in_own_pid_namespace(Outcome (*scenario)()) {
    const pid_t outer = ::fork();
    if (outer < 0) return SetUpFailed;
    if (outer == 0) {
        if (::unshare(CLONE_NEWPID) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) {
            std::fprintf(stderr, "unshare: %s\n", std::strerror(errno));
            ::_exit(NoNamespace);
        }
        const pid_t first = ::fork(); // pid 1 in there
        if (first < 0) ::_exit(SetUpFailed);
        if (first == 0) ::_exit(scenario());
        int status = 0;
        while (::waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : SetUpFailed);
    }
    int status = 0;
    while (::waitpid(outer, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : SetUpFailed;
}

Outcome set_up_failed(const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
    return SetUpFailed;
}

// A child is waited for, its pid goes to a stranger, then the child's killer
// is used, as the handle of a session whose program ended does on release.
Outcome hang_up_after_the_pid_went_to_a_stranger() {
    auto pty = open_pty(80, 24);
    if (!pty) return set_up_failed("open_pty");
    auto child = spawn_child(command({"-c", "exit 3"}), pty->slave.get());
    if (!child) return set_up_failed("spawn_child");
    const pid_t pid = child->pid();
    const ChildKiller killer = child->killer();
    child->wait();

    // The next process gets the same pid: in a busy system that takes a
    // wrap of the pid space, here one write.
    const std::string before = std::to_string(pid - 1);
    const UniqueFd last_pid(::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC));
    if (!last_pid || ::write(last_pid.get(), before.data(), before.size()) < 0) return set_up_failed("ns_last_pid");
    // The stranger keeps a hang-up pending instead of dying of it, and
    // looks only once told that the killer is done.
    sigset_t hup;
    ::sigemptyset(&hup);
    ::sigaddset(&hup, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &hup, nullptr);
    int told[2];
    if (::pipe(told) != 0) return set_up_failed("pipe");
    const pid_t stranger = ::fork();
    if (stranger == 0) {
        ::close(told[1]);
        char done = 0;
        while (::read(told[0], &done, 1) < 0 && errno == EINTR) {
        }
        sigset_t pending;
        ::sigpending(&pending);
        ::_exit(::sigismember(&pending, SIGHUP) ? HungUp : Spared);
    }
    if (stranger != pid) {
        std::fprintf(stderr, "the stranger got pid %d, not %d\n", stranger, pid);
        return SetUpFailed;
    }

    killer.hang_up();
    [[maybe_unused]] const ssize_t written = ::write(told[1], "!", 1);
    int status = 0;
    while (::waitpid(stranger, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? static_cast<Outcome>(WEXITSTATUS(status)) : SetUpFailed;
}

TEST(Pty, TheKillerLeavesAReapedChildAlone) {
    const int outcome = run_in_own_pid_namespace(hang_up_after_the_pid_went_to_a_stranger);
    if (outcome == NoNamespace) GTEST_SKIP() << "no pid namespace can be made here";
    ASSERT_NE(outcome, SetUpFailed) << "see the scenario's message above";
    EXPECT_EQ(outcome, Spared) << "the hang-up reached whoever has the pid now";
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
