#include "session/local/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace kelp {
namespace {

std::string error_text(int error) { return std::system_category().message(error); }

// What the child reports through its close-on-exec pipe when it cannot
// become the program; nothing arrives when exec succeeded.
enum class ChildStage : int { Terminal, WorkingDir, Exec };
struct ChildFailure {
    ChildStage stage;
    int error;
};

[[noreturn]] void child_fail(int report_fd, ChildStage stage) {
    const ChildFailure failure{stage, errno};
    // Nothing more can be done about a failed report.
    [[maybe_unused]] const ssize_t written = ::write(report_fd, &failure, sizeof failure);
    ::_exit(127);
}

// What the child needs, all prepared by the parent.
struct ChildStart {
    int slave_fd;
    int report_fd;
    int fd_limit;
    const char* working_dir;
    char* const* argv;
    char* const* envp;
};

// Runs in the child between vfork and exec: async-signal-safe calls only, on
// data prepared by the parent, and nothing written to the memory it shares
// with the parent beyond its own stack.
[[noreturn]] void child_main(const ChildStart& start) {
    const int report_fd = start.report_fd;
    // Handlers and a blocked mask would otherwise survive into the program
    // (an ignored SIGPIPE, a mask set by a runtime thread).
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (::setsid() < 0) child_fail(report_fd, ChildStage::Terminal);
    // Keep the slave clear of 0..2 so that dup2 below never targets itself.
    int slave = start.slave_fd;
    if (slave <= STDERR_FILENO) slave = ::fcntl(start.slave_fd, F_DUPFD, STDERR_FILENO + 1);
    if (slave < 0) child_fail(report_fd, ChildStage::Terminal);
    if (::ioctl(slave, TIOCSCTTY, 0) < 0) child_fail(report_fd, ChildStage::Terminal);
    for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
        if (::dup2(slave, target) < 0) child_fail(report_fd, ChildStage::Terminal);
    }
    ::close(slave);
    // Descriptors opened by libraries without close-on-exec must not reach
    // the program either; the report pipe closes with exec as well.
    if (::close_range(STDERR_FILENO + 1, UINT_MAX, CLOSE_RANGE_CLOEXEC) < 0) {
        // Kernels before 5.11 lack the flag: mark them one by one.
        for (int fd = STDERR_FILENO + 1; fd < start.fd_limit; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (::chdir(start.working_dir) < 0) child_fail(report_fd, ChildStage::WorkingDir);
    ::execve(start.argv[0], start.argv, start.envp);
    child_fail(report_fd, ChildStage::Exec);
}

// Starts the child: its pid, or -1 with errno set. The child shares this
// process's memory until it has become the program, so no copy of the page
// tables (megabytes once the GL driver is loaded) is made for a process
// that replaces itself at once. Signals stay blocked until the child has set
// every handler back to its default: no handler of this process runs in it.
pid_t start_child(const ChildStart& start) {
    sigset_t all;
    sigset_t kept;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &kept);
    const pid_t pid = ::vfork();
    if (pid == 0) child_main(start);
    const int error = errno;
    ::pthread_sigmask(SIG_SETMASK, &kept, nullptr);
    errno = error;
    return pid;
}

// How far the child looks for inherited descriptors when it cannot mark them
// all in one call.
int descriptor_limit() {
    rlimit limit{};
    constexpr rlim_t most = 1 << 16;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return static_cast<int>(most);
    return static_cast<int>(std::min(limit.rlim_cur, most));
}

std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (auto& text : texts) out.push_back(text.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

std::expected<PtyPair, std::string> open_pty(std::uint16_t cols, std::uint16_t rows) {
    auto failed = [] { return std::unexpected("failed to openpty: " + error_text(errno)); };
    UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master) return failed();
    if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return failed();
    char name[128];
    if (::ptsname_r(master.get(), name, sizeof name) != 0) return failed();
    UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) return failed();
    const winsize size{rows, cols, 0, 0};
    if (::ioctl(master.get(), TIOCSWINSZ, &size) != 0) return failed();
    return PtyPair{std::move(master), std::move(slave)};
}

std::expected<UniqueFd, std::string> duplicate_master(const UniqueFd& master) {
    UniqueFd copy(::fcntl(master.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) return std::unexpected("cant duplicate the pseudo-terminal: " + error_text(errno));
    return copy;
}

void ChildKiller::hang_up() const {
    std::lock_guard lock(state_->mutex);
    if (!state_->reaped) ::kill(state_->pid, SIGHUP);
}

ChildProcess::ChildProcess(pid_t pid) : state_(std::make_shared<ChildState>()) { state_->pid = pid; }

ChildProcess::~ChildProcess() {
    if (!state_) return; // moved from
    bool reaped = false;
    {
        std::lock_guard lock(state_->mutex);
        reaped = state_->reaped;
    }
    if (!reaped) kill();
}

pid_t ChildProcess::pid() const noexcept { return state_->pid; }

bool ChildProcess::try_reap() {
    std::lock_guard lock(state_->mutex);
    if (state_->reaped) return true;
    const pid_t result = ::waitpid(state_->pid, nullptr, WNOHANG);
    // ECHILD: someone reaped it already (SIGCHLD ignored); it is gone either way.
    if (result == state_->pid || (result < 0 && errno == ECHILD)) state_->reaped = true;
    return state_->reaped;
}

void ChildProcess::wait() {
    // Wait without reaping first: while the child is a zombie its pid stays
    // ours, so a concurrent hang-up cannot hit a stranger. Reaping then
    // happens under the lock the killer takes.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(state_->mutex);
    if (state_->reaped) return;
    while (::waitpid(state_->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    state_->reaped = true;
}

void ChildProcess::kill() {
    killer().hang_up();
    for (int check = 0; check < 5; ++check) {
        if (try_reap()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->reaped) ::kill(state_->pid, SIGKILL);
    }
    wait();
}

std::expected<ChildProcess, std::string> spawn_child(const ChildCommand& command, int slave_fd) {
    std::vector<std::string> argv_texts;
    argv_texts.reserve(command.args.size() + 1);
    argv_texts.push_back(command.program);
    argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
    std::vector<std::string> env_texts = command.env;
    const std::vector<char*> argv = c_strings(argv_texts);
    const std::vector<char*> envp = c_strings(env_texts);
    const int fd_limit = descriptor_limit();

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected("cant start " + command.program + ": " + error_text(errno));
    UniqueFd report_read(report[0]);
    UniqueFd report_write(report[1]);
    // Started without standard streams, the pipe may sit where the child
    // puts its terminal.
    if (report_write.get() <= STDERR_FILENO) {
        report_write = UniqueFd(::fcntl(report_write.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
        if (!report_write) return std::unexpected("cant start " + command.program + ": " + error_text(errno));
    }

    const pid_t pid = start_child({.slave_fd = slave_fd,
                                   .report_fd = report_write.get(),
                                   .fd_limit = fd_limit,
                                   .working_dir = command.working_dir.c_str(),
                                   .argv = argv.data(),
                                   .envp = envp.data()});
    if (pid < 0) return std::unexpected("cant start " + command.program + ": " + error_text(errno));

    report_write.reset();
    ChildProcess child(pid);
    ChildFailure failure{};
    ssize_t got = 0;
    do {
        got = ::read(report_read.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof failure)) return child; // exec closed the pipe

    child.wait();
    switch (failure.stage) {
    case ChildStage::Terminal:
        return std::unexpected("cant attach " + command.program + " to its terminal: " + error_text(failure.error));
    case ChildStage::WorkingDir:
        return std::unexpected("cant change to " + command.working_dir + ": " + error_text(failure.error));
    case ChildStage::Exec:
        return std::unexpected("cant start " + command.program + ": " + error_text(failure.error));
    }
    return std::unexpected("cant start " + command.program);
}

PtyWriter::~PtyWriter() {
    termios settings{};
    if (::tcgetattr(fd_.get(), &settings) != 0) return;
    const cc_t eof = settings.c_cc[VEOF];
    if (eof == _POSIX_VDISABLE) return;
    // Non-blocking: the releasing thread never waits on a program that
    // stopped reading.
    const char ending[2] = {'\n', static_cast<char>(eof)};
    [[maybe_unused]] const ssize_t written = ::write(fd_.get(), ending, sizeof ending);
}

bool PtyWriter::write_all(std::span<const std::uint8_t> bytes) const {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EAGAIN) return false;
        // Waiting here rather than in the write: a write asleep on a full
        // terminal is not woken when the last holder of its other side
        // closes it, and would wait for good; poll sees that hang-up.
        pollfd waiting{fd_.get(), POLLOUT, 0};
        if (::poll(&waiting, 1, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if ((waiting.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
    }
    return true;
}

bool PtyMaster::resize(std::uint16_t cols, std::uint16_t rows) const {
    const winsize size{rows, cols, 0, 0};
    return ::ioctl(fd_.get(), TIOCSWINSZ, &size) == 0;
}

} // namespace kelp
