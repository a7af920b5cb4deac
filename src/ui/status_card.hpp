#pragma once
// The card over the dimmed terminal on the screens after the login that are
// not the running terminal: what is going on, and the buttons that help.

#include "ui/screen.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelp {

class AppState;

enum class StatusAction : std::uint8_t {
    RetryNow = 0,      // try now, or connect again without accepting a changed key
    RestartLocal = 1,  // start the local program again
    ConfirmLogout = 2, // ask whether to log out
    BackToLogin = 3,
    AcceptKey = 4,     // accept the server's new host key
    Exit = 5,
};

struct StatusEntry {
    StatusAction action = StatusAction::RetryNow;
    std::string text;
    bool operator==(const StatusEntry&) const = default;
};

struct StatusCard {
    std::string title;
    std::string body;
    std::optional<std::string> third; // shown in the warning colour
    bool busy = false;
    std::vector<StatusEntry> entries;
    bool operator==(const StatusCard&) const = default;
};

// Whole seconds left until `deadline`, rounded up; 0 once it has passed.
std::uint64_t seconds_left(MonoTime deadline, MonoTime now);

// The card of the application's current screen; an empty card on the
// screens that show none.
StatusCard build_status_card(const AppState& app, MonoTime now);

} // namespace kelp
