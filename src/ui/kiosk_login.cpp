// The on-screen keyboard typing into the login form.
#include "ui/app_state.hpp"

#include <algorithm>
#include <array>

namespace kelp {

namespace {

// Drops the last whole UTF-8 character.
void pop_character(std::string& text) {
    // Takes off continuation bytes (10xxxxxx) until the byte that starts the character has gone
    // too: "a\xC3\xA9" loses A9, then C3, and "a" is left. Empty text stays empty.
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text.back());
        text.pop_back();
        if ((byte & 0xC0) != 0x80) return;
    }
}

} // namespace

// Applies one press to the focused field. `fields` lists what the form offers in the present mode,
// in the order Tab walks through it; with a saved login in kiosk mode that is the password alone.
void AppState::edit_login_form(const KeyPress& press) {
    std::vector<std::uint8_t> fields;
    if (kiosk && has_saved_login()) {
        fields = {login_field::PASSWORD};
    } else {
        if (config.ssh && !server_fixed()) fields.push_back(login_field::SERVER);
        fields.push_back(login_field::USERNAME);
        fields.push_back(login_field::PASSWORD);
        if (kiosk && !setup) fields.push_back(login_field::KIOSK_PIN);
    }
    auto at = std::find(fields.begin(), fields.end(), login.focus);
    // The focus may rest on a field that this mode does not offer; the first one then takes the
    // press.
    if (at == fields.end()) {
        at = fields.begin();
        login.focus = *at;
    }

    const auto type = [this](std::string_view text) {
        switch (login.focus) {
        case login_field::SERVER: login.server += text; break;
        case login_field::USERNAME: login.username += text; break;
        case login_field::PASSWORD: login.password.append(text); break;
        case login_field::KIOSK_PIN: login.kiosk_pin.append(text); break;
        default: break;
        }
    };
    const auto erase = [this] {
        switch (login.focus) {
        case login_field::SERVER: pop_character(login.server); break;
        case login_field::USERNAME: pop_character(login.username); break;
        case login_field::PASSWORD:
            if (!login.password.empty()) login.password.pop_back_char();
            break;
        case login_field::KIOSK_PIN:
            if (!login.kiosk_pin.empty()) login.kiosk_pin.pop_back_char();
            break;
        default: break;
        }
    };

    login.focus_pending = true;
    // Ctrl presses match neither branch and other named keys, such as the arrows, change no text.
    if (const auto* text = std::get_if<KeyPress::Text>(&press.value)) {
        type(text->text);
    } else if (const auto* key = std::get_if<KeyPress::Key>(&press.value)) {
        if (key->name == "tab") {
            // Past the last field Tab wraps to the first; with a single field it stays there.
            login.focus = ++at == fields.end() ? fields.front() : *at;
        } else if (key->name == "bksp") {
            erase();
        } else if (key->name == "space") {
            type(" ");
        } else if (key->name == "enter") {
            connect();
        }
    }
}

} // namespace kelp
