#pragma once
// The fonts the screens use. Dear ImGui bakes one font per size, so the
// atlas holds every size a screen asks for; each is the toolkit's default
// font with the embedded fonts merged behind it as fallbacks.

#include <imgui.h>

#include <array>

namespace kelp {

// Text sizes, in points, that the screens draw with.
inline constexpr std::array<float, 9> UI_FONT_SIZES = {13, 14, 15, 16, 18, 20, 22, 24, 26};
inline constexpr float MONO_TEXT_SIZE = 14;

struct Fonts {
    std::array<ImFont*, UI_FONT_SIZES.size()> ui{};
    ImFont* terminal = nullptr; // Noto Sans Mono with the symbol fallback
    float terminal_size = 0; // the pixel height ImGui draws it at
    // The same at 14 points, whatever the terminal's size: the texts that
    // show fingerprints, so that they line up and fit their column.
    ImFont* mono = nullptr;

    // The registered font closest to `size`.
    ImFont* at(float size) const;
};

// Adds every font to the atlas. The atlas does not own the embedded data.
Fonts install_fonts(ImFontAtlas& atlas, float terminal_size);

} // namespace kelp
