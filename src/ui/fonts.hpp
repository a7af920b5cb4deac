#pragma once
// The fonts the screens use. Dear ImGui bakes one font per size, so the
// atlas holds every size a screen asks for; each is the toolkit's default
// font with the embedded fonts merged behind it as fallbacks.

#include <imgui.h>

#include <array>

namespace kelp {

// Text sizes, in points, that the screens draw with: the toolkit's own
// (13), the menu outside kiosk mode (15), buttons and card bodies (16), the
// kiosk's strips and key caps (18), titles and the PIN pad (20, 22, 26).
// Every size is a rasterised copy of its glyphs, made at start-up: only the
// sizes a mode draws with are made.
inline constexpr std::array<float, 7> UI_FONT_SIZES = {13, 15, 16, 18, 20, 22, 26};
inline constexpr float DESKTOP_ONLY_SIZE = 15;
inline constexpr float KIOSK_ONLY_SIZE = 18;
inline constexpr float MONO_TEXT_SIZE = 14;

struct Fonts {
    std::array<ImFont*, UI_FONT_SIZES.size()> ui{}; // null for a size the mode does not draw with
    ImFont* terminal = nullptr; // Noto Sans Mono with the symbol fallback
    float terminal_size = 0; // the pixel height ImGui draws it at
    // The same at 14 points, whatever the terminal's size: the texts that
    // show fingerprints, so that they line up and fit their column.
    ImFont* mono = nullptr;

    // The registered font closest to `size`.
    ImFont* at(float size) const;
};

// Adds every font of the mode to the atlas. The atlas does not own the
// embedded data.
Fonts install_fonts(ImFontAtlas& atlas, float terminal_size, bool kiosk);

// Rasterises the fonts that install_fonts added.
void build_fonts(ImFontAtlas& atlas);

} // namespace kelp
