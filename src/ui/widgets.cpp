#include "ui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

namespace kelp {

bool strip_button(const char* label, float width, float height) {
    ImGui::Button(label, {width, height});
    const bool reachable = ImGui::GetTopMostPopupModal() != nullptr ||
                           ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
    const ImGuiIO& io = ImGui::GetIO();
    const ImRect rect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    return reachable && io.MouseReleased[0] && rect.Contains(io.MouseClickedPos[0]) && rect.Contains(io.MousePos);
}

void centred_text(std::string_view text, float width) {
    std::size_t from = 0;
    while (from <= text.size()) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        const std::string line(text.substr(from, end - from));
        const float w = ImGui::CalcTextSize(line.c_str()).x;
        const float x = ImGui::GetCursorPosX();
        if (w <= width) {
            ImGui::SetCursorPosX(x + snap((width - w) / 2));
            ImGui::TextUnformatted(line.c_str());
        } else {
            ImGui::PushTextWrapPos(x + width);
            ImGui::TextUnformatted(line.c_str());
            ImGui::PopTextWrapPos();
        }
        from = end + 1;
    }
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
