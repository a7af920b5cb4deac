#include "session/ssh/ssh_keepalive.hpp"

#include "session/ssh/tcp_received.hpp"

#include <libssh/server.h> // ssh_send_keepalive works for clients too

namespace kelp {

bool Keepalive::end_interval(ssh_session session, int fd, Probe probe) {
    const auto received = tcp_bytes_received(fd);
    if (counting_) {
        const bool answered = !received || !received_at_start_ || *received != *received_at_start_;
        unanswered_ = answered ? 0 : unanswered_ + 1;
        if (unanswered_ > 0 && unanswered_ >= max_) return false;
    }
    if (probe == Probe::send_keepalive) {
        // A pending reply makes the library skip the send; the first call
        // collects the reply, the second sends.
        (void)ssh_send_keepalive(session);
        (void)ssh_send_keepalive(session);
    }
    counting_ = true;
    received_at_start_ = received;
    due_ = Clock::now() + interval_;
    return true;
}

} // namespace kelp
