#pragma once
// The terminal model: the screen state of the program in the session. A grid
// of cells without scrollback, the cursor, the scroll region, the pen, the
// cursor visibility, the mouse-reporting switches, a saved cursor position
// and, while the alternate screen is shown, a copy of the main screen.
//
// The model is the VT parser's performer. It never answers the program and
// never fails: whatever does not fit is clamped or ignored.

#include "term/cell.hpp"
#include "term/grid.hpp"
#include "term/vt_performer.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kelp {

struct CursorPos {
    std::size_t row = 0;
    std::size_t col = 0;
    friend bool operator==(const CursorPos&, const CursorPos&) = default;
};

// The main screen kept aside while the alternate screen is shown.
struct AltSaved {
    TermGrid grid;
    std::size_t cursor_row = 0;
    std::size_t cursor_col = 0;
    friend bool operator==(const AltSaved&, const AltSaved&) = default;
};

class Term final : public VtPerformer {
public:
    // A model of that size in its initial state; 0 rows or 0 columns give a
    // model without cells until the first resize.
    Term(std::size_t rows, std::size_t cols);

    // Invariants kept by every operation:
    //  - grid holds exactly rows rows of exactly cols cells each;
    //  - cursor_row < rows when rows > 0; cursor_col <= cols when cols > 0,
    //    where cursor_col == cols means a character was just written into the
    //    last column and the wrap is still pending;
    //  - scroll_bottom <= rows; scroll_top may lie at or past scroll_bottom,
    //    and then the region is empty and nothing scrolls.
    std::optional<CursorPos> saved_cursor;
    TermGrid grid;
    std::optional<AltSaved> alt_saved;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::size_t cursor_row = 0;
    std::size_t cursor_col = 0;
    std::size_t scroll_top = 0;    // inclusive
    std::size_t scroll_bottom = 0; // exclusive
    CellColor fg;
    CellColor bg;
    bool cursor_visible = true;
    bool bold = false;
    bool inverse = false;
    bool mouse_buttons = false; // private mode 1000
    bool mouse_drag = false;    // private mode 1002
    bool mouse_motion = false;  // private mode 1003
    bool mouse_sgr = false;     // private mode 1006

    // Reading for painting.
    std::span<const Cell> row(std::size_t r) const noexcept { return grid[r]; }
    const Cell& cell(std::size_t r, std::size_t c) const noexcept { return grid[r][c]; }

    // Performer calls.
    void print(char32_t ch) override;
    void execute(std::uint8_t byte) override;
    void csi_dispatch(const CsiParams& params, std::span<const std::uint8_t> intermediates,
                      bool overflow, std::uint8_t final_byte) override;
    void esc_dispatch(std::span<const std::uint8_t> intermediates, bool overflow,
                      std::uint8_t final_byte) override;
    void osc_dispatch(std::span<const std::string_view>, bool) override {}
    void dispatch_text_run(std::string_view utf8) override;

    void line_feed();
    void scroll_up();
    void scroll_down();
    // Fits the model to a new size: rows cut or padded with blanks, no reflow.
    void resize(std::size_t new_cols, std::size_t new_rows);
    // Graphic rendition over a non-empty list of values.
    void apply_sgr(std::span<const std::uint16_t> values);

private:
    void erase_in_display(std::size_t mode);
    void erase_in_line(std::size_t mode);
    void set_private_mode(std::uint16_t mode, bool on);
    void enter_alternate_screen();
    void leave_alternate_screen();
    void restore_cursor();
    // Writes printable characters of a text run into the cursor's row, from
    // the cursor up to the row's end or the next control; returns where it
    // stopped. Precondition: the cursor is inside the grid.
    const std::uint8_t* write_row_run(const std::uint8_t* it, const std::uint8_t* end);
};

} // namespace kelp
