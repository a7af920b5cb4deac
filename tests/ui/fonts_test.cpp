/*
 * Checks the fonts that install_fonts adds to an ImGui atlas. One test looks at which sizes each
 * mode fills in fonts.ui, whose slots follow the order of UI_FONT_SIZES. The other sets up two
 * atlases alike, finishes one with ImGui's Build and one with build_fonts, and compares glyphs and
 * advances font by font.
 */
#include "ui/fonts.hpp"

#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <vector>

namespace kelp {
namespace {

TEST(Fonts, EachModeHasOnlyTheSizesItDrawsWith) {
    struct Case {
        bool kiosk;
        float has;
        float lacks;
        const char* why;
    };
    const Case cases[] = {
        {false, DESKTOP_ONLY_SIZE, KIOSK_ONLY_SIZE, "the desktop menu's text, no kiosk strips"},
        {true, KIOSK_ONLY_SIZE, DESKTOP_ONLY_SIZE, "the kiosk strips' text, no desktop menu"},
    };
    for (const auto& c : cases) {
        ImFontAtlas atlas;
        const Fonts fonts = install_fonts(atlas, 14, c.kiosk);
        // Matches exactly; an unlisted size would give UI_FONT_SIZES.size(), so the cases may name
        // only listed sizes.
        const auto index = [](float size) {
            return std::find(UI_FONT_SIZES.begin(), UI_FONT_SIZES.end(), size) - UI_FONT_SIZES.begin();
        };
        EXPECT_NE(fonts.ui[index(c.has)], nullptr) << c.why;
        EXPECT_EQ(fonts.ui[index(c.lacks)], nullptr) << c.why;
        EXPECT_EQ(fonts.at(c.has), fonts.ui[index(c.has)]) << c.why;
        EXPECT_NE(fonts.at(c.lacks), nullptr) << c.why << ": the closest size stands in";
        // The mode's interface sizes and the terminal's font, which at 14
        // points is the monospace one as well.
        const int mode_sizes = static_cast<int>(UI_FONT_SIZES.size()) - 1;
        EXPECT_EQ(atlas.Fonts.Size, mode_sizes + 1) << c.why;
    }
}

// What a character is drawn with: its glyph's place in the texture and its
// advance.
struct Drawn {
    float u0, v0, u1, v1, advance;
    bool operator==(const Drawn&) const = default;
};

// Needs a built atlas: before that FindGlyph has no fallback glyph to return for a missing
// character.
Drawn drawn(const ImFont& font, ImWchar c) {
    const ImFontGlyph* glyph = font.FindGlyph(c);
    return {glyph->U0, glyph->V0, glyph->U1, glyph->V1, glyph->AdvanceX};
}

TEST(Fonts, ACharacterAFontLacksDrawsTheReplacementGlyphFromAShortTable) {
    ImFontAtlas plain;
    install_fonts(plain, 14, false);
    plain.Build();
    ImFontAtlas built;
    install_fonts(built, 14, false);
    build_fonts(built);
    ASSERT_EQ(plain.Fonts.Size, built.Fonts.Size);
    for (int i = 0; i < built.Fonts.Size; ++i) {
        const ImFont& before = *plain.Fonts[i];
        const ImFont& font = *built.Fonts[i];
        // ImGui indexes this table by code point, so an entry at 0xFFFD would stretch it to 65534
        // slots.
        EXPECT_LT(font.IndexLookup.Size, 0x3000) << "font " << i << ": the table ends below the replacement character";
        const ImWchar lacking[] = {0x4E00, 0xFFFD, 0xE000};
        for (ImWchar c : lacking) {
            EXPECT_EQ(drawn(font, c), drawn(before, 0xFFFD)) << "font " << i << ", U+" << std::hex << c;
        }
        EXPECT_EQ(drawn(font, 'A'), drawn(before, 'A')) << "font " << i;
        // ImGui keeps advances in a table of their own with a separate fallback, so matching
        // glyphs don't prove this.
        EXPECT_EQ(font.GetCharAdvance(0x4E00), before.GetCharAdvance(0x4E00)) << "font " << i;
    }
}

} // namespace
} // namespace kelp
