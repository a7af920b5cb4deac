#pragma once
// What the terminal view remembers between frames about the pointer, so it
// can report drags, releases and wheel steps to the program.

#include "term/view/frame_input.hpp"

#include <cstdint>
#include <optional>
#include <utility>

namespace kelp {

using CellPos = std::pair<std::uint16_t, std::uint16_t>; // column, row

struct MouseState {
    std::optional<Point> press_pos; // only for a touch press
    float wheel_accum = 0;          // points not yet turned into reports, signed
    std::optional<CellPos> last_cell;
    bool held = false;
    std::uint8_t held_button = 0;   // 0 primary, 1 middle, 2 secondary

    bool operator==(const MouseState&) const = default;
};

} // namespace kelp
