// Kiosk mode's strips along the bottom of the window: the status bar with
// its Menu and Keyboard buttons, and the on-screen keyboard above it.
#include "ui/app_state.hpp"

#include "ui/kiosk_keyboard.hpp"
#include "ui/pin_pad.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace kelp {

namespace {

constexpr float STATUS_BAR_HEIGHT = 52;
constexpr float KEYBOARD_MIN_HEIGHT = 20;
constexpr float KEYBOARD_MARGIN = 4;
constexpr float FLOATING_INSET = 16;
constexpr float PANEL_PAD_X = 8;
constexpr float PANEL_PAD_Y = 2;

constexpr ImGuiWindowFlags BOTTOM_PANEL_FLAGS =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
    ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNavFocus | ImGuiWindowFlags_NoScrollWithMouse;

// True for empty text as well, which then appends nothing.
bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_ascii_digit); }

} // namespace

// Draws the strips and returns the height they take from the bottom of the window: 0 without a
// keyboard, the bar alone when the keyboard is hidden or floats, bar and panel when it is docked.
// kiosk_strips_ is reset first, so no rectangle of an earlier frame survives, and unlike the
// returned height it includes a floating keyboard.
float AppState::show_kiosk_parts(float width, float height, std::vector<KeyPress>& presses) {
    kiosk_strips_ = Rect{};
    if (!keyboard) return 0;
    const float bar_top = height - STATUS_BAR_HEIGHT;
    kiosk_strips_ = Rect{0, bar_top, width, STATUS_BAR_HEIGHT};
    ImGui::SetNextWindowPos({0, bar_top});
    ImGui::SetNextWindowSize({width, STATUS_BAR_HEIGHT});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2{PANEL_PAD_X, PANEL_PAD_Y});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::Begin("kelp_status_bar", nullptr, BOTTOM_PANEL_FLAGS | ImGuiWindowFlags_NoScrollbar);
    // Begin has taken the padding and rounding by now; popping them here keeps them from anything
    // opened later.
    ImGui::PopStyleVar(2);
    ImGui::PushFont(fonts.at(18));
    const float button_height = ImGui::GetFrameHeight();
    const float row_y = (STATUS_BAR_HEIGHT - button_height) / 2;
    ImGui::SetCursorPos({PANEL_PAD_X, row_y});
    // The button's top left corner, noted before drawing it moves the cursor. The menu is pinned
    // there by its bottom left corner and so opens upwards, over the bar.
    const ImVec2 menu_at = ImGui::GetCursorScreenPos();
    const bool menu_clicked = strip_button(config.text.kiosk_menu.c_str(), 0, 0);
    // Measured ahead because a button aligned to the right needs its left edge first: in a window
    // 1280 wide, a button of 100 starts at 1280 - 8 - 100 = 1172.
    const float keyboard_width =
        ImGui::CalcTextSize(config.text.kiosk_keyboard.c_str(), nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
    ImGui::SetCursorPos({width - PANEL_PAD_X - keyboard_width, row_y});
    // The state before the click. The button may flip `visible` between the push and the pop,
    // which must both go by the same value.
    const bool shown = keyboard->visible;
    if (shown) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    if (strip_button(config.text.kiosk_keyboard.c_str(), 0, 0)) keyboard->visible = !keyboard->visible;
    if (shown) ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::End();

    // The menu stays shut while a dialog or the host-key question waits:
    // it would open under their dimming, out of reach.
    if (menu_clicked && !dialog && !host_key_prompt && !menu_items().empty()) {
        menu = {.position = {menu_at.x, menu_at.y}, .pivot = MenuPivot::BottomLeft, .phase = MenuPhase::JustOpened};
    }

    // Read after the button, so a click shows or hides the keyboard within the same frame.
    if (!keyboard->visible) return STATUS_BAR_HEIGHT;
    const float rows_height = keyboard_rows_height(*keyboard, metrics.interact_height);
    if (keyboard->overlay) {
        // The pivot {0, 1} puts the window's bottom left corner on the bar's top edge, so the rows
        // grow upwards.
        ImGui::SetNextWindowPos({0, bar_top}, ImGuiCond_Always, {0, 1});
        ImGui::SetNextWindowSize({width - FLOATING_INSET, rows_height + 2 * PANEL_PAD_Y});
        const float floating = rows_height + 2 * PANEL_PAD_Y;
        kiosk_strips_ = Rect{0, bar_top - floating, width, STATUS_BAR_HEIGHT + floating};
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2{PANEL_PAD_X, PANEL_PAD_Y});
        ImGui::Begin("kelp_keyboard", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoFocusOnAppearing |
                         ImGuiWindowFlags_NoScrollbar);
        ImGui::PopStyleVar();
        ImGui::PushFont(fonts.at(18));
        keyboard_rows(*keyboard, ImGui::GetContentRegionAvail().x, metrics.interact_height, presses);
        ImGui::PopFont();
        // Raised only now: its keys look for what covers them in the order
        // the last frame drew, where the menu and the dialogs lie above it.
        ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
        ImGui::End();
        // A floating keyboard covers the content instead of shrinking it, so only the bar is
        // reported.
        return STATUS_BAR_HEIGHT;
    }
    // Rows of 196 points make a panel of 196 + 8 + 4 = 208, and the function then returns 52 + 208
    // = 260. The minimum keeps a strip in place for a layout without rows.
    const float docked = std::max(KEYBOARD_MIN_HEIGHT, rows_height + 2 * KEYBOARD_MARGIN + 2 * PANEL_PAD_Y);
    kiosk_strips_ = Rect{0, bar_top - docked, width, STATUS_BAR_HEIGHT + docked};
    ImGui::SetNextWindowPos({0, bar_top - docked});
    ImGui::SetNextWindowSize({width, docked});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2{PANEL_PAD_X, PANEL_PAD_Y});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::Begin("kelp_keyboard", nullptr, BOTTOM_PANEL_FLAGS | ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleVar(2);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + KEYBOARD_MARGIN);
    ImGui::PushFont(fonts.at(18));
    keyboard_rows(*keyboard, ImGui::GetContentRegionAvail().x, metrics.interact_height, presses);
    ImGui::PopFont();
    ImGui::End();
    return STATUS_BAR_HEIGHT + docked;
}

// Sends each press to whatever is in front: a dialog first, then the login form, then the running
// terminal. The state is checked anew for each press, since Enter on the form calls connect() and
// the presses after it may find another screen.
void AppState::dispatch_key_presses(const std::vector<KeyPress>& presses) {
    for (const KeyPress& press : presses) {
        if (dialog) {
            if (const auto* text = std::get_if<KeyPress::Text>(&press.value)) {
                // A literal key goes in whole or not at all: "12" adds two digits, "1a" none.
                if (all_digits(text->text)) dialog->typed_pin.append(text->text);
            } else if (const auto* key = std::get_if<KeyPress::Key>(&press.value); key && key->name == "bksp") {
                if (!dialog->typed_pin.empty()) dialog->typed_pin.pop_back_char();
            }
            continue;
        }
        // Presses made while the question or the menu is open are dropped, not kept for later.
        if (host_key_prompt || menu.phase != MenuPhase::Closed) continue;
        if (screen.is<Screen::Login>()) {
            edit_login_form(press);
            // An active text field keeps its own copy of the text and writes
            // it back every frame. It lets go here, so that the focus it
            // takes back next frame reads the edited text.
            ImGui::ClearActiveID();
            continue;
        }
        if (!screen.is<Screen::Running>()) continue;
        const std::string bytes = terminal_bytes(press);
        // Empty for a press that has no bytes, such as ctrl with a digit.
        if (bytes.empty() || !session) continue;
        // The length is passed along with the data, so the NUL byte of ctrl and space is written
        // too.
        session->handle->write(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
}

} // namespace kelp
