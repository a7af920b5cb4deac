#pragma once
// The count of unanswered keepalives, kept from the end of the key exchange
// to the end of the session, so that a server that stops answering at any
// step (logging in, opening the channel, taking input, relaying) is given up.

#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <optional>

namespace kelp {

// The library counts no unanswered keepalives, so this does. Like OpenSSH's
// ServerAliveCountMax, any data from the server since the last interval
// began counts as its answer; the kernel's count of received bytes tells.
class Keepalive {
public:
    using Clock = std::chrono::steady_clock;

    Keepalive() = default; // counts nothing
    Keepalive(std::chrono::seconds interval, std::uint64_t max)
        : interval_(interval), max_(max), due_(Clock::now() + interval) {}

    bool enabled() const { return interval_.count() > 0; }
    Clock::time_point due() const { return due_; }
    bool is_due() const { return enabled() && Clock::now() >= due_; }

    // Before the login the server may answer nothing but the login's own
    // messages, so no keepalive is sent and only arriving data counts.
    enum class Probe { send_keepalive, count_arrivals_only };

    // Ends an interval; false when too many in a row went unanswered.
    bool end_interval(ssh_session session, int fd, Probe probe);

private:
    std::chrono::seconds interval_{0};
    std::uint64_t max_ = 0;
    Clock::time_point due_{};
    bool counting_ = false;
    std::optional<std::uint64_t> received_at_start_;
    std::uint64_t unanswered_ = 0;
};

} // namespace kelp
