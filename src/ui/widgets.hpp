#pragma once
// Small drawing helpers the screens and dialogs share.

#include <imgui.h>

#include <cmath>
#include <string_view>

namespace kelp {

// Layout offsets land on 1/32 of a point, so that centring does not blur.
inline float snap(float x) { return std::round(x * 32) / 32; }

// A button that still takes clicks while a modal window blocks the rest:
// the kiosk strips stay usable beside the logout and PIN dialogs, but a tap
// on anything drawn over the button (a dialog, the menu) stays there. Its
// click is read from the pointer rather than from ImGui's active item: after
// each on-screen key the login form gives the keyboard focus back to its
// field, and when that lands in the frame of the next tap's press, the field
// would take the press from the button.
bool strip_button(const char* label, float width, float height);

// The dark colour scheme with every button and modal filled opaquely: text
// drawn over other text cannot be read. Buttons keep the colour they show
// over a window's own fill.
void fill_opaquely(ImGuiStyle& style);

// Symbols that the label fonts have too small or not at all, drawn as lines.
enum class DrawnSymbol { ArrowUp, ArrowDown, ArrowLeft, ArrowRight, DoubleArrowLeft };

// A button showing `symbol` in place of a text label, its long side as tall
// as the capitals and digits of the current font, so that it matches the
// labels beside it; `id` names the button. A strip button when `strip`.
bool symbol_button(const char* id, DrawnSymbol symbol, ImVec2 size, bool strip);

// Every line of `text` centred across a column of `width`; a line wider
// than the column is wrapped at its last blank that fits, and each of its
// pieces centred.
void centred_text(std::string_view text, float width);

// Whether the current auto-sized window was fitted to the content drawn in
// it so far. ImGui fits such a window to its previous frame's content, so a
// frame that changes the content shows the old size: call before End().
bool auto_size_settled();

// A busy indicator: a rotating arc `size` points across at the cursor.
void spinner(float size);

} // namespace kelp
