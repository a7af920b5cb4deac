/*
 * Edits a PIN held by the caller, from the frame's keyboard events and from a drawn grid of twelve
 * buttons. Both ways append digits and erase the last character, and both only report a
 * confirmation, leaving the check of the PIN to the caller. Neither limits the length; cut_pin()
 * does that separately.
 */
#include "ui/pin_pad.hpp"

#include "ui/widgets.hpp"

#include <imgui.h>

#include <array>
#include <string>

namespace kelp {

namespace {

// These sizes must stay in step with PIN_PAD_WIDTH and PIN_PAD_HEIGHT in the header: 3 * 64 + 2 *
// 8 = 208 across and 4 * 48 + 3 * 8 = 216 down.
constexpr float KEY_WIDTH = 64;
constexpr float KEY_HEIGHT = 48;
constexpr float KEY_SPACING = 8;
constexpr const char* ERASE_LABEL = "\xe2\x87\x90"; // leftwards double arrow

} // namespace

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::size_t> pin_pad_keys(const FrameInput& input, Secret& pin, std::size_t from) {
    for (std::size_t i = from; i < input.events.size(); ++i) {
        const InputEvent& event = input.events[i];
        if (const auto* text = std::get_if<InputEvent::Text>(&event.value)) {
            for (char c : text->text) {
                // Text is filtered byte by byte, which is sound for UTF-8 because the bytes of a
                // multi-byte character are never in the range '0' to '9'.
                if (is_ascii_digit(c)) pin.append(std::string_view(&c, 1));
            }
        } else if (const auto* key = std::get_if<InputEvent::KeyPress>(&event.value); key && key->pressed) {
            if (key->key == Key::Enter) return i + 1;
            if (key->key == Key::Backspace && !pin.empty()) pin.pop_back_char();
        }
    }
    return std::nullopt;
}

bool pin_pad_buttons(Secret& pin, std::string_view ok_label, ImFont* font) {
    // ImGui needs a terminated string, which a view does not promise; this copy must outlive the
    // labels array that points into it.
    const std::string ok(ok_label);
    const std::array<const char*, 12> labels = {"1", "2", "3", "4", "5", "6", "7", "8", "9", ERASE_LABEL, "0",
                                                ok.c_str()};
    bool confirmed = false;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {KEY_SPACING, KEY_SPACING});
    ImGui::PushFont(font);
    ImGui::PushID("kelp_pin_pad");
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // Indices 0, 3, 6 and 9 start a new row.
        if (i % 3 != 0) ImGui::SameLine();
        ImGui::PushID(static_cast<int>(i));
        // A label too long for 64 points widens its own button instead of being cut off.
        const float width = std::max(KEY_WIDTH, ImGui::CalcTextSize(labels[i], nullptr, true).x +
                                                    2 * ImGui::GetStyle().FramePadding.x);
        // The erase key's arrow comes from a fallback font, far smaller
        // than the digits beside it: it is drawn at their size instead.
        const bool pressed = i == 9 ? symbol_button("##erase", DrawnSymbol::DoubleArrowLeft, {width, KEY_HEIGHT}, false)
                                    : ImGui::Button(labels[i], {width, KEY_HEIGHT});
        if (pressed) {
            if (i == 9) {
                if (!pin.empty()) pin.pop_back_char();
            } else if (i == 11) {
                confirmed = true;
            } else {
                pin.append(labels[i]);
            }
        }
        ImGui::PopID();
    }
    ImGui::PopID();
    ImGui::PopFont();
    ImGui::PopStyleVar();
    return confirmed;
}

void cut_pin(Secret& pin) {
    while (pin.size() > PIN_MAX_DIGITS) pin.pop_back_char();
}

} // namespace kelp
