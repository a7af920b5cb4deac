#pragma once
// Paints the terminal model into a draw list: background runs, glyphs at
// their cells' corners, then the cursor block.

#include "term/term.hpp"
#include "term/view/palette.hpp"

#include <imgui.h>

namespace kelp {

struct TermColors {
    Rgba foreground;
    Rgba background;
};

// The cursor is a translucent light block over its cell, given as
// premultiplied bytes and drawn with premultiplied blending.
inline constexpr Rgba CURSOR_PREMULTIPLIED = {180, 180, 180, 100};

struct PaintTarget {
    ImDrawList* draw = nullptr;
    ImFont* font = nullptr;
    float font_size = 0;
    ImVec2 origin;
    float cell_width = 0;
    float cell_height = 0;
};

ImU32 to_imgui(Rgba c);

void paint_term(const PaintTarget& target, const Term& term, const TermColors& colors);

} // namespace kelp
