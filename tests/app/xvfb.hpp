#pragma once
// A private X server for one test, on a display number it picks itself.

#include "process.hpp"

#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace kelp::testing_support {

// The descriptor on which Xvfb announces its display number.
inline constexpr int display_fd = 37;

class Xvfb {
public:
    Xvfb() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        server_ = std::make_unique<Child>(
            "/usr/bin/Xvfb",
            std::vector<std::string>{"-displayfd", std::to_string(display_fd), "-screen", "0", "1600x1000x24",
                                     "-nolisten", "tcp"},
            Environment{}, "/dev/null", fds[1], display_fd);
        ::close(fds[1]);
        std::string number;
        pollfd pending{fds[0], POLLIN, 0};
        while (::poll(&pending, 1, 20000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }

    const std::string& display() const { return display_; }

private:
    std::unique_ptr<Child> server_;
    std::string display_;
};

} // namespace kelp::testing_support

