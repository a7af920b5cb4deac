/*
 * The kernel completes handshakes on a loopback port while no code here calls accept, so a client
 * connects and then waits for bytes that never come. Calling fill_accept_queue() moves that stall
 * forward to the connect itself, using sockets held open until destruction.
 */
#pragma once
// TCP listeners on 127.0.0.1 that misbehave on purpose.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace kelp::test {

// Accepts connections into its accept queue and never says a word.
class SilentListener {
public:
    explicit SilentListener(int accept_queue = 64) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, so bind picks a free one and getsockname below reads it back.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, accept_queue);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener() {
        for (int fd : fillers_) ::close(fd);
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

    // Fills the accept queue, so that further connects cannot complete.
    void fill_accept_queue() {
        // Eight connects overfill only a short queue: with accept_queue 1, Linux queues two and
        // leaves six pending.
        for (int i = 0; i < 8; ++i) {
            // Non-blocking, since a connect that finds the queue full would otherwise stall this
            // loop.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port_);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(fd);
        }
        ::usleep(100000);
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::vector<int> fillers_;
};

} // namespace kelp::test
