#pragma once
// The remembered login kept in setup.toml.

#include <optional>
#include <string>

namespace kelp {

struct Setup {
    std::string server;
    std::string username;
    bool login_shell = true;
    bool remember_server = true;
    bool remember_username = true;
    std::optional<std::string> pin_hash; // kiosk mode only

    bool operator==(const Setup&) const = default;
};

} // namespace kelp
