#pragma once
// The steps of one SSH session, each a coroutine on the session's strand.
// Internal to the session: the application uses ssh_session.hpp only.

#include "session/session.hpp"
#include "session/session_end.hpp"
#include "session/ssh/host_key_policy.hpp"
#include "session/ssh/libssh_owner.hpp"
#include "session/ssh/ssh_keepalive.hpp"
#include "session/ssh/ssh_input.hpp"
#include "session/ssh/ssh_session.hpp"

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <system_error>

namespace kelp {

// Shared by the handle and the task: the handle sets `aborted` and emits the
// signal on the task's strand; the task stops at its next wait.
struct SshTaskControl {
    std::atomic<bool> aborted{false};
    asio::cancellation_signal signal; // used on the strand only
};

// What every step needs; lives in the task's frame.
struct SshContext {
    const SshParams& params;
    const EventSink& sink;
    SshInputQueue& input;
    const SshTaskControl& control;

    // No event leaves an aborted task.
    void send(SessionEvent event) const;
    void check_abort() const {
        if (control.aborted.load()) throw std::system_error(std::make_error_code(std::errc::operation_canceled));
    }
};

// The connection's host-key check, a new one for every connection attempt.
struct SshClient {
    EventSink sink;
    HostKeyPolicy policy;
    std::shared_ptr<std::atomic<bool>> prompt_open;
    const SshTaskControl& control;

    // Trusts the key (storing it when it is new and accepted) or says how
    // the session ends.
    asio::awaitable<std::expected<void, HandlerError>> check_server_key(const PublicKey& key);
};

// The duplicate of the socket that the library is given. The library closes
// it when it frees its session, except after a disconnect (since 0.10 a
// socket given through the options is left open then); whatever the library
// did, this closes it if it is still open, and never another descriptor
// that happens to have the same number by then.
class HandedOverSocket {
public:
    HandedOverSocket() = default;
    HandedOverSocket(const HandedOverSocket&) = delete;
    HandedOverSocket& operator=(const HandedOverSocket&) = delete;
    ~HandedOverSocket();

    // Makes the duplicate of `socket`; -1 on failure.
    int duplicate(int socket);
    // The library refused it: closed here at once.
    void close_now();

private:
    int fd_ = -1;
    unsigned long long device_ = 0;
    unsigned long long inode_ = 0;
};

// A TCP socket handed over to a non-blocking SSH library session. The library
// gets its own duplicate of the descriptor, so each side closes its own.
class SshConnection {
public:
    explicit SshConnection(asio::ip::tcp::socket socket)
        : socket_(std::move(socket)), fd_(socket_.native_handle()) {}

    std::expected<void, HandlerError> configure(const SshParams& params);
    ssh_session get() const { return session_.get(); }
    int fd() const { return fd_; }
    // The library's error, or "session closed" once the server was given up.
    HandlerError error() const;

    // The keepalive count runs from here (after the key exchange and the
    // host-key check, so the first-time question is never cut short) to the
    // end; keepalives are sent once logged in.
    void start_keepalive(std::chrono::seconds interval, std::uint64_t max);
    void logged_in() { logged_in_ = true; }
    // True while the server is not given up. Ends a keepalive interval when
    // one is due; false once the server has left too many in a row
    // unanswered (and from then on).
    bool still_trying();
    bool gave_up() const { return gave_up_; }

    // Runs a non-blocking library call until it returns something other than
    // `again`, waiting for the socket in between. A fatal library error that
    // the call does not report itself, or a server given up, gives SSH_ERROR.
    template <class Call>
    asio::awaitable<int> drive(Call call, int again);
    // True when the socket has bytes the library has not read yet.
    bool readable_now() const;
    // Waits for readable, or writable while the library has output queued,
    // or the end of a keepalive interval. False: the server was given up.
    asio::awaitable<bool> wait_ready();

private:
    asio::awaitable<void> wait_socket();
    bool fatal() const;

    asio::ip::tcp::socket socket_;
    int fd_;
    HandedOverSocket handed_over_; // closed after the library's session is freed
    SshSessionPtr session_;
    Keepalive keepalive_;
    bool logged_in_ = false;
    bool gave_up_ = false;
};

template <class Call>
asio::awaitable<int> SshConnection::drive(Call call, int again) {
    for (;;) {
        const int rc = call();
        if (rc != again) co_return rc;
        // Some library errors (too many keyboard-interactive prompts, for
        // one) leave the call answering `again` for ever.
        if (fatal()) co_return SSH_ERROR;
        if (!co_await wait_ready()) co_return SSH_ERROR;
    }
}

// The key exchange and the host-key check, raced together against the deadline.
asio::awaitable<std::expected<void, HandlerError>> ssh_handshake(SshConnection& connection,
                                                                 SshClient& client);
asio::awaitable<bool> prompt_host_key(SshClient& client, std::string fingerprint);
asio::awaitable<void> handshake_deadline(std::chrono::seconds period,
                                         std::shared_ptr<std::atomic<bool>> prompt_open);

// Password, then keyboard-interactive. False: not logged in.
asio::awaitable<std::expected<bool, HandlerError>> ssh_authenticate(SshConnection& connection,
                                                                   const SshContext& context);

using SshOutcome = std::expected<SessionEnd, HandlerError>;

// Channel, pty, program, then the relaying loop and the end's classification.
asio::awaitable<SshOutcome> ssh_run_channel(SshConnection& connection, const SshContext& context);

// The longest a probe waits for the server to accept, however long the
// connect time-out: a broken session's end is shown only after the probe.
inline constexpr std::chrono::milliseconds LONGEST_PROBE = std::chrono::seconds(3);

// Lost when the server accepts a TCP connection within the smaller of the
// connect time-out and `longest`, else Unreachable with `text`.
asio::awaitable<SessionEnd> probe_reachable(const SshParams& params, std::string text,
                                            std::chrono::milliseconds longest = LONGEST_PROBE);

} // namespace kelp
