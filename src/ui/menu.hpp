#pragma once
// The popup menu's state and entries.

#include "term/view/frame_input.hpp"

#include <cstdint>

namespace kelp {

enum class MenuPhase : std::uint8_t { Open = 0, JustOpened = 1, Closed = 2 };

// Which corner of the menu sits at its position.
enum class MenuPivot { TopLeft, BottomLeft };

struct MenuPopup {
    Point position;
    MenuPivot pivot = MenuPivot::TopLeft;
    MenuPhase phase = MenuPhase::Closed;
};

enum class MenuItem { Restart, Reinitialize, Logout, Exit };

} // namespace kelp
