#pragma once

#include "app/runner.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace kelp {

// Any PNG, whatever its colour type and depth, as 8-bit RGBA under the
// decoder's default limits; nothing when it does not decode.
std::optional<IconImage> decode_png_icon(std::span<const std::uint8_t> png);

} // namespace kelp
