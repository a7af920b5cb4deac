/*
 * Checks what paint_term draws by painting a Term into a private ImDrawList and reading the
 * vertices back as quads, with no window or graphics backend. Each quad is sorted into filled
 * rectangle or glyph by its texture coordinates, and the tests then compare positions and colours.
 * The grid starts at (10, 20) with cells of 8 x 16, which the expected numbers spell out. Quads
 * pile up in the draw list until it is reset, so a test that paints more than once must reset it
 * in between.
 */
#include "term/view/paint.hpp"

#include "term/vt_parser.hpp"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <memory>
#include <vector>

namespace kelp {
namespace {

struct Quad {
    ImVec2 min;
    ImVec2 max;
    ImU32 color;
    bool solid; // a filled rectangle rather than a glyph
};

// Owns an ImGui context and a draw list for each test. The list points into the context's shared
// data, so it must be made after the context and released before it.
class PaintTest : public ::testing::Test {
protected:
    // The order matters: the font atlas has to be built before NewFrame, and the clip rectangle
    // and texture have to be pushed before anything is drawn into the list.
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Keeps ImGui from reading or writing a settings file during the tests.
        io.IniFilename = nullptr;
        font_ = io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        // Called for its side effect of building the atlas; the pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        // Any non-null value will do, because nothing is ever rendered with this texture.
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(1));
        io.DisplaySize = {1000, 600};
        io.DeltaTime = 1.0f / 60;
        ImGui::NewFrame();
        draw_ = std::make_unique<ImDrawList>(ImGui::GetDrawListSharedData());
        draw_->_ResetForNewFrame();
        draw_->PushClipRectFullScreen();
        draw_->PushTextureID(io.Fonts->TexID);
    }
    void TearDown() override {
        // Must come before DestroyContext, which frees the shared data that the list refers to.
        draw_.reset();
        ImGui::EndFrame();
        ImGui::DestroyContext();
    }

    // Paints the terminal, then returns every quad now in the list, including those of earlier
    // calls since the last reset.
    std::vector<Quad> paint(const Term& term) {
        paint_term({.draw = draw_.get(), .font = font_, .font_size = 13, .origin = {10, 20}, .cell_width = 8,
                    .cell_height = 16},
                   term, colors_);
        std::vector<Quad> quads;
        // Filled shapes sample the atlas's white pixel, while glyphs sample their own area, so the
        // texture coordinate tells the two apart.
        const ImVec2 white = ImGui::GetDrawListSharedData()->TexUvWhitePixel;
        const auto& v = draw_->VtxBuffer;
        // Relies on each rectangle and glyph taking four vertices, with corner 0 at the top left
        // and corner 2 at the bottom right.
        for (int i = 0; i + 3 < v.Size; i += 4) {
            quads.push_back({v[i].pos, v[i + 2].pos, v[i].col, v[i].uv.x == white.x && v[i].uv.y == white.y});
        }
        return quads;
    }

    // Keeps the painting order, so an index still follows what was drawn first.
    static std::vector<Quad> only(const std::vector<Quad>& quads, bool solid) {
        std::vector<Quad> out;
        for (const auto& q : quads) {
            if (q.solid == solid) out.push_back(q);
        }
        return out;
    }

    ImFont* font_ = nullptr;
    std::unique_ptr<ImDrawList> draw_;
    TermColors colors_{{200, 200, 200, 255}, {24, 24, 24, 255}};
};

// The cursor block would add a quad of its own, so tests that count quads start from a terminal
// without it.
Term hidden_cursor(std::size_t rows, std::size_t cols) {
    Term term(rows, cols);
    term.cursor_visible = false;
    return term;
}

TEST_F(PaintTest, DefaultBackgroundPaintsNothing) {
    EXPECT_TRUE(paint(hidden_cursor(3, 10)).empty());
}

TEST_F(PaintTest, OneRectanglePerColourRun) {
    Term term = hidden_cursor(3, 10);
    // Columns 3 to 7 inclusive, so the run's right edge is the left edge of column 8: 10 + 8 * 8 =
    // 74.
    for (int c = 3; c <= 7; ++c) term.grid[1][c].bg = CellColor::Indexed{1};
    const auto quads = paint(term);
    ASSERT_EQ(quads.size(), 1u) << "a red run of spaces paints no glyph";
    EXPECT_TRUE(quads[0].solid);
    EXPECT_EQ(quads[0].color, IM_COL32(0xAA, 0, 0, 255));
    EXPECT_FLOAT_EQ(quads[0].min.x, 10 + 3 * 8);
    EXPECT_FLOAT_EQ(quads[0].max.x, 10 + 8 * 8);
    EXPECT_FLOAT_EQ(quads[0].min.y, 20 + 16);
    EXPECT_FLOAT_EQ(quads[0].max.y, 20 + 32);
}

TEST_F(PaintTest, GlyphColours) {
    struct Case {
        Cell cell;
        // Empty when the cell keeps the default background, for which no rectangle is expected.
        std::optional<ImU32> block;
        ImU32 text;
        const char* why;
    };
    auto cell = [](CellColor fg, CellColor bg, bool bold, bool inverse) {
        return Cell{U'X', fg, bg, bold, inverse};
    };
    const Case cases[] = {
        {cell({}, {}, false, true), IM_COL32(200, 200, 200, 255), IM_COL32(24, 24, 24, 255),
         "inverse default: a foreground block, text in the background"},
        {cell(CellColor::Indexed{1}, {}, true, false), std::nullopt, IM_COL32(210, 40, 40, 255),
         "bold brightens by 40"},
        {cell(CellColor::Indexed{15}, {}, true, false), std::nullopt, IM_COL32(255, 255, 255, 255),
         "bold white stays white"},
        {cell(CellColor::Indexed{1}, CellColor::Indexed{4}, true, true), IM_COL32(0xAA, 0, 0, 255),
         IM_COL32(0, 0, 0xAA, 255), "bold inverse is not brightened"},
        {cell(CellColor::Rgb{1, 2, 3}, {}, false, false), std::nullopt, IM_COL32(1, 2, 3, 255), "direct colour"},
    };
    for (const auto& c : cases) {
        // Drops the previous case's quads. The reset also empties the clip and texture stacks, so
        // both are pushed again.
        draw_->_ResetForNewFrame();
        draw_->PushClipRectFullScreen();
        draw_->PushTextureID(ImGui::GetIO().Fonts->TexID);
        Term term = hidden_cursor(1, 20);
        term.grid[0][2] = c.cell;
        const auto quads = paint(term);
        const auto rects = only(quads, true);
        const auto glyphs = only(quads, false);
        ASSERT_EQ(glyphs.size(), 1u) << c.why;
        // For bold index 1 the base colour is (170, 0, 0), and adding 40 to each channel gives
        // (210, 40, 40).
        EXPECT_EQ(glyphs[0].color, c.text) << c.why;
        // Only a lower bound, since a glyph may start some way inside its cell: column 2 begins at
        // x = 26.
        EXPECT_GE(glyphs[0].min.x, 10 + 2 * 8) << c.why;
        ASSERT_EQ(rects.size(), c.block ? 1u : 0u) << c.why;
        if (c.block) {
            EXPECT_EQ(rects[0].color, *c.block) << c.why;
        }
    }
}

TEST_F(PaintTest, CursorBlock) {
    Term term(3, 10);
    term.cursor_row = 1;
    term.cursor_col = 4;
    auto quads = paint(term);
    // The cells are blank on the default background, so the cursor is the only quad.
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].color, IM_COL32(180, 180, 180, 100));
    EXPECT_FLOAT_EQ(quads[0].min.x, 10 + 4 * 8);
    EXPECT_FLOAT_EQ(quads[0].min.y, 20 + 16);
}

TEST_F(PaintTest, NoCursorWhenHiddenOrWrapPending) {
    struct Case {
        std::string_view output;
        const char* why;
    };
    const Case cases[] = {
        {"\x1b[?25l", "hidden by the program"},
        {"\x1b[1;10H ", "a space written into the last column leaves the wrap pending"},
    };
    for (const auto& c : cases) {
        draw_->_ResetForNewFrame();
        Term term(3, 10);
        VtParser parser;
        // Feeds real escape sequences, so the cursor state comes about as it would from a program.
        // Column 10 in the sequence counts from 1 and is the last of the ten; the space has no
        // glyph, so a cursor block would be the only thing to show.
        parser.advance(term, c.output);
        EXPECT_TRUE(paint(term).empty()) << c.why;
    }
}

} // namespace
} // namespace kelp
