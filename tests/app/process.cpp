/*
 * Starts programs for the tests in two ways. run_program spawns one, collects both output streams
 * through pipes until they close, reaps it and returns everything at once. Child forks one that
 * keeps running beside the test; wait_for or stop reaps it later and records the status, which
 * keeps it from being waited for or signalled again. Both ways share the building of arguments and
 * environment and the decoding of the wait status.
 */
#include "process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kelp::testing_support {
namespace {

// Splits at the first equals sign, so A=b=c keeps "b=c" as its value; entries without one are
// dropped. The map lets a change replace an inherited value instead of adding a second entry.
std::vector<std::string> environment_with(const Environment& changes) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value.empty()) {
            merged.erase(name);
        } else {
            merged[name] = value;
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
    return out;
}

// The pointers borrow from `strings`, which must outlive them and stay unchanged; the closing null
// ends the list, as exec requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// A program killed by SIGTERM, signal 15, gives 143, as a shell reports it.
int decode(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return -1;
}

// Gives -1 when the program cannot be started; run_program then skips the wait and its status
// stays -1.
pid_t spawn(const std::string& path, const std::vector<std::string>& args, const Environment& changes,
            posix_spawn_file_actions_t* actions) {
    std::vector<std::string> argv_strings{path};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = environment_with(changes);
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), actions, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

} // namespace

Finished run_program(const std::string& path, const std::vector<std::string>& args, const Environment& changes) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original pipe ends out of the program; the copies made by dup2 below
    // lose the flag and stay open.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const pid_t pid = spawn(path, args, changes, &actions);
    // The parent's write ends must be closed before the reading starts: while it held them, the
    // pipes would never report their end and the loop below would not finish.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);

    Finished finished;
    // Both pipes are read in turn as data comes. Reading one to its end first could hang, with the
    // program blocked on the other, full pipe.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&finished.out, &finished.err};
    int open_count = 2;
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll skips negative descriptors, so the finished stream drops out while the
                // other is still read.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    if (pid > 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        finished.status = decode(status);
    }
    return finished;
}

Child::Child(const std::string& path, const std::vector<std::string>& args, const Environment& changes,
             const std::string& stderr_file, int pass_fd, int as_fd) {
    // Everything that allocates is done before the fork, since the child may not safely allocate
    // when the test has other threads.
    std::vector<std::string> argv_strings{path};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = environment_with(changes);
    auto argv = pointers(argv_strings);
    auto envp = pointers(env_strings);
    const int err_fd = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls from here on. The child dies with the
        // test, also when the test aborts without running destructors.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (err_fd >= 0) ::dup2(err_fd, STDERR_FILENO);
        if (null_fd >= 0) ::dup2(null_fd, STDIN_FILENO);
        // The copy made by dup2 does not carry close-on-exec, so it survives into the program.
        if (pass_fd >= 0) ::dup2(pass_fd, as_fd);
        ::execve(path.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (err_fd >= 0) ::close(err_fd);
    if (null_fd >= 0) ::close(null_fd);
}

Child::~Child() { stop(); }

// Does nothing when no child was started or its status is known, so calling it before the
// destructor is fine, and a process number that may have been reused gets no signal. SIGTERM is
// given three seconds; after SIGKILL the wait has no limit.
void Child::stop() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGTERM);
    if (wait_for(std::chrono::seconds(3))) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = decode(status);
}

// Polls every 20 ms and looks before it checks the time, so a limit of zero still notices a child
// that has already ended. A status once recorded is returned at once.
std::optional<int> Child::wait_for(std::chrono::milliseconds limit) {
    if (status_ || pid_ <= 0) return status_;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = decode(status);
            return status_;
        }
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace kelp::testing_support
