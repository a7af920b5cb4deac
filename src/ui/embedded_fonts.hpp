#pragma once
// The font files built into the executable.

#include <span>

namespace kelp {

// Noto Sans Mono Regular, whole.
std::span<const unsigned char> noto_sans_mono_ttf();
// Noto Sans Symbols 2 cut down to U+2713 (check mark) and U+2717 (ballot cross).
std::span<const unsigned char> noto_symbols2_subset_ttf();

} // namespace kelp
