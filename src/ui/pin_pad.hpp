#pragma once
// The numeric PIN input of the PIN prompt: keys of the physical keyboard and
// a grid of twelve buttons that touch screens can use.

#include "session/secret.hpp"
#include "term/view/frame_input.hpp"

#include <cstddef>
#include <string_view>

struct ImFont;

namespace kelp {

inline constexpr std::size_t PIN_MAX_DIGITS = 16;
// The pad's grid: three 64-point columns 8 points apart.
inline constexpr float PIN_PAD_WIDTH = 208;
inline constexpr float PIN_PAD_HEIGHT = 4 * 48 + 3 * 8;

bool is_ascii_digit(char c);

// The frame's keyboard input, in event order: digits of typed text are
// appended, Backspace removes the last one. True when Enter was pressed.
bool pin_pad_keys(const FrameInput& input, Secret& pin);

// Draws the grid of buttons at the cursor; true when OK was clicked.
bool pin_pad_buttons(Secret& pin, std::string_view ok_label, ImFont* font);

// Keeps the first PIN_MAX_DIGITS characters.
void cut_pin(Secret& pin);

} // namespace kelp
