#include "ui/fonts.hpp"

#include "ui/embedded_fonts.hpp"

#include <cmath>

namespace kelp {

namespace {

// What the embedded fonts fill in behind the default font: Latin, Greek,
// Cyrillic, punctuation, arrows, maths, box drawing, blocks and shapes.
constexpr ImWchar FALLBACK_RANGES[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000, 0x206F, 0x20A0, 0x20CF,
    0x2190, 0x21FF, 0x2200, 0x22FF, 0x2500, 0x25FF, 0x2600, 0x27BF, 0xFFFD, 0xFFFD, 0,
};
// The interface text needs far fewer, and every size costs atlas space.
constexpr ImWchar UI_FALLBACK_RANGES[] = {
    0x0020, 0x017F, 0x2000, 0x206F, 0x2190, 0x21FF, 0x25A0, 0x25FF, 0xFFFD, 0xFFFD, 0,
};
// The symbol subset holds the check mark and the ballot cross.
constexpr ImWchar SYMBOL_RANGES[] = {0x2713, 0x2713, 0x2717, 0x2717, 0};

ImFontConfig embedded(float size, bool merge) {
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;
    cfg.SizePixels = size;
    cfg.MergeMode = merge;
    cfg.OversampleH = 2;
    cfg.OversampleV = 1;
    return cfg;
}

void add_fallbacks(ImFontAtlas& atlas, float size) {
    auto mono = noto_sans_mono_ttf();
    auto symbols = noto_symbols2_subset_ttf();
    ImFontConfig mono_cfg = embedded(size, true);
    atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(mono.data()), static_cast<int>(mono.size()), size,
                               &mono_cfg, UI_FALLBACK_RANGES);
    ImFontConfig symbol_cfg = embedded(size, true);
    atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(symbols.data()), static_cast<int>(symbols.size()), size,
                               &symbol_cfg, SYMBOL_RANGES);
}

} // namespace

ImFont* Fonts::at(float size) const {
    std::size_t best = 0;
    for (std::size_t i = 1; i < UI_FONT_SIZES.size(); ++i) {
        if (std::fabs(UI_FONT_SIZES[i] - size) < std::fabs(UI_FONT_SIZES[best] - size)) best = i;
    }
    return ui[best];
}

Fonts install_fonts(ImFontAtlas& atlas, float terminal_size) {
    Fonts fonts;
    atlas.Clear();
    for (std::size_t i = 0; i < UI_FONT_SIZES.size(); ++i) {
        ImFontConfig cfg;
        cfg.SizePixels = UI_FONT_SIZES[i];
        fonts.ui[i] = atlas.AddFontDefault(&cfg);
        add_fallbacks(atlas, UI_FONT_SIZES[i]);
    }
    const float size = terminal_size > 0 ? terminal_size : 14.0f;
    auto mono = noto_sans_mono_ttf();
    ImFontConfig cfg = embedded(size, false);
    fonts.terminal = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(mono.data()),
                                                static_cast<int>(mono.size()), size, &cfg, FALLBACK_RANGES);
    auto symbols = noto_symbols2_subset_ttf();
    ImFontConfig symbol_cfg = embedded(size, true);
    atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(symbols.data()), static_cast<int>(symbols.size()), size,
                               &symbol_cfg, SYMBOL_RANGES);
    fonts.terminal_size = size;
    return fonts;
}

} // namespace kelp
