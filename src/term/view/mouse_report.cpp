/*
 * Encodes one mouse event as an escape sequence. Both forms send 1-based positions, SGR as decimal
 * text and X10 as single raw bytes.
 */
#include "term/view/mouse_report.hpp"

#include <algorithm>

namespace kelp {

namespace {
// X10 carries each coordinate as one byte offset by 33, so 222 and beyond
// cannot be told apart and all saturate.
constexpr unsigned X10_COORD_MAX = 255;
constexpr unsigned X10_OFFSET = 32;
constexpr unsigned MOTION_FLAG = 32;
constexpr unsigned X10_RELEASE = 3;

char x10_coord(std::uint16_t v) {
    // Column 0 becomes 33 and column 221 becomes 254. The sum is unsigned, so even 65535 saturates
    // instead of wrapping.
    return static_cast<char>(std::min<unsigned>(unsigned{v} + 1 + X10_OFFSET, X10_COORD_MAX));
}
} // namespace

std::string mouse_report(std::uint8_t button, std::uint16_t col, std::uint16_t row, MouseAction action,
                         bool sgr) {
    // Dragging with button 0 gives 32; moving with none held, 3, gives 35.
    const unsigned code = action == MouseAction::Motion ? unsigned{button} + MOTION_FLAG : unsigned{button};
    if (sgr) {
        return "\x1b[<" + std::to_string(code) + ";" + std::to_string(unsigned{col} + 1) + ";" +
               std::to_string(unsigned{row} + 1) + (action == MouseAction::Release ? "m" : "M");
    }
    std::string out = "\x1b[M";
    // X10 has one release code for all buttons, while SGR keeps the button and marks the release
    // with its final m.
    const unsigned x10_code = action == MouseAction::Release ? X10_RELEASE : code;
    out.push_back(static_cast<char>(std::min<unsigned>(x10_code + X10_OFFSET, 255)));
    out.push_back(x10_coord(col));
    out.push_back(x10_coord(row));
    return out;
}

} // namespace kelp
