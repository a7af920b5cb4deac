#pragma once
// How many cells fit into the view's area.

#include <cstdint>

namespace kelp {

struct GridSize {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    bool operator==(const GridSize&) const = default;
};

// The grid never gets smaller than this, even when the area is.
inline constexpr std::uint16_t MIN_COLS = 20;
inline constexpr std::uint16_t MIN_ROWS = 5;

// Requires both cell sizes above 0.
GridSize fit_grid(float area_width, float area_height, float cell_width, float cell_height);

} // namespace kelp
