// What the status card, the dialogs and the on-screen keyboard need of the
// login side, in its simplest form until the login form stands.
#include "ui/app_state.hpp"

#include <openssl/evp.h>

#include <array>
#include <cctype>

namespace kelp {

namespace {

// Narrows the view from both ends and copies only what is left, so text of nothing but whitespace
// gives an empty string. The casts matter because isspace is undefined for negative char values,
// which UTF-8 bytes can be.
std::string trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// Hashes the two parts as one run of bytes with nothing between them, then spells the digest in
// lowercase hex, high half first: byte 0x3A becomes "3a".
std::string sha256_hex(std::string_view first, std::string_view second) {
    const std::string joined = std::string(first) + std::string(second);
    std::array<unsigned char, 32> digest{};
    std::size_t size = 0;
    EVP_Q_digest(nullptr, "SHA256", nullptr, joined.data(), joined.size(), digest.data(), &size);
    constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 0xF];
    }
    return out;
}

} // namespace

// A server set in the configuration wins over the one saved in the setup; with neither, the label
// is empty.
std::string AppState::server_label() const {
    if (config.ssh && config.ssh->server) return *config.ssh->server;
    if (setup) return trimmed(setup->server);
    return {};
}

std::string AppState::form_server_text() const {
    if (config.ssh && config.ssh->server) return *config.ssh->server;
    return {};
}

// Applies the same precedence as server_label(), so a saved server of only spaces counts as
// missing unless the configuration names one.
bool AppState::has_saved_login() const {
    return setup && !(config.ssh && config.ssh->server ? *config.ssh->server : trimmed(setup->server)).empty() &&
           !setup->username.empty();
}

void AppState::forget_password() {}

void AppState::reset_login_form() {}

void AppState::connect() { screen = Screen::Connecting{}; }

void AppState::connect_saved(Screen while_connecting) {
    // The old session goes before the check, so it is gone even when the login form is shown
    // instead.
    session.reset();
    if (!has_saved_login()) {
        back_to_login(std::nullopt);
        return;
    }
    screen = std::move(while_connecting);
}

// The stored value is split at its first '$': the text before it is hashed ahead of the typed PIN,
// and the text after it must equal the digest. With "ab$..." and 1234 typed, "ab1234" is hashed.
// The comparison is case-sensitive, so the stored hex must be lowercase. No stored hash also gives
// false, so false alone does not mean a wrong PIN.
bool AppState::pin_matches(std::string_view typed) const {
    if (!setup || !setup->pin_hash) return false;
    const std::string& stored = *setup->pin_hash;
    const std::size_t dollar = stored.find('$');
    if (dollar == std::string::npos) return false;
    return sha256_hex(std::string_view(stored).substr(0, dollar), typed) == stored.substr(dollar + 1);
}

void AppState::edit_login_form(const KeyPress&) {}

} // namespace kelp
