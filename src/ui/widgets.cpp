#include "ui/widgets.hpp"

#include <imgui.h>

namespace kelp {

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
