#pragma once
// What a terminal sends for a named key. Letters, digits, space and
// punctuation arrive as typed text instead and have no encoding here.

#include "term/view/frame_input.hpp"

#include <optional>
#include <string_view>

namespace kelp {

// Shift changes only Tab (back-tab). The arrows always use the normal
// CSI form: application cursor keys are not supported.
std::optional<std::string_view> key_bytes(Key key, bool shift);

} // namespace kelp
