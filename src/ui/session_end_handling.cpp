// What the end of an SSH session leads to, and the way back to the form.

#include "ui/app_state.hpp"

#include "schema/parsers.hpp"

#include <limits>

namespace kelp {

namespace {

constexpr std::string_view SERVER_CLOSED = "the server closed the connection";

// An absurdly long wait saturates instead of wrapping round.
MonoTime after_secs(MonoTime now, std::uint64_t secs) {
    // The whole seconds left before the clock's maximum. Comparing against them while still
    // unsigned means that a value too large for int64 is caught before the cast, and that the sum
    // cannot overflow.
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(MonoTime::max() - now).count();
    if (secs >= static_cast<std::uint64_t>(room)) return MonoTime::max();
    return now + std::chrono::seconds(static_cast<std::int64_t>(secs));
}

} // namespace

// The message is taken by value, so it survives the reset of the session, and passing none clears
// an earlier one. With a saved login the focus goes to the password; otherwise the focused field
// stays as it was.
void AppState::back_to_login(std::optional<std::string> message) {
    session.reset();
    host_key_prompt.reset();
    screen = Screen::Login{};
    login.message = std::move(message);
    login.password.clear();
    if (has_saved_login()) login.focus = login_field::PASSWORD;
    login.focus_pending = true;
}

// A deadline for accepting the key is set only for a recorded key change, with acceptance enabled
// and a wait above zero. A pinned-key mismatch passes no change and so never gets one.
void AppState::show_key_changed(std::optional<KeyChange> change, std::string new_key, bool from_login) {
    std::optional<MonoTime> accept_at;
    if (config.ssh && change && config.ssh->changed_key_accept_after_secs > 0 && config.ssh->changed_key_accept) {
        accept_at = after_secs(clock_now(), config.ssh->changed_key_accept_after_secs);
    }
    screen = Screen::KeyChanged{.new_ = std::move(new_key),
                                .change = std::move(change),
                                .error = std::nullopt,
                                .accept_at = accept_at,
                                .from_login = from_login};
}

// config.ssh must be set, as it is dereferenced at once.
void AppState::handle_ssh_end(const SessionEnd& end) {
    const Ssh& ssh = *config.ssh;
    const MonoTime now = clock_now();
    // Read before a branch replaces the screen. Only an attempt from the form counts: a
    // reconnection with the saved login is treated like a session that had been running.
    const bool connecting = screen.is<Screen::Connecting>();
    const auto server_closed = [&] {
        back_to_login(fill_template(config.text.failed, {{"error", SERVER_CLOSED}}));
    };
    // The chain has no final else, so a kind of end added to SessionEnd without a branch here
    // would compile and be ignored.
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, SessionEnd::Exited>) {
                // An exit while still connecting is shown as a failure in the form, whatever
                // on_exit says.
                if (connecting) {
                    server_closed();
                    return;
                }
                switch (ssh.on_exit) {
                case SshOnExit::Close: exit_requested = true; break;
                case SshOnExit::Reinitialize: connect_saved(Screen::Reconnecting{}); break;
                case SshOnExit::Login: back_to_login(std::nullopt); break;
                }
            } else if constexpr (std::is_same_v<E, SessionEnd::Lost> || std::is_same_v<E, SessionEnd::NotFound>) {
                if (connecting) {
                    server_closed();
                } else {
                    // With reinit_after_secs at 5 the deadline is five seconds from now; 0 makes
                    // it due at once.
                    screen = Screen::Lost{after_secs(now, ssh.reinit_after_secs)};
                }
            } else if constexpr (std::is_same_v<E, SessionEnd::Unreachable>) {
                if (connecting) {
                    back_to_login(fill_template(config.text.unreachable,
                                                {{"server", form_server_text()}, {"error", e.text}}));
                } else {
                    screen = Screen::Interrupted{after_secs(now, ssh.resume_every_secs)};
                }
            } else if constexpr (std::is_same_v<E, SessionEnd::AuthFailed>) {
                forget_password();
                back_to_login(config.text.auth_failed);
            } else if constexpr (std::is_same_v<E, SessionEnd::HostKeyDeclined>) {
                back_to_login(config.text.host_key_declined);
            } else if constexpr (std::is_same_v<E, SessionEnd::HostKeyChanged>) {
                // Here connecting becomes from_login, which later decides the server name shown,
                // how a retry connects, and whether the card offers cancel or logout.
                show_key_changed(e.change, e.change.new_, connecting);
            } else if constexpr (std::is_same_v<E, SessionEnd::HostKeyMismatch>) {
                show_key_changed(std::nullopt, e.new_, connecting);
            } else if constexpr (std::is_same_v<E, SessionEnd::Failed>) {
                // Leads to the form even when the saved login was in use, unlike the lost and
                // unreachable ends above.
                back_to_login(fill_template(config.text.failed, {{"error", e.text}}));
            }
        },
        end.value);
}

} // namespace kelp
