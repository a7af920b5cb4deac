#pragma once
// What the login form holds between frames.

#include "session/secret.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelp {

struct LoginForm {
    std::string server;
    std::string username;
    Secret password;  // wiped whenever it is emptied or released
    Secret kiosk_pin; // asked only at a kiosk's first login
    std::optional<std::string> message;
    bool login_shell = true;
    bool remember_server = true;
    bool remember_username = true;
    bool focus_pending = true;
    std::uint8_t focus = 0; // 0 server, 1 username, 2 password, 3 kiosk PIN
};

namespace login_field {
constexpr std::uint8_t SERVER = 0;
constexpr std::uint8_t USERNAME = 1;
constexpr std::uint8_t PASSWORD = 2;
constexpr std::uint8_t KIOSK_PIN = 3;
} // namespace login_field

// The PIN a kiosk's first login may set: empty, or 4 to 16 ASCII digits.
bool acceptable_pin(const Secret& pin);

} // namespace kelp

namespace kelp {

// The logo as shown: line breaks before the first line and after the last
// removed, every line padded with spaces to the longest one, CR LF read as
// LF. Widths count characters, not bytes.
std::string padded_logo(std::string_view logo);

} // namespace kelp
