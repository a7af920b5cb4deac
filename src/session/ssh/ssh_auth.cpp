/*
 * Logs in with the configured password, first by the password method and then, if that is denied
 * or only partly enough, by keyboard-interactive. The result is true once authenticated, false
 * when the server does not accept the login, and an error when a call fails.
 */
#include "session/ssh/ssh_steps.hpp"

namespace kelp {

namespace {

// Servers may ask again and again; after this many answers a further
// question counts as a refusal.
constexpr int max_keyboard_answers = 5;

} // namespace

asio::awaitable<std::expected<bool, HandlerError>> ssh_authenticate(SshConnection& connection,
                                                                   const SshContext& context) {
    ssh_session session = connection.get();
    const SshParams& params = context.params;
    int rc = co_await connection.drive(
        [&] { return ssh_userauth_password(session, nullptr, params.password.c_str()); },
        SSH_AUTH_AGAIN);
    if (rc == SSH_AUTH_SUCCESS) co_return true;
    if (rc == SSH_AUTH_ERROR) co_return std::unexpected(connection.error());

    // Tried whatever the server says may continue: some servers take the
    // password only through keyboard-interactive.
    int answers = 0;
    for (;;) {
        rc = co_await connection.drive(
            [&] { return ssh_userauth_kbdint(session, params.username.c_str(), nullptr); },
            SSH_AUTH_AGAIN);
        switch (rc) {
        case SSH_AUTH_SUCCESS: co_return true;
        // Partial means the server wants yet another method, and none is left to try here.
        case SSH_AUTH_DENIED:
        case SSH_AUTH_PARTIAL: co_return false;
        case SSH_AUTH_INFO: break;
        default: co_return std::unexpected(connection.error());
        }
        // Rounds without prompts count too: five are answered, and a sixth SSH_AUTH_INFO ends in
        // false.
        if (answers == max_keyboard_answers) co_return false;
        ++answers;
        // The answers set here go out with the next ssh_userauth_kbdint call.
        const int prompts = ssh_userauth_kbdint_getnprompts(session);
        for (int i = 0; i < prompts; ++i) {
            char echo = 0;
            (void)ssh_userauth_kbdint_getprompt(session, static_cast<unsigned int>(i), &echo);
            // A prompt whose input may be shown gets the user name, a hidden one the password.
            const char* answer = echo != 0 ? params.username.c_str() : params.password.c_str();
            if (ssh_userauth_kbdint_setanswer(session, static_cast<unsigned int>(i), answer) < 0) {
                co_return std::unexpected(connection.error());
            }
        }
    }
}

} // namespace kelp
