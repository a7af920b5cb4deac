#pragma once
// A private X server (Xvfb) for one test or benchmark, on a display number it
// picks itself.
//
// Display numbers are one namespace for the whole machine, and tests start
// servers side by side. A starting server tries every number below the one
// it takes, and a server that resets re-creates its listeners; either can
// race another start and leave a number answering for a different server
// than the one that announced it (a test then sees an empty screen while its
// window lives elsewhere). So starts take turns under a lock shared by all
// our processes, and the servers never reset.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace kelp::testing_support {

class XServer {
public:
    explicit XServer(const std::string& screen = "1280x800x24") {
        const int lock = ::open("/tmp/kelpdrift-xvfb-start.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock >= 0) ::flock(lock, LOCK_EX);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            pid_ = ::fork();
            if (pid_ == 0) {
                // Dies with its owner, also when the owner itself dies.
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                ::fcntl(fds[1], F_SETFD, 0); // the announcement's end stays open across exec
                const int devnull = ::open("/dev/null", O_RDWR);
                ::dup2(devnull, STDIN_FILENO);
                ::dup2(devnull, STDOUT_FILENO);
                ::dup2(devnull, STDERR_FILENO);
                const std::string fd = std::to_string(fds[1]);
                // The key repeat waits a minute: a loaded machine may hold a
                // synthetic key down past the usual 660 ms, and the server
                // would type it twice.
                ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
                         "tcp", "-noreset", "-ardelay", "60000", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(fds[1]);
            std::string number;
            pollfd announced{fds[0], POLLIN, 0};
            while (pid_ > 0 && ::poll(&announced, 1, 30000) > 0) {
                char c = 0;
                if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
                number += c;
            }
            ::close(fds[0]);
            if (!number.empty()) display_ = ":" + number;
        }
        if (lock >= 0) ::close(lock);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Asked to end first, so it takes its socket with it.
    ~XServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int check = 0; check < 100; ++check) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    // ":N", or empty when the server did not start.
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

} // namespace kelp::testing_support
