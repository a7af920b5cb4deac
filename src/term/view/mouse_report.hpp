#pragma once
// The bytes of one mouse report, in the SGR (mode 1006) or the X10 form.

#include <cstdint>
#include <string>

namespace kelp {

enum class MouseAction : std::uint8_t { Press = 0, Release = 1, Motion = 2 };

// Button codes: 0 primary, 1 middle, 2 secondary, 3 none (motion only),
// 64 wheel up, 65 wheel down. Column and row are 0-based.
std::string mouse_report(std::uint8_t button, std::uint16_t col, std::uint16_t row, MouseAction action,
                         bool sgr);

} // namespace kelp
