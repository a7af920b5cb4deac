#pragma once
// The kiosk keyboard's rows: tokens separated by white space, a name in
// braces for a special key, any other token for a key that types itself.

#include <array>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelp {

inline constexpr std::array<std::string_view, 29> KEY_NAMES{
    "esc",  "tab",  "bksp", "enter", "shift", "ctrl", "space", "up", "down", "left",
    "right", "home", "end", "pgup",  "pgdn",  "del",  "ins",   "f1", "f2",   "f3",
    "f4",   "f5",   "f6",   "f7",    "f8",    "f9",   "f10",   "f11", "f12",
};

struct LayoutKey {
    struct Literal {
        std::string text;
        bool operator==(const Literal&) const = default;
    };
    struct Named {
        std::string name; // one of KEY_NAMES
        bool operator==(const Named&) const = default;
    };
    std::variant<Literal, Named> key;
    bool operator==(const LayoutKey&) const = default;
};

using KeyboardLayout = std::vector<std::vector<LayoutKey>>;

// A row naming an unknown special key is left out, silently.
KeyboardLayout parse_keyboard(const std::vector<std::string>& rows);

} // namespace kelp
