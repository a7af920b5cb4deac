// Graphic rendition: the pen's colours and the two attributes the model
// keeps. Other attributes (dim, italic, underline, blink, ...) are ignored.

#include "term/term.hpp"

namespace kelp {
namespace {

constexpr std::uint8_t low_byte(std::uint16_t v) noexcept { return static_cast<std::uint8_t>(v % 256); }

// 38 / 48 followed by 5;n (palette) or 2;r;g;b (direct). Returns how many
// values were consumed; a short form consumes only the 38 or 48 itself and
// leaves the rest to be read as ordinary values.
std::size_t extended_color(std::span<const std::uint16_t> v, std::size_t i, CellColor& out) {
    if (i + 2 < v.size() && v[i + 1] == 5) {
        out = CellColor::Indexed{low_byte(v[i + 2])};
        return 3;
    }
    if (i + 4 < v.size() && v[i + 1] == 2) {
        out = CellColor::Rgb{low_byte(v[i + 2]), low_byte(v[i + 3]), low_byte(v[i + 4])};
        return 5;
    }
    return 1;
}

} // namespace

void Term::apply_sgr(std::span<const std::uint16_t> v) {
    std::size_t i = 0;
    while (i < v.size()) {
        const std::uint16_t value = v[i];
        std::size_t step = 1;
        if (value >= 30 && value <= 37)
            fg = CellColor::Indexed{static_cast<std::uint8_t>(value - 30)};
        else if (value >= 40 && value <= 47)
            bg = CellColor::Indexed{static_cast<std::uint8_t>(value - 40)};
        else if (value >= 90 && value <= 97)
            fg = CellColor::Indexed{static_cast<std::uint8_t>(value - 82)};
        else if (value >= 100 && value <= 107)
            bg = CellColor::Indexed{static_cast<std::uint8_t>(value - 92)};
        else
            switch (value) {
            case 0:
                fg = CellColor::Default{};
                bg = CellColor::Default{};
                bold = false;
                inverse = false;
                break;
            case 1: bold = true; break;
            case 7: inverse = true; break;
            case 22: bold = false; break;
            case 27: inverse = false; break;
            case 38: step = extended_color(v, i, fg); break;
            case 39: fg = CellColor::Default{}; break;
            case 48: step = extended_color(v, i, bg); break;
            case 49: bg = CellColor::Default{}; break;
            default: break;
            }
        i += step;
    }
}

} // namespace kelp
