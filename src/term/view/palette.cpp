/*
 * Turns a cell's default, indexed or RGB colour into an opaque one; the default case takes the
 * fallback's channels but not its alpha.
 */
#include "term/view/palette.hpp"

namespace kelp {

Rgba resolve_color(const CellColor& color, Rgba fallback) {
    switch (color.kind()) {
    case CellColor::Kind::Default: return {fallback.r, fallback.g, fallback.b, 255};
    case CellColor::Kind::Indexed: return palette_color(color.indexed().index);
    case CellColor::Kind::Rgb: {
        const auto c = color.rgb();
        return {c.r, c.g, c.b, 255};
    }
    }
    return fallback;
}

} // namespace kelp
