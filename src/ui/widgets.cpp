#include "ui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

namespace kelp {

bool strip_button(const char* label, float width, float height) {
    const bool clicked = ImGui::Button(label, {width, height});
    if (ImGui::GetTopMostPopupModal() == nullptr) return clicked;
    const ImGuiIO& io = ImGui::GetIO();
    const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    return io.MouseReleased[0] && rect.Contains(io.MouseClickedPos[0]) && rect.Contains(io.MousePos);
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
