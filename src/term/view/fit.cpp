/*
 * Turns an area and a cell size into whole columns and rows, rounding down and saturating to 16
 * bits before the minimum applies.
 */
#include "term/view/fit.hpp"

#include <algorithm>
#include <cmath>

namespace kelp {

namespace {
std::uint16_t count(float extent, float cell, std::uint16_t minimum) {
    const float n = std::floor(extent / cell);
    // 0/0 gives NaN, which clamp would pass on to an undefined integer cast.
    const float clamped = std::isnan(n) ? 0.0f : std::clamp(n, 0.0f, 65535.0f);
    return std::max(static_cast<std::uint16_t>(clamped), minimum);
}
} // namespace

GridSize fit_grid(float area_width, float area_height, float cell_width, float cell_height) {
    return {count(area_width, cell_width, MIN_COLS), count(area_height, cell_height, MIN_ROWS)};
}

} // namespace kelp
