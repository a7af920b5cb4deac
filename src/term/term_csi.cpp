// The CSI and ESC sequences the model understands: a practical subset of
// ECMA-48 and the VT100 / xterm sequences. Everything else is ignored, and
// no query is ever answered.

#include "term/term.hpp"
#include "term/vt_bytes.hpp"

#include <algorithm>
#include <array>

namespace kelp {
namespace {

// The largest index below count, or 0 when there is none.
constexpr std::size_t last_index(std::size_t count) noexcept { return count > 0 ? count - 1 : 0; }

// Only the first value of each parameter counts; sub-parameters are dropped.
struct Params {
    const CsiParams& raw;

    std::size_t size() const noexcept { return raw.size(); }
    // A missing parameter reads as 0, like an empty one.
    std::uint16_t at(std::size_t i) const noexcept { return i < raw.size() ? raw.first(i) : 0; }
    // A repeat count: 0 and absent mean 1.
    std::size_t count() const noexcept { return at(0) ? at(0) : 1; }
    // A 1-based position made 0-based: 0 and absent mean the first.
    std::size_t position(std::size_t i) const noexcept { return at(i) ? at(i) - 1u : 0; }
};

bool contains(std::span<const std::uint8_t> bytes, std::uint8_t wanted) {
    return std::find(bytes.begin(), bytes.end(), wanted) != bytes.end();
}

// A private marker (? > < =) leads a family of sequences of their own that
// merely share finals with the plain ones: ESC [ ? 1001 r restores saved
// private modes, ESC [ > 4 ; m sets key modifiers, ESC [ ? u asks about the
// keyboard protocol. The parser keeps the marker as the first intermediate.
bool has_private_marker(std::span<const std::uint8_t> intermediates) {
    return !intermediates.empty() && vt::is_private_marker(intermediates.front());
}

enum class PrivateMode : std::uint16_t {
    CursorVisible = 25,
    MouseButtons = 1000,
    MouseDrag = 1002,
    MouseMotion = 1003,
    MouseSgr = 1006,
    AlternateScreen = 1049,
};

} // namespace

void Term::csi_dispatch(const CsiParams& raw, std::span<const std::uint8_t> intermediates,
                        bool overflow, std::uint8_t final_byte) {
    if (overflow) return; // an overlong sequence is dropped whole
    // Of the private sequences only the DEC modes of h and l are known; taken
    // as their plain forms the others would wreck the region, pen or cursor
    // for the rest of the session.
    if (has_private_marker(intermediates) && final_byte != 'h' && final_byte != 'l') return;
    // Other intermediates make other functions too (ESC [ 0 % m, ESC [ 2 SP
    // u): the region, pen and saved cursor change only for the plain forms.
    const bool plain = intermediates.empty();
    const Params p{raw};
    const std::size_t n = p.count();
    auto& r = cursor_row;
    auto& c = cursor_col;

    switch (final_byte) {
    case '@': // ICH
        if (r < rows && c < cols) {
            const auto line = grid[r];
            const std::size_t k = std::min(n, cols - c);
            std::move_backward(line.begin() + static_cast<std::ptrdiff_t>(c),
                               line.end() - static_cast<std::ptrdiff_t>(k), line.end());
            grid.blank_cells(r, c, c + k);
        }
        break;
    case 'A': r = r > n ? r - n : 0; break;                           // CUU
    case 'B': r = std::min(r + n, last_index(rows)); break;           // CUD
    case 'C': c = std::min(c + n, last_index(cols)); break;           // CUF
    case 'D': c = c > n ? c - n : 0; break;                           // CUB
    case 'G':                                                         // CHA
    case '`': c = std::min(p.position(0), last_index(cols)); break;   // HPA
    case 'H':                                                         // CUP
    case 'f':                                                         // HVP
        // No origin mode: positions count from the screen's corner.
        r = std::min(p.position(0), last_index(rows));
        c = std::min(p.position(1), last_index(cols));
        break;
    case 'd': r = std::min(p.position(0), last_index(rows)); break;   // VPA
    case 'J': erase_in_display(p.at(0)); break;                       // ED
    case 'K': erase_in_line(p.at(0)); break;                          // EL
    case 'L':                                                         // IL
        // The region's top is not consulted: above the region the rows
        // from the cursor down to its bottom shift.
        if (r < scroll_bottom) grid.scroll_down(r, scroll_bottom, n);
        break;
    case 'M':                                                         // DL
        if (r < scroll_bottom && r < rows) grid.scroll_up(r, scroll_bottom, n);
        break;
    case 'P':                                                         // DCH
        if (r < rows && c < cols) {
            const auto line = grid[r];
            const std::size_t k = std::min(n, cols - c);
            std::move(line.begin() + static_cast<std::ptrdiff_t>(c + k), line.end(),
                      line.begin() + static_cast<std::ptrdiff_t>(c));
            grid.blank_cells(r, cols - k, cols);
        }
        break;
    case 'S': grid.scroll_up(scroll_top, scroll_bottom, n); break;   // SU
    case 'T': grid.scroll_down(scroll_top, scroll_bottom, n); break; // SD
    case 'X':                                                               // ECH
        if (r < rows && c < cols) grid.blank_cells(r, c, c + n);
        break;
    case 'h':                                                         // SM
    case 'l':                                                         // RM
        // Only the private (DEC) modes are known; ANSI modes such as insert
        // mode are ignored.
        if (contains(intermediates, '?'))
            for (std::size_t i = 0; i < p.size(); ++i) set_private_mode(p.at(i), final_byte == 'h');
        break;
    case 'm': {                                                       // SGR
        constexpr std::uint16_t kReset = 0;
        if (!plain) break;
        if (raw.empty()) {
            apply_sgr({&kReset, 1});
        } else if (raw.values().size() == raw.size()) {
            apply_sgr(raw.values()); // no sub-parameters: the values are P
        } else {
            std::array<std::uint16_t, kMaxCsiValues> firsts;
            for (std::size_t i = 0; i < raw.size(); ++i) firsts[i] = raw.first(i);
            apply_sgr({firsts.data(), raw.size()});
        }
        break;
    }
    case 'r':                                                         // DECSTBM
        // No check that top < bottom and no homing: an empty region simply
        // scrolls nothing.
        if (!plain) break;
        scroll_top = p.position(0);
        scroll_bottom = p.at(1) ? std::min<std::size_t>(rows, p.at(1)) : rows;
        break;
    case 's':                                                         // SCOSC
        if (plain) saved_cursor = CursorPos{r, c};
        break;
    case 'u':                                                         // SCORC
        if (plain) restore_cursor();
        break;
    default: break;
    }
}

void Term::erase_in_display(std::size_t mode) {
    const std::size_t r = cursor_row;
    const std::size_t c = cursor_col;
    switch (mode) {
    case 0:
        if (r < rows) grid.blank_cells(r, c, cols);
        for (std::size_t i = r + 1; i < rows; ++i) grid.blank_row(i);
        break;
    case 1:
        for (std::size_t i = 0; i < std::min(r, rows); ++i) grid.blank_row(i);
        if (r < rows && cols > 0) grid.blank_cells(r, 0, std::min(c, cols - 1) + 1);
        break;
    case 2:
    case 3:
        grid.blank_all();
        break;
    default: break;
    }
}

void Term::erase_in_line(std::size_t mode) {
    if (cursor_row >= rows) return;
    const std::size_t r = cursor_row;
    switch (mode) {
    case 0: grid.blank_cells(r, cursor_col, cols); break;
    case 1:
        if (cols > 0) grid.blank_cells(r, 0, std::min(cursor_col, cols - 1) + 1);
        break;
    case 2: grid.blank_row(r); break;
    default: break;
    }
}

void Term::set_private_mode(std::uint16_t mode, bool on) {
    switch (static_cast<PrivateMode>(mode)) {
    case PrivateMode::CursorVisible: cursor_visible = on; return;
    case PrivateMode::MouseButtons: mouse_buttons = on; return;
    case PrivateMode::MouseDrag: mouse_drag = on; return;
    case PrivateMode::MouseMotion: mouse_motion = on; return;
    case PrivateMode::MouseSgr: mouse_sgr = on; return;
    case PrivateMode::AlternateScreen:
        if (on)
            enter_alternate_screen();
        else
            leave_alternate_screen();
        return;
    }
    // Any other mode is ignored.
}

void Term::enter_alternate_screen() {
    // Entering twice keeps only the screen of the second entry.
    alt_saved = AltSaved{grid, cursor_row, cursor_col};
    grid.blank_all();
    cursor_row = 0;
    cursor_col = 0;
}

void Term::leave_alternate_screen() {
    if (!alt_saved) return;
    // The view may have resized the model meanwhile: the main screen comes
    // back fitted to the size of the moment.
    alt_saved->grid.fit(cols, rows);
    grid = std::move(alt_saved->grid);
    cursor_row = std::min(alt_saved->cursor_row, last_index(rows));
    cursor_col = std::min(alt_saved->cursor_col, last_index(cols));
    alt_saved.reset();
}

void Term::restore_cursor() {
    if (!saved_cursor) return;
    cursor_row = std::min(saved_cursor->row, last_index(rows));
    cursor_col = std::min(saved_cursor->col, last_index(cols));
}

void Term::esc_dispatch(std::span<const std::uint8_t> intermediates, bool, std::uint8_t final_byte) {
    // Any intermediate (character-set designations and the like) means a
    // sequence the model does not know; an overlong one always has them.
    if (!intermediates.empty()) return;
    switch (final_byte) {
    case '7': saved_cursor = CursorPos{cursor_row, cursor_col}; break; // DECSC, position only
    case '8': restore_cursor(); break;                                 // DECRC
    case 'D': line_feed(); break;                                      // IND
    case 'M':                                                          // RI
        if (cursor_row == scroll_top)
            scroll_down();
        else if (cursor_row > 0)
            --cursor_row;
        break;
    default: break;
    }
}

} // namespace kelp
