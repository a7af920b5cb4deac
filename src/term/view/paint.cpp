/*
 * Walks the model row by row and records draw commands, with the cursor last so that it tints the
 * finished cell. Each row takes two passes: neighbouring cells of equal background merge into one
 * rectangle, then the glyphs go on top. Finishing the backgrounds first keeps a glyph that
 * overhangs its cell from being covered by the next cell's fill.
 */
#include "term/view/paint.hpp"

#include <GL/gl.h>

namespace kelp {

namespace {

// The renderer blends straight alpha; the cursor's colour is defined
// premultiplied, so its rectangle switches the blend function around itself.
void premultiplied_blend(const ImDrawList*, const ImDrawCmd*) { glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA); }

struct CellColors {
    Rgba back;
    Rgba text;
};

CellColors cell_colors(const Cell& cell, const TermColors& colors) {
    // The defaults swap along with the fields: an inverse cell with default colours gets the
    // foreground colour behind its text. Bold does not brighten here.
    if (cell.inverse) {
        return {resolve_color(cell.fg, colors.foreground), resolve_color(cell.bg, colors.background)};
    }
    const Rgba text = resolve_color(cell.fg, colors.foreground);
    return {resolve_color(cell.bg, colors.background), cell.bold ? brighten(text) : text};
}

} // namespace

ImU32 to_imgui(Rgba c) { return IM_COL32(c.r, c.g, c.b, c.a); }

void paint_term(const PaintTarget& t, const Term& term, const TermColors& colors) {
    ImDrawList& draw = *t.draw;
    for (std::size_t r = 0; r < term.rows && r < term.grid.size(); ++r) {
        const auto& row = term.grid[r];
        const float top = t.origin.y + static_cast<float>(r) * t.cell_height;
        const float bottom = top + t.cell_height;
        // Bounded by the row's real length as well as the model's width, so the two may differ
        // without a read past the end.
        const std::size_t cols = std::min<std::size_t>(term.cols, row.size());

        std::size_t run_start = 0;
        Rgba run_color{};
        // Paints cells run_start up to but excluding end. Runs in the theme's background colour
        // are skipped, leaving whatever already lies beneath them.
        const auto flush = [&](std::size_t end) {
            if (end > run_start && run_color != colors.background) {
                draw.AddRectFilled({t.origin.x + static_cast<float>(run_start) * t.cell_width, top},
                                   {t.origin.x + static_cast<float>(end) * t.cell_width, bottom},
                                   to_imgui(run_color));
            }
        };
        for (std::size_t c = 0; c < cols; ++c) {
            const Rgba back = cell_colors(row[c], colors).back;
            // The first cell only sets the colour. With backgrounds red, red, blue, the change at
            // c == 2 flushes cells 0 and 1.
            if (c == 0) {
                run_color = back;
            } else if (back != run_color) {
                flush(c);
                run_start = c;
                run_color = back;
            }
        }
        // The last run has no colour change after it to flush it; with no columns this draws
        // nothing.
        flush(cols);

        for (std::size_t c = 0; c < cols; ++c) {
            const Cell& cell = row[c];
            if (cell.ch == U' ' || cell.ch == U'\0') continue;
            // The font atlas holds the Basic Multilingual Plane only.
            const auto glyph = cell.ch > 0xFFFF ? ImWchar{0xFFFD} : static_cast<ImWchar>(cell.ch);
            t.font->RenderChar(&draw, t.font_size, {t.origin.x + static_cast<float>(c) * t.cell_width, top},
                               to_imgui(cell_colors(cell, colors).text), glyph);
        }
    }

    if (term.cursor_visible && term.cursor_row < term.rows && term.cursor_col < term.cols) {
        const ImVec2 min{t.origin.x + static_cast<float>(term.cursor_col) * t.cell_width,
                         t.origin.y + static_cast<float>(term.cursor_row) * t.cell_height};
        // Callbacks are queued in the draw list and run at render time, so the blend change
        // affects only the rectangle between them. Without the reset, later draws would keep the
        // premultiplied blending.
        draw.AddCallback(premultiplied_blend, nullptr);
        draw.AddRectFilled(min, {min.x + t.cell_width, min.y + t.cell_height}, to_imgui(CURSOR_PREMULTIPLIED));
        draw.AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    }
}

} // namespace kelp
