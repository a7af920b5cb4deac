#pragma once
// The modal dialogs over the screens: logging out, and the PIN guard.

#include "session/secret.hpp"

#include <variant>

namespace kelp {

enum class PinAction { Exit, AcceptNewKey };

struct Dialog {
    struct Logout { bool operator==(const Logout&) const = default; };
    struct Pin {
        PinAction action = PinAction::Exit;
        bool operator==(const Pin&) const = default;
    };

    std::variant<Logout, Pin> kind;
    Secret typed_pin;
    bool wrong_pin = false;

    bool operator==(const Dialog&) const = default;
};

} // namespace kelp
