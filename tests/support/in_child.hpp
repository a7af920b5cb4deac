#pragma once
// Work that might never return (a loop that a fault makes endless), done in
// a child process with a deadline: the test fails at the deadline instead
// of hanging the suite, and the child is killed rather than left spinning.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace kelp::testing_support {

// The text that `work` returned in the child, or none when the child did
// not finish it within `deadline` (or died on the way).
inline std::optional<std::string> in_child(std::chrono::milliseconds deadline,
                                           const std::function<std::string()>& work) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        const std::string text = work();
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t n = ::write(pipe_ends[1], text.data() + sent, text.size() - sent);
            if (n <= 0) ::_exit(1);
            sent += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string text;
    bool ended = false;
    const auto give_up = std::chrono::steady_clock::now() + deadline;
    while (child > 0 && !ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd readable{pipe_ends[0], POLLIN, 0};
        if (::poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        char piece[4096];
        const ssize_t n = ::read(pipe_ends[0], piece, sizeof piece);
        if (n > 0) text.append(piece, static_cast<std::size_t>(n));
        ended = n == 0;
    }
    ::close(pipe_ends[0]);
    if (child <= 0) return std::nullopt;
    if (!ended) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

} // namespace kelp::testing_support
