#pragma once
// The numeric PIN input of the PIN prompt: keys of the physical keyboard and
// a grid of twelve buttons that touch screens can use.

#include "session/secret.hpp"
#include "term/view/frame_input.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

struct ImFont;

namespace kelp {

inline constexpr std::size_t PIN_MAX_DIGITS = 16;
// The pad's grid: three 64-point columns 8 points apart.
inline constexpr float PIN_PAD_WIDTH = 208;
inline constexpr float PIN_PAD_HEIGHT = 4 * 48 + 3 * 8;

bool is_ascii_digit(char c);

// The frame's keyboard input from its event `from` on, in event order:
// digits of typed text are appended, Backspace removes the last one. A
// press of Enter confirms the PIN typed so far and ends the reading: the
// index of the event after it, or none when there was no Enter. What was
// typed after it is for whatever the confirmation leads to.
std::optional<std::size_t> pin_pad_keys(const FrameInput& input, Secret& pin, std::size_t from = 0);

// Draws the grid of buttons at the cursor; true when OK was clicked.
bool pin_pad_buttons(Secret& pin, std::string_view ok_label, ImFont* font);

// Keeps the first PIN_MAX_DIGITS characters.
void cut_pin(Secret& pin);

} // namespace kelp
