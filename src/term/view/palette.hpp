#pragma once
// The 256-colour palette and how a cell's colour becomes a drawn colour.

#include "term/cell.hpp"

#include <array>
#include <cstdint>

namespace kelp {

struct Rgba {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;
    bool operator==(const Rgba&) const = default;
};

inline constexpr std::array<Rgba, 16> BASE_PALETTE = {{
    {0x00, 0x00, 0x00, 255}, {0xAA, 0x00, 0x00, 255}, {0x00, 0xAA, 0x00, 255}, {0xAA, 0x55, 0x00, 255},
    {0x00, 0x00, 0xAA, 255}, {0xAA, 0x00, 0xAA, 255}, {0x00, 0xAA, 0xAA, 255}, {0xAA, 0xAA, 0xAA, 255},
    {0x55, 0x55, 0x55, 255}, {0xFF, 0x55, 0x55, 255}, {0x55, 0xFF, 0x55, 255}, {0xFF, 0xFF, 0x55, 255},
    {0x55, 0x55, 0xFF, 255}, {0xFF, 0x55, 0xFF, 255}, {0x55, 0xFF, 0xFF, 255}, {0xFF, 0xFF, 0xFF, 255},
}};

// The colour of palette entry `index`: the base colours, the 6x6x6 cube,
// then the grey ramp.
constexpr Rgba palette_color(std::uint8_t index) {
    if (index < 16) return BASE_PALETTE[index];
    if (index < 232) {
        const int k = index - 16;
        const auto level = [](int v) { return static_cast<std::uint8_t>(v == 0 ? 0 : 55 + 40 * v); };
        return {level(k / 36), level((k / 6) % 6), level(k % 6), 255};
    }
    const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - 232));
    return {grey, grey, grey, 255};
}

// `fallback` is the default foreground or background, by use. Always opaque.
Rgba resolve_color(const CellColor& color, Rgba fallback);

// Bold text is drawn brighter: each channel raised by 40, capped.
constexpr Rgba brighten(Rgba c) {
    const auto up = [](std::uint8_t v) { return static_cast<std::uint8_t>(v > 215 ? 255 : v + 40); };
    return {up(c.r), up(c.g), up(c.b), c.a};
}

} // namespace kelp
