#include "ui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

namespace kelp {

namespace {

// The window that a press at `point` lands in, as ImGui finds it (the front
// one whose rectangle holds the point, among those shown in the last frame)
// but without the block that a modal puts on every window behind it.
const ImGuiWindow* window_at(ImVec2 point) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    for (int i = g.Windows.Size - 1; i >= 0; --i) {
        const ImGuiWindow* window = g.Windows[i];
        if (!window->WasActive || window->Hidden || (window->Flags & ImGuiWindowFlags_NoMouseInputs) != 0) continue;
        if (window->OuterRectClipped.Contains(point)) return window;
    }
    return nullptr;
}

// Over a window's own fill: the colour a see-through button showed there.
ImVec4 over(ImVec4 colour, ImVec4 fill) {
    const float a = colour.w;
    return {colour.x * a + fill.x * (1 - a), colour.y * a + fill.y * (1 - a), colour.z * a + fill.z * (1 - a), 1};
}

// The symbol centred at `centre`, its long side as tall as a digit.
void draw_symbol(ImDrawList* draw, DrawnSymbol symbol, ImVec2 centre, ImU32 colour) {
    ImFont* font = ImGui::GetFont();
    const float scale = ImGui::GetFontSize() / font->FontSize;
    const ImFontGlyph* digit = font->FindGlyph('0');
    const float size = digit != nullptr ? (digit->Y1 - digit->Y0) * scale : ImGui::GetFontSize() * 0.7f;
    // About the stroke of the label font, a pixel font drawn 13 pixels high.
    const float thickness = std::max(1.0f, ImGui::GetFontSize() / 13);
    // The strokes' outer edges, not their middles, span the size.
    const float half = (size - thickness) / 2;
    const float head = size * 0.4f;
    const float x = centre.x;
    const float y = centre.y;
    // Separate strokes: a joined corner would stick out past the tip.
    const auto wings = [&](ImVec2 tip, ImVec2 side) {
        draw->AddLine(tip, {tip.x + side.x - side.y, tip.y + side.y + side.x}, colour, thickness);
        draw->AddLine(tip, {tip.x + side.x + side.y, tip.y + side.y - side.x}, colour, thickness);
    };
    const auto arrow = [&](ImVec2 tail, ImVec2 tip, ImVec2 side) {
        draw->AddLine(tail, tip, colour, thickness);
        wings(tip, side);
    };
    switch (symbol) {
    case DrawnSymbol::ArrowUp: arrow({x, y + half}, {x, y - half}, {0, head}); break;
    case DrawnSymbol::ArrowDown: arrow({x, y - half}, {x, y + half}, {0, -head}); break;
    case DrawnSymbol::ArrowLeft: arrow({x + half, y}, {x - half, y}, {head, 0}); break;
    case DrawnSymbol::ArrowRight: arrow({x - half, y}, {x + half, y}, {-head, 0}); break;
    case DrawnSymbol::DoubleArrowLeft: {
        const float gap = size * 0.18f;
        draw->AddLine({x - half + head * 0.6f, y - gap}, {x + half, y - gap}, colour, thickness);
        draw->AddLine({x - half + head * 0.6f, y + gap}, {x + half, y + gap}, colour, thickness);
        wings({x - half, y}, {head, 0});
        break;
    }
    }
}

} // namespace

bool strip_button(const char* label, float width, float height) {
    ImGui::Button(label, {width, height});
    const ImGuiIO& io = ImGui::GetIO();
    const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    if (!io.MouseReleased[0] || !rect.Contains(io.MouseClickedPos[0]) || !rect.Contains(io.MousePos)) return false;
    // Pressed and released on this button where nothing covers it.
    const ImGuiWindow* own = ImGui::GetCurrentWindow()->RootWindow;
    const ImGuiWindow* pressed = window_at(io.MouseClickedPos[0]);
    const ImGuiWindow* released = window_at(io.MousePos);
    return pressed != nullptr && released != nullptr && pressed->RootWindow == own && released->RootWindow == own;
}

void fill_opaquely(ImGuiStyle& style) {
    ImVec4* colours = style.Colors;
    colours[ImGuiCol_Button] = over(colours[ImGuiCol_Button], colours[ImGuiCol_WindowBg]);
    colours[ImGuiCol_ButtonHovered] = over(colours[ImGuiCol_ButtonHovered], colours[ImGuiCol_WindowBg]);
    colours[ImGuiCol_ButtonActive] = over(colours[ImGuiCol_ButtonActive], colours[ImGuiCol_WindowBg]);
    colours[ImGuiCol_PopupBg].w = 1;
}

bool symbol_button(const char* id, DrawnSymbol symbol, ImVec2 size, bool strip) {
    const bool clicked = strip ? strip_button(id, size.x, size.y) : ImGui::Button(id, size);
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    draw_symbol(ImGui::GetWindowDrawList(), symbol, {(min.x + max.x) / 2, (min.y + max.y) / 2},
                ImGui::GetColorU32(ImGuiCol_Text));
    return clicked;
}

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// Where the piece of `line` that starts at `from` ends when wrapped at
// `width`: after its last word that fits, or after its first character
// when not even that one fits.
std::size_t wrap_end(std::string_view line, std::size_t from, float width) {
    const ImFont* font = ImGui::GetFont();
    const char* begin = line.data() + from;
    const char* end =
        font->CalcWordWrapPositionA(ImGui::GetFontSize() / font->FontSize, begin, line.data() + line.size(), width);
    if (end == begin) {
        unsigned int ignored = 0;
        end += std::max(ImTextCharFromUtf8(&ignored, begin, line.data() + line.size()), 1);
    }
    return static_cast<std::size_t>(end - line.data());
}

void centred_piece(std::string_view piece, float left, float width) {
    while (!piece.empty() && blank(piece.back())) piece.remove_suffix(1);
    const float w = ImGui::CalcTextSize(piece.data(), piece.data() + piece.size()).x;
    ImGui::SetCursorPosX(left + snap(std::max((width - w) / 2, 0.0f)));
    ImGui::TextUnformatted(piece.data(), piece.data() + piece.size());
}

} // namespace

void centred_text(std::string_view text, float width) {
    const float left = ImGui::GetCursorPosX();
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        const std::string_view line = text.substr(from, end - from);
        if (ImGui::CalcTextSize(line.data(), line.data() + line.size()).x <= width) {
            centred_piece(line, left, width);
        } else {
            // As ImGui wraps: the blanks at a break start no piece.
            std::size_t at = 0;
            while (at < line.size()) {
                const std::size_t piece_end = wrap_end(line, at, width);
                centred_piece(line.substr(at, piece_end - at), left, width);
                at = piece_end;
                while (at < line.size() && blank(line[at])) ++at;
            }
        }
        from = end + 1;
    }
}

bool auto_size_settled() {
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    // A window that skips its items (collapsed, or hidden with the whole
    // display minimised) keeps its old size and has nothing to fit.
    if (window->SkipItems) return true;
    // Measured as ImGui measures it when it next fits the window.
    const ImVec2 start = window->DC.CursorStartPos;
    const float ideal_x = IM_FLOOR(std::max(window->DC.CursorMaxPos.x, window->DC.IdealMaxPos.x) - start.x);
    const float ideal_y = IM_FLOOR(std::max(window->DC.CursorMaxPos.y, window->DC.IdealMaxPos.y) - start.y);
    return !ImGui::IsWindowAppearing() && ideal_x == window->ContentSizeIdeal.x &&
           ideal_y == window->ContentSizeIdeal.y;
}

void spinner(float size) {
    constexpr float PI = 3.14159265f;
    constexpr int SEGMENTS = 24;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy({size, size});
    const float radius = size / 2 - 2;
    const ImVec2 centre{at.x + size / 2, at.y + size / 2};
    const float start = static_cast<float>(ImGui::GetTime()) * 4;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PathArcTo(centre, radius, start, start + 1.5f * PI, SEGMENTS);
    draw->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2);
}

} // namespace kelp
