#pragma once
// Turns one frame's input into the bytes a terminal sends: keys, typed text
// and clipboard first, in event order, then the mouse reports.

#include "term/view/frame_input.hpp"
#include "term/view/mouse_state.hpp"

#include <cstdint>
#include <string>

namespace kelp {

struct MouseModes {
    bool buttons = false; // 1000
    bool drag = false;    // 1002
    bool motion = false;  // 1003
    bool sgr = false;     // 1006
};

// Which secondary clicks belong to the popup menu rather than the program.
enum class MenuButtonClaim { Always, WithShift };

struct Rect {
    float left = 0;
    float top = 0;
    float width = 0;
    float height = 0;

    bool contains(Point p) const {
        return p.x >= left && p.x <= left + width && p.y >= top && p.y <= top + height;
    }
};

struct GridGeometry {
    Rect area;
    float cell_width = 0;
    float cell_height = 0;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
};

// Keyboard and clipboard bytes of the frame's events, in order.
std::string keyboard_bytes(const FrameInput& input);

// Mouse reports of the frame, updating `mouse`. `pointer_on_panels` is
// false when a popup, modal or floating area lies under the latest pointer
// position.
std::string mouse_bytes(const FrameInput& input, const MouseModes& modes, MouseState& mouse,
                        const GridGeometry& grid, bool pointer_on_panels, MenuButtonClaim claim);

std::string terminal_input_bytes(const FrameInput& input, const MouseModes& modes, MouseState& mouse,
                                 const GridGeometry& grid, bool pointer_on_panels, MenuButtonClaim claim);

} // namespace kelp
