#include "session/ssh/ssh_steps.hpp"

#include <asio/experimental/awaitable_operators.hpp>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kelp {

namespace {

HandlerError library_error(ssh_session session, std::string fallback) {
    if (session == nullptr) return HandlerError::Transport{SSH_FATAL, std::move(fallback)};
    const char* text = ssh_get_error(session);
    return HandlerError::Transport{ssh_get_error_code(session),
                                   text != nullptr && *text != '\0' ? text : std::move(fallback)};
}

} // namespace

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
    if (ssh_options_set(session, SSH_OPTIONS_LOG_VERBOSITY, &quiet) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &read_config) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_HOST, params.host.c_str()) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_PORT, &port) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_USER, params.username.c_str()) != SSH_OK) {
        return std::unexpected(library_error(session, "cant set the SSH options"));
    }
    socket_t duplicate = ::fcntl(socket_.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) return std::unexpected(library_error(nullptr, "cant hand the socket over"));
    if (ssh_options_set(session, SSH_OPTIONS_FD, &duplicate) != SSH_OK) {
        ::close(duplicate);
        return std::unexpected(library_error(session, "cant hand the socket over"));
    }
    ssh_set_blocking(session, 0);
    return {};
}

HandlerError SshConnection::error() const { return library_error(session_.get(), "SSH error"); }

bool SshConnection::readable_now() const {
    pollfd entry{fd(), POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

asio::awaitable<void> SshConnection::wait_ready() {
    using namespace asio::experimental::awaitable_operators;
    // The reactor reports edges; data the library left unread raises none.
    if (readable_now()) co_return;
    if ((ssh_get_poll_flags(session_.get()) & SSH_WRITE_PENDING) != 0) {
        co_await (socket_.async_wait(asio::socket_base::wait_read, asio::use_awaitable) ||
                  socket_.async_wait(asio::socket_base::wait_write, asio::use_awaitable));
    } else {
        co_await socket_.async_wait(asio::socket_base::wait_read, asio::use_awaitable);
    }
}

} // namespace kelp
