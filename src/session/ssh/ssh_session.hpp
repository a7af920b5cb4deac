#pragma once
// An SSH session to one server: connect, check the host key, log in with a
// password, run one command (or a login shell) in a pseudo-terminal and relay
// its bytes until it ends. The application sees it only as a `Session`.

#include "session/secret.hpp"
#include "session/session.hpp"

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelp {

struct SshParams {
    std::string host;
    std::string username;
    Secret password;                               // wiped when released
    std::string term = "xterm-256color";           // pty-req terminal type
    std::vector<std::string> host_keys;            // pinned "SHA256:..." fingerprints
    std::optional<std::string> command;            // none: a login shell
    std::optional<std::filesystem::path> known_hosts; // none: ask every time, store nothing
    std::chrono::seconds connect_timeout{10};
    std::chrono::seconds keepalive_interval{0};    // 0: no keepalives
    std::uint64_t keepalive_max = 3;               // unanswered keepalives before giving up
    std::uint16_t port = 22;
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    bool accept_new_host_keys = false;
};

// Starts the session's task on `executor` (a strand of its own is made from
// it) and returns at once; it never fails. Releasing the returned handle
// stops the task, after which no further event is sent.
Session spawn_ssh_session(const asio::any_io_executor& executor, SshParams params,
                          SharedRepaint repaint);

} // namespace kelp
