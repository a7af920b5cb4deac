#include "session/ssh/ssh_steps.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelp {

namespace {

constexpr std::string_view given_up_text = "session closed";
// What the library is given as its ssh directory (the conventional home of
// accounts that have none) and as its known_hosts files.
constexpr char library_ssh_dir[] = "/nonexistent";
constexpr char no_known_hosts[] = "/dev/null";

HandlerError library_error(ssh_session session, std::string fallback) {
    if (session == nullptr) return HandlerError::Transport{SSH_FATAL, std::move(fallback)};
    const char* text = ssh_get_error(session);
    return HandlerError::Transport{ssh_get_error_code(session),
                                   text != nullptr && *text != '\0' ? text : std::move(fallback)};
}

asio::awaitable<void> sleep_until(Keepalive::Clock::time_point when) {
    asio::steady_timer timer(co_await asio::this_coro::executor, when);
    co_await timer.async_wait(asio::use_awaitable);
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

} // namespace

int HandedOverSocket::duplicate(int socket) {
    fd_ = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
    struct stat identity{};
    if (fd_ >= 0 && ::fstat(fd_, &identity) == 0) {
        device_ = identity.st_dev;
        inode_ = identity.st_ino;
    }
    return fd_;
}

void HandedOverSocket::close_now() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The connection's own descriptor is still open here, so no other socket can
// have this one's identity: a number that now names something else is left alone.
HandedOverSocket::~HandedOverSocket() {
    if (fd_ < 0) return;
    struct stat now{};
    if (::fstat(fd_, &now) != 0) return;
    struct stat before{};
    before.st_dev = static_cast<dev_t>(device_);
    before.st_ino = static_cast<ino_t>(inode_);
    if (same_file(now, before)) ::close(fd_);
}

void SshContext::send(SessionEvent event) const {
    if (!control.aborted.load()) (void)sink.send(std::move(event));
}

std::expected<void, HandlerError> SshConnection::configure(const SshParams& params) {
    session_.reset(ssh_new());
    ssh_session session = session_.get();
    if (session == nullptr) return std::unexpected(library_error(nullptr, "cant create an SSH session"));
    const int quiet = SSH_LOG_NOLOG;
    const bool read_config = false; // never ~/.ssh/config or /etc/ssh/ssh_config
    const unsigned int port = params.port;
    // Left unset, the library works out ~/.ssh at connect time and does not
    // connect at all without a home (no HOME and a uid without a
    // password-database entry, as in a container); and it reads the user's
    // known_hosts files to order the host-key algorithms it offers. Host keys
    // are judged by our own known_hosts, and no key file of an ssh directory
    // is ever used: the library gets a directory of none, and known_hosts
    // files without entries, so it offers its default order.
    if (ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &quiet) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &read_config) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_SSH_DIR, library_ssh_dir) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, no_known_hosts) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, no_known_hosts) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_HOST, params.host.c_str()) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_PORT, &port) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_USER, params.username.c_str()) != SSH_OK) {
        return std::unexpected(library_error(session, "cant set the SSH options"));
    }
    socket_t duplicate = handed_over_.duplicate(socket_.native_handle());
    if (duplicate < 0) return std::unexpected(library_error(nullptr, "cant hand the socket over"));
    if (ssh_options_set(session, SSH_OPTIONS_FD, &duplicate) != SSH_OK) {
        handed_over_.close_now();
        return std::unexpected(library_error(session, "cant hand the socket over"));
    }
    ssh_set_blocking(session, 0);
    return {};
}

HandlerError SshConnection::error() const {
    if (gave_up_) return HandlerError::Transport{SSH_FATAL, std::string(given_up_text)};
    return library_error(session_.get(), "SSH error");
}

bool SshConnection::fatal() const { return ssh_get_error_code(session_.get()) == SSH_FATAL; }

void SshConnection::start_keepalive(std::chrono::seconds interval, std::uint64_t max) {
    keepalive_ = Keepalive(interval, max);
}

bool SshConnection::still_trying() {
    if (gave_up_ || !keepalive_.is_due()) return !gave_up_;
    const auto probe = logged_in_ ? Keepalive::Probe::send_keepalive : Keepalive::Probe::count_arrivals_only;
    if (!keepalive_.end_interval(session_.get(), fd_, probe)) gave_up_ = true;
    return !gave_up_;
}

bool SshConnection::readable_now() const {
    pollfd entry{fd(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

asio::awaitable<void> SshConnection::wait_socket() {
    using namespace asio::experimental::awaitable_operators;
    if ((ssh_get_poll_flags(session_.get()) & SSH_WRITE_PENDING) != 0) {
        co_await (socket_.async_wait(asio::socket_base::wait_read, asio::use_awaitable) ||
                  socket_.async_wait(asio::socket_base::wait_write, asio::use_awaitable));
    } else {
        co_await socket_.async_wait(asio::socket_base::wait_read, asio::use_awaitable);
    }
}

asio::awaitable<bool> SshConnection::wait_ready() {
    using namespace asio::experimental::awaitable_operators;
    if (!still_trying()) co_return false;
    // The reactor reports edges; data the library left unread raises none.
    if (readable_now()) co_return true;
    if (keepalive_.enabled()) {
        (void)co_await (wait_socket() || sleep_until(keepalive_.due()));
    } else {
        co_await wait_socket();
    }
    co_return still_trying();
}

} // namespace kelp
