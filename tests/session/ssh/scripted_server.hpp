/*
 * The constructor listens on a loopback port and starts a thread that accepts a client, exchanges
 * keys and passes the client's messages one by one to a handler until the script has played out.
 * The script chosen at construction decides which login method succeeds and how an exec or shell
 * request ends. Requests, answers and the round count are gathered on that thread, and a test may
 * read them while the conversation is still running. Destruction joins the thread, so it waits for
 * the conversation to end.
 */
#pragma once
// A small SSH server built on the library's server API, for what OpenSSH's
// sshd will not do on request: endless keyboard-interactive rounds, a refused
// exec, an exit signal after status 0, a channel closed without a status.
// It serves one connection on its own thread; the listener closes as soon
// as that connection is accepted, so a later probe finds nobody listening.

#include "session/ssh/ssh_session.hpp"
#include "sshd_fixture.hpp"

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelp::test {

// The three scripts about keyboard rounds or prompts let a client in by keyboard-interactive only;
// the other three take any password and refuse keyboard-interactive.
enum class Script {
    EndlessKeyboardRounds,  // keyboard-interactive questions that never end
    KeyboardSuccessAfterFive,
    RefuseExec,
    ExitZeroThenSignal,
    CloseWithoutStatus,
    TooManyPrompts,         // one keyboard-interactive question with 300 prompts
};

class ScriptedServer {
public:
    ScriptedServer(const fs::path& dir, Script script) : script_(script) {
        const fs::path key = dir / "scripted_host_ed25519";
        // The key is made once per directory, so a second server in the same directory shows the
        // same host key and still matches a known_hosts entry for it.
        if (!fs::exists(key)) run("ssh-keygen -q -t ed25519 -N '' -f " + key.string());
        bind_ = ssh_bind_new();
        const int quiet = SSH_LOG_NOLOG;
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_LOG_VERBOSITY, &quiet);
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
        ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_HOSTKEY, key.c_str());
        for (int attempt = 0; attempt < 20; ++attempt) {
            // The port is picked before it is bound, so another process can take it in between and
            // make the listen fail. Each attempt therefore picks again, and port_ holds the last
            // one tried.
            port_ = free_port();
            // libssh reads an int-sized value through the option pointer, so the 16-bit port_ has
            // to be widened first.
            const unsigned int port = port_;
            ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_BINDPORT, &port);
            if (ssh_bind_listen(bind_) == SSH_OK) break;
        }
        // Started last, because serve() uses bind_ at once and frees it; the constructor must not
        // touch bind_ after this.
        thread_ = std::thread([this] { serve(); });
    }
    // The thread holds this object's address, so the object can be neither copied nor moved.
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;
    ~ScriptedServer() {
        // Unblocks an accept that never got its client.
        if (!accepted_.load()) port_accepts(port_);
        // serve() uses the members until it returns, and destroying a thread that is still
        // joinable would terminate the process.
        thread_.join();
    }

    std::uint16_t port() const { return port_; }
    // Counts answered rounds, not questions sent: it is still 0 while the first question is open.
    int keyboard_rounds() const { return rounds_.load(); }
    // Answers of all rounds in one flat list, two per round when the client answers both prompts.
    // It is a copy, so the caller can go through it while the server thread appends more.
    std::vector<std::string> answers() const {
        std::lock_guard lock(mutex_);
        return answers_;
    }
    // What the client asked for, in order: "password:<text>",
    // "keyboard-interactive", "exec:<command>", "shell".
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        ssh_session session = ssh_new();
        const bool ok = ssh_bind_accept(bind_, session) == SSH_OK;
        // Set after a failed accept too: from here on the destructor has nothing to unblock.
        accepted_.store(true);
        ssh_bind_free(bind_);
        if (ok && ssh_handle_key_exchange(session) == SSH_OK) converse(session);
        ssh_disconnect(session);
        ssh_free(session);
    }

    // The channel lives here because it is opened by one message and used by a later one.
    void converse(ssh_session session) {
        ssh_channel channel = nullptr;
        // Blocks until the next message; null means that the connection failed or the client left,
        // which also ends the conversation.
        while (ssh_message message = ssh_message_get(session)) {
            const bool done = handle(session, message, channel);
            ssh_message_free(message);
            if (done) break;
        }
        // Let the client read what was sent before the connection goes.
        for (int i = 0; i < 50 && ssh_is_connected(session); ++i) {
            // Up to 50 further messages are read and dropped unanswered. Reading also lets libssh
            // notice that the client has disconnected, which ends the loop early.
            if (ssh_message message = ssh_message_get(session)) ssh_message_free(message);
        }
    }

    void ask(ssh_message message) {
        if (script_ == Script::TooManyPrompts) {
            // More than the library takes (256).
            constexpr unsigned int many = 300;
            std::vector<const char*> prompts(many, "Password: ");
            std::vector<char> echo(many, 0);
            ssh_message_auth_interactive_request(message, "", "", many, prompts.data(), echo.data());
            return;
        }
        const char* prompts[] = {"User: ", "Password: "};
        // One flag per prompt: the user name may be shown while typed, the password may not.
        char echo[] = {1, 0};
        ssh_message_auth_interactive_request(message, "", "", 2, prompts, echo);
    }

    // True once the script has played out.
    bool handle(ssh_session session, ssh_message message, ssh_channel& channel) {
        const bool keyboard_script = script_ == Script::EndlessKeyboardRounds ||
                                     script_ == Script::KeyboardSuccessAfterFive ||
                                     script_ == Script::TooManyPrompts;
        // Recorded before any reply goes out, so a client that has seen the reply can rely on its
        // request being in the list.
        record(message);
        switch (ssh_message_type(message)) {
        case SSH_REQUEST_AUTH:
            if (ssh_message_subtype(message) == SSH_AUTH_METHOD_PASSWORD && !keyboard_script) {
                ssh_message_auth_reply_success(message, 0);
            } else if (ssh_message_subtype(message) == SSH_AUTH_METHOD_INTERACTIVE && keyboard_script) {
                // The same message type carries both the wish to begin and the answers to a
                // question. A beginning goes straight to ask(); answers are counted and stored
                // first.
                if (ssh_message_auth_kbdint_is_response(message)) {
                    const int round = ++rounds_;
                    {
                        std::lock_guard lock(mutex_);
                        // libssh keeps the answers on the session, not on the message.
                        for (int i = 0; i < ssh_userauth_kbdint_getnanswers(session); ++i) {
                            answers_.emplace_back(ssh_userauth_kbdint_getanswer(session, static_cast<unsigned>(i)));
                        }
                    }
                    // Rounds 1 to 4 fall through to another question and the fifth set of answers
                    // logs the client in. With the endless script every round falls through.
                    if (script_ == Script::KeyboardSuccessAfterFive && round == 5) {
                        ssh_message_auth_reply_success(message, 0);
                        // A successful login does not end the script; the channel requests are
                        // still to come.
                        return false;
                    }
                }
                ask(message);
            } else {
                // Other methods, such as "none" or a public key, land here, and so does the method
                // this script does not take. The refusal names both methods whichever script runs.
                ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD | SSH_AUTH_METHOD_INTERACTIVE);
                ssh_message_reply_default(message);
            }
            return false;
        case SSH_REQUEST_CHANNEL_OPEN:
            channel = ssh_message_channel_request_open_reply_accept(message);
            return false;
        case SSH_REQUEST_CHANNEL:
            switch (ssh_message_subtype(message)) {
            // Agreed to but otherwise ignored, so that a client wanting a terminal goes on to its
            // exec or shell request.
            case SSH_CHANNEL_REQUEST_PTY: ssh_message_channel_request_reply_success(message); return false;
            case SSH_CHANNEL_REQUEST_EXEC:
            case SSH_CHANNEL_REQUEST_SHELL: return start(message, channel);
            default: ssh_message_reply_default(message); return false;
            }
        default: ssh_message_reply_default(message); return false;
        }
    }

    // Answers to keyboard questions are left out, so a login of five rounds adds a single
    // "keyboard-interactive" entry.
    void record(ssh_message message) {
        std::lock_guard lock(mutex_);
        const int type = ssh_message_type(message);
        const int subtype = ssh_message_subtype(message);
        if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_PASSWORD) {
            // Deprecated in favour of server callbacks; the message loop has no other way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            requests_.push_back(std::string("password:") + ssh_message_auth_password(message));
#pragma GCC diagnostic pop
        } else if (type == SSH_REQUEST_AUTH && subtype == SSH_AUTH_METHOD_INTERACTIVE &&
                   !ssh_message_auth_kbdint_is_response(message)) {
            requests_.push_back("keyboard-interactive");
        } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_EXEC) {
            requests_.push_back(std::string("exec:") + ssh_message_channel_request_command(message));
        } else if (type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_SHELL) {
            requests_.push_back("shell");
        }
    }

    bool start(ssh_message message, ssh_channel channel) {
        switch (script_) {
        // The default reply to a channel request is a failure. Returning here skips the
        // end-of-file and close below, so the refusal is all the client gets on this channel.
        case Script::RefuseExec: ssh_message_reply_default(message); return true;
        case Script::EndlessKeyboardRounds:
        case Script::KeyboardSuccessAfterFive:
        case Script::TooManyPrompts:
            ssh_message_channel_request_reply_success(message);
            ssh_channel_request_send_exit_status(channel, 0);
            break;
        case Script::ExitZeroThenSignal:
            ssh_message_channel_request_reply_success(message);
            ssh_channel_write(channel, "bye\r\n", 5);
            // The order is the point of this script: the client has a clean status 0 in hand when
            // the signal arrives.
            ssh_channel_request_send_exit_status(channel, 0);
            ssh_channel_request_send_exit_signal(channel, "TERM", 0, "", "");
            break;
        case Script::CloseWithoutStatus: ssh_message_channel_request_reply_success(message); break;
        }
        // Sent after any output and status, since nothing may follow the close on a channel.
        ssh_channel_send_eof(channel);
        ssh_channel_close(channel);
        return true;
    }

    Script script_;
    ssh_bind bind_ = nullptr;
    std::uint16_t port_ = 0;
    std::atomic<bool> accepted_{false};
    std::atomic<int> rounds_{0};
    // Guards answers_ and requests_; mutable so that the const readers can lock it. rounds_ and
    // accepted_ are atomic and do without.
    mutable std::mutex mutex_;
    std::vector<std::string> answers_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A session to a scripted server, which takes any login.
inline SshParams scripted_params(const fs::path& dir, std::uint16_t port) {
    SshParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.username = "alice";
    p.password = Secret("s3cret");
    p.command = "run";
    p.connect_timeout = std::chrono::seconds(5);
    p.accept_new_host_keys = true;
    // The same directory as the server's host key when both get the same dir, so later servers
    // there match the stored key type and text.
    p.known_hosts = dir / "known_hosts";
    return p;
}

} // namespace kelp::test
