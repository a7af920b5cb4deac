#pragma once
// A TCP relay between the client and a real server that knows where the
// client's SSH packets begin. With an AES-GCM cipher the packet length stays
// in the clear, so it can count the client's packets after its NEWKEYS and
// run a hook just before it passes a chosen one on: a test can stop or kill
// the server exactly when the client has asked for the next step. Further
// connections (the client's reachability probe) are accepted and closed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace kelp::test {

class PacketProxy {
public:
    // The hook runs on the relay's thread before the `hold`-th encrypted
    // packet of the client (1 is the first after NEWKEYS) reaches the server;
    // 0 never runs it.
    PacketProxy(std::uint16_t server_port, int hold, std::function<void()> hook)
        : server_port_(server_port), hold_(hold), hook_(std::move(hook)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { relay(); });
    }
    PacketProxy(const PacketProxy&) = delete;
    PacketProxy& operator=(const PacketProxy&) = delete;
    ~PacketProxy() {
        const std::uint64_t one = 1;
        (void)::write(stop_, &one, sizeof one);
        // Unblocks a write to a server that no longer reads.
        if (server_ >= 0) ::shutdown(server_, SHUT_RDWR);
        thread_.join();
        for (int fd : {client_, server_, listener_, stop_}) {
            if (fd >= 0) ::close(fd);
        }
    }

    std::uint16_t port() const { return port_; }

private:
    static sockaddr_in loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    static bool send_all(int fd, const char* bytes, std::size_t size) {
        while (size > 0) {
            const ssize_t put = ::send(fd, bytes, size, MSG_NOSIGNAL);
            if (put <= 0) return false;
            bytes += put;
            size -= static_cast<std::size_t>(put);
        }
        return true;
    }

    static std::uint32_t read_u32(const std::string& bytes) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
        return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    }

    // Passes on every whole unit (identification line, packet) of the
    // client's stream; a partial one waits for more bytes.
    bool pass_client_bytes() {
        for (;;) {
            std::size_t unit = 0;
            if (stage_ == Stage::Identification) {
                const std::size_t end = pending_.find('\n');
                if (end == std::string::npos) return true;
                unit = end + 1;
            } else {
                if (pending_.size() < 4) return true;
                constexpr std::size_t gcm_tag = 16;
                unit = 4 + read_u32(pending_) + (stage_ == Stage::Encrypted ? gcm_tag : 0);
                if (pending_.size() < unit) return true;
            }
            switch (stage_) {
            case Stage::Identification: stage_ = Stage::Plain; break;
            case Stage::Plain: {
                constexpr unsigned char newkeys = 21;
                if (static_cast<unsigned char>(pending_[5]) == newkeys) stage_ = Stage::Encrypted;
                break;
            }
            case Stage::Encrypted:
                if (++encrypted_ == hold_ && hook_) hook_();
                break;
            }
            if (!send_all(server_, pending_.data(), unit)) return false;
            pending_.erase(0, unit);
        }
    }

    void relay() {
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        server_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(server_port_);
        if (client_ < 0 || ::connect(server_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        char buffer[65536];
        for (;;) {
            pollfd fds[] = {{stop_, POLLIN, 0}, {listener_, POLLIN, 0}, {client_, POLLIN, 0}, {server_, POLLIN, 0}};
            if (::poll(fds, 4, -1) < 0) return;
            if (fds[0].revents != 0) return;
            if (fds[1].revents != 0) {
                const int probe = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (probe >= 0) ::close(probe);
            }
            if (fds[2].revents != 0) {
                const ssize_t got = ::recv(client_, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                pending_.append(buffer, static_cast<std::size_t>(got));
                if (!pass_client_bytes()) break;
            }
            if (fds[3].revents != 0) {
                const ssize_t got = ::recv(server_, buffer, sizeof buffer, 0);
                if (got <= 0 || !send_all(client_, buffer, static_cast<std::size_t>(got))) break;
            }
        }
        // Either side gone: the other sees the connection end.
        ::shutdown(client_, SHUT_RDWR);
        ::shutdown(server_, SHUT_RDWR);
        // Probes are still answered until the proxy goes.
        for (;;) {
            pollfd fds[] = {{stop_, POLLIN, 0}, {listener_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || fds[0].revents != 0) return;
            const int probe = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (probe >= 0) ::close(probe);
        }
    }

    enum class Stage { Identification, Plain, Encrypted };

    std::uint16_t server_port_;
    int hold_;
    std::function<void()> hook_;
    int listener_ = -1;
    int stop_ = -1;
    int client_ = -1;
    int server_ = -1;
    std::uint16_t port_ = 0;
    Stage stage_ = Stage::Identification;
    int encrypted_ = 0;
    std::string pending_;
    std::thread thread_;
};

} // namespace kelp::test
