#include "ui/fonts.hpp"

#include "ui/embedded_fonts.hpp"

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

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

std::uint32_t be(std::span<const unsigned char> b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

// Font sizes are em sizes, as on paper, while ImGui sizes a font by its
// ascent-to-descent height. This is the height of one em's worth of font,
// read from the font's head and hhea tables; 1 when they cannot be read.
float height_per_em(std::span<const unsigned char> ttf) {
    if (ttf.size() < 12) return 1;
    const std::uint32_t tables = be(ttf, 4, 2);
    std::uint32_t units_per_em = 0;
    std::int32_t ascent = 0;
    std::int32_t descent = 0;
    for (std::uint32_t i = 0; i < tables; ++i) {
        const std::size_t entry = 12 + 16 * std::size_t{i};
        if (entry + 16 > ttf.size()) return 1;
        const std::uint32_t tag = be(ttf, entry, 4);
        const std::size_t offset = be(ttf, entry + 8, 4);
        if (tag == 0x68656164 && offset + 20 <= ttf.size()) { // head
            units_per_em = be(ttf, offset + 18, 2);
        } else if (tag == 0x68686561 && offset + 8 <= ttf.size()) { // hhea
            ascent = static_cast<std::int16_t>(be(ttf, offset + 4, 2));
            descent = static_cast<std::int16_t>(be(ttf, offset + 6, 2));
        }
    }
    if (units_per_em == 0 || ascent - descent <= 0) return 1;
    return static_cast<float>(ascent - descent) / static_cast<float>(units_per_em);
}

// Noto Sans Mono with the symbol subset behind it, `size` pixels high.
ImFont* add_mono(ImFontAtlas& atlas, float size) {
    auto mono = noto_sans_mono_ttf();
    ImFontConfig cfg = embedded(size, false);
    ImFont* font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(mono.data()), static_cast<int>(mono.size()),
                                              size, &cfg, FALLBACK_RANGES);
    auto symbols = noto_symbols2_subset_ttf();
    ImFontConfig symbol_cfg = embedded(size, true);
    atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(symbols.data()), static_cast<int>(symbols.size()), size,
                               &symbol_cfg, SYMBOL_RANGES);
    return font;
}

} // namespace

ImFont* Fonts::at(float size) const {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < UI_FONT_SIZES.size(); ++i) {
        if (ui[i] == nullptr) continue;
        if (!best || std::fabs(UI_FONT_SIZES[i] - size) < std::fabs(UI_FONT_SIZES[*best] - size)) best = i;
    }
    return best ? ui[*best] : nullptr;
}

Fonts install_fonts(ImFontAtlas& atlas, float terminal_size, bool kiosk) {
    Fonts fonts;
    atlas.Clear();
    // A texture as high as its glyphs need: GL takes any height.
    atlas.Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    for (std::size_t i = 0; i < UI_FONT_SIZES.size(); ++i) {
        if (UI_FONT_SIZES[i] == (kiosk ? DESKTOP_ONLY_SIZE : KIOSK_ONLY_SIZE)) continue;
        ImFontConfig cfg;
        cfg.SizePixels = UI_FONT_SIZES[i];
        fonts.ui[i] = atlas.AddFontDefault(&cfg);
        add_fallbacks(atlas, UI_FONT_SIZES[i]);
    }
    const float em = terminal_size > 0 ? terminal_size : MONO_TEXT_SIZE;
    const float per_em = height_per_em(noto_sans_mono_ttf());
    fonts.terminal_size = em * per_em;
    fonts.terminal = add_mono(atlas, fonts.terminal_size);
    fonts.mono = em == MONO_TEXT_SIZE ? fonts.terminal : add_mono(atlas, MONO_TEXT_SIZE * per_em);
    return fonts;
}

void build_fonts(ImFontAtlas& atlas) {
    atlas.Build();
    // A font indexes its glyphs by character, up to its highest: U+FFFD
    // makes that 64 Ki entries of 6 bytes, for one glyph. The glyph moves to
    // U+0001, a control that no text draws (the terminal performs controls),
    // and stays what is drawn for every character the font lacks.
    constexpr ImWchar REPLACEMENT = 0xFFFD;
    constexpr ImWchar STAND_IN = 0x0001;
    for (ImFont* font : atlas.Fonts) {
        ImFontGlyph* replacement = nullptr;
        for (ImFontGlyph& glyph : font->Glyphs) {
            if (glyph.Codepoint == REPLACEMENT) replacement = &glyph;
        }
        if (replacement == nullptr || font->FindGlyphNoFallback(STAND_IN) != nullptr) continue;
        replacement->Codepoint = STAND_IN;
        font->FallbackChar = STAND_IN;
        font->BuildLookupTable();
    }
}

} // namespace kelp
