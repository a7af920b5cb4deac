// Logging in: from the form, and again with the remembered login.

#include "ui/app_state.hpp"

#include "schema/parsers.hpp"
#include "schema/unicode_space.hpp"

#include <algorithm>

namespace kelp {

namespace {

// Turns the login form or the remembered setup into an SSH session. connect() reads the form and
// connect_saved() the stored setup; both have ssh_params() build the parameters and hand them to
// start_ssh(), or go back to the login screen with a message. Once a session has started from the
// Connecting screen, save_login() moves the form's values into setup, session_password and the
// credential store. Stored passwords are keyed by user, host and port, so the server text has to
// parse before the store can be touched.
constexpr std::string_view NOT_AN_SSH_APP = "not an ssh app";

// User "ann" on host "box", port 2222, gives "ann@box:2222". Saving, looking up and removing all
// build the key here, so a change of format orphans the passwords already stored.
std::string credential_key(std::string_view username, const ServerAddress& address) {
    return std::string(username) + "@" + address.host + ":" + std::to_string(address.port);
}

// Saturates instead of wrapping: 70000 columns become 65535, where a plain cast would give 4464.
std::uint16_t clamp16(std::size_t n) { return static_cast<std::uint16_t>(std::min<std::size_t>(n, 0xFFFF)); }

} // namespace

// An empty PIN passes and means no PIN: save_login() then stores no hash. Otherwise it takes 4 to
// 16 ASCII digits, so "0042" passes while "123" and "12a4" fail.
bool acceptable_pin(const Secret& pin) {
    const std::string_view digits = pin.view();
    if (digits.empty()) return true;
    if (digits.size() < 4 || digits.size() > 16) return false;
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True also guarantees that config.ssh is set, which lets the callers dereference it without
// another check.
bool AppState::server_fixed() const { return config.ssh && config.ssh->server.has_value(); }

std::string AppState::form_server_text() const {
    if (server_fixed()) return *config.ssh->server;
    return std::string(trim_space(login.server));
}

// The fixed server has to be looked at first: save_login() leaves setup->server empty when the
// configuration names the server.
std::string AppState::saved_server_text() const {
    if (server_fixed()) return *config.ssh->server;
    if (!setup) return {};
    return std::string(trim_space(setup->server));
}

// With a fixed server this comes down to a setup that has a username.
bool AppState::has_saved_login() const {
    return setup && !saved_server_text().empty() && !setup->username.empty();
}

std::string AppState::server_label() const {
    if (server_fixed()) return *config.ssh->server;
    if (setup) {
        std::string saved = saved_server_text();
        if (!saved.empty()) return saved;
    }
    return std::string(trim_space(login.server));
}

// Fails with a message fit for the login form when there is no SSH configuration or the server
// text does not parse. Takes the password by value, so callers decide whether to copy or move
// theirs.
std::expected<SshParams, std::string> AppState::ssh_params(std::string_view server, std::string username,
                                                           Secret password, bool login_shell) const {
    // The password is released (and wiped) with this frame on every error.
    if (!config.ssh) return std::unexpected(std::string(NOT_AN_SSH_APP));
    const Ssh& ssh = *config.ssh;
    auto address = parse_server(server, ssh.port);
    if (!address) return std::unexpected(address.error());
    SshParams params;
    params.host = std::move(address->host);
    params.port = address->port;
    params.username = std::move(username);
    params.password = std::move(password);
    params.term = config.terminal.term;
    params.host_keys = ssh.host_keys;
    // The configured command is left out only if the toggle is configured and the user chose a
    // login shell. Without a toggle login_shell has no effect, whatever an older setup says.
    if (!(ssh.shell_toggle && login_shell)) params.command = ssh.command;
    if (data_dir) params.known_hosts = *data_dir / "known_hosts";
    params.connect_timeout = std::chrono::seconds(ssh.connect_timeout_secs);
    params.keepalive_interval = std::chrono::seconds(ssh.keepalive_secs);
    params.keepalive_max = ssh.keepalive_max;
    params.cols = clamp16(term.cols);
    params.rows = clamp16(term.rows);
    params.accept_new_host_keys = ssh.accept_new_host_keys;
    return params;
}

void AppState::start_ssh(SshParams params) {
    // Ends the old session before the new one is started; the assignment alone would let both
    // exist for a moment.
    session.reset();
    session = starters_.ssh(runtime, std::move(params), repaint);
}

void AppState::init_login_form() {
    login = LoginForm{};
    if (setup) {
        login.server = setup->server;
        login.username = setup->username;
        login.login_shell = setup->login_shell;
        login.remember_server = setup->remember_server;
        login.remember_username = setup->remember_username;
    } else {
        login.login_shell = !(config.ssh && config.ssh->shell_toggle) || config.ssh->shell_toggle->default_;
    }
    // Focus goes to the first field still to be filled in: the server unless it is fixed, then the
    // username, then the password, which is never prefilled.
    if (config.ssh && !server_fixed() && login.server.empty()) {
        login.focus = login_field::SERVER;
    } else if (login.username.empty()) {
        login.focus = login_field::USERNAME;
    } else {
        login.focus = login_field::PASSWORD;
    }
    login.focus_pending = true;
}

// Reports only the first problem found, in the order server, username, PIN. The PIN counts only
// for a kiosk without a setup, the one case in which save_login() makes a hash from it.
void AppState::connect() {
    const std::string server = form_server_text();
    const std::string username(trim_space(login.username));
    std::optional<std::string> invalid;
    if (server.empty()) {
        invalid = config.text.missing_server;
    } else if (username.empty()) {
        invalid = config.text.missing_username;
    } else if (kiosk && !setup && !acceptable_pin(login.kiosk_pin)) {
        invalid = config.text.bad_pin;
    }
    if (invalid) {
        login.message = std::move(invalid);
        screen = Screen::Login{};
        return;
    }
    // The password is copied, not moved: save_login() takes it from the form once the session has
    // started.
    auto params = ssh_params(server, username, login.password, login.login_shell);
    if (!params) {
        login.message = std::move(params.error());
        screen = Screen::Login{};
        return;
    }
    login.message.reset();
    start_ssh(std::move(*params));
    screen = Screen::Connecting{};
}

// The caller picks the screen shown meanwhile; run_deadlines() passes the current one to keep it
// on display. Without a usable login, address or password it falls back to the login form.
void AppState::connect_saved(Screen while_connecting) {
    session.reset();
    if (!has_saved_login()) {
        back_to_login(std::nullopt);
        return;
    }
    const auto message_of = [](std::string text) -> std::optional<std::string> {
        if (text.empty()) return std::nullopt;
        return text;
    };
    const std::string server = saved_server_text();
    const auto address = parse_server(server, config.ssh ? config.ssh->port : 22);
    if (!address) {
        back_to_login(message_of(address.error()));
        return;
    }
    // The password of this run comes before the stored one, and is copied so that later
    // reconnections find it too. This lets a login the user chose not to remember still reconnect
    // until the program ends.
    std::optional<Secret> password = session_password;
    if (!password) password = credentials->get(credential_key(setup->username, *address));
    if (!password) {
        back_to_login(std::nullopt);
        return;
    }
    auto params = ssh_params(server, setup->username, std::move(*password), setup->login_shell);
    if (!params) {
        back_to_login(message_of(std::move(params.error())));
        return;
    }
    start_ssh(std::move(*params));
    screen = std::move(while_connecting);
}

// The password in memory goes even without a setup; the stored one can only be found through the
// setup's username and address.
void AppState::forget_password() {
    session_password.reset();
    if (!setup) return;
    const auto address = parse_server(saved_server_text(), config.ssh ? config.ssh->port : 22);
    if (address) credentials->remove(credential_key(setup->username, *address));
}

void AppState::save_login() {
    const std::string server = form_server_text();
    Setup saved{
        .server = server_fixed() ? std::string() : server,
        .username = std::string(trim_space(login.username)),
        .login_shell = login.login_shell,
        .remember_server = login.remember_server,
        .remember_username = login.remember_username,
        .pin_hash = std::nullopt,
    };
    // The setup is rebuilt from the form, so an existing PIN hash must be carried over or the next
    // login would drop it. A new hash is made only at a kiosk's first login.
    if (kiosk && !setup) {
        if (!login.kiosk_pin.empty()) saved.pin_hash = make_pin_hash(login.kiosk_pin);
    } else if (setup) {
        saved.pin_hash = setup->pin_hash;
    }

    Secret password = std::move(login.password);
    login.password.clear();
    const auto address = parse_server(server, config.ssh ? config.ssh->port : 22);
    if (address) {
        const std::string key = credential_key(saved.username, *address);
        // A password is stored only if both server and username are remembered, a fixed server
        // counting as remembered. Otherwise one stored earlier under the same key is removed.
        if ((server_fixed() || saved.remember_server) && saved.remember_username) {
            credentials->set(key, password);
        } else {
            credentials->remove(key);
        }
    }
    session_password = std::move(password);
    login.kiosk_pin.clear();

    if (data_dir) {
        // The file forgets what the user asked not to remember; this run
        // keeps using all of it.
        Setup file = saved;
        if (!file.remember_server) file.server.clear();
        if (!file.remember_username) file.username.clear();
        write_setup(*data_dir / "setup.toml", file);
    }
    // Assigned last, because the PIN step above depends on whether a setup existed before this
    // login.
    setup = std::move(saved);
}

} // namespace kelp
