// The two modal windows: the first-time host-key question and the logout /
// PIN dialog.
#include "ui/app_state.hpp"

#include "files/paths.hpp"
#include "schema/parsers.hpp"
#include "ui/pin_pad.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <filesystem>
#include <functional>
#include <system_error>

namespace kelp {

namespace {

constexpr ImU32 WARNING_TEXT = IM_COL32(255, 110, 110, 255);
constexpr float HOST_KEY_WIDTH = 520;
constexpr float DIALOG_WIDTH = 320;
constexpr float ACTIONS_SPACING = 8;
constexpr const char* BULLET = "\xe2\x80\xa2";

constexpr ImGuiWindowFlags MODAL_FLAGS =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;

// ImGui keeps modals open on a click outside them and on Escape; here both
// dismiss the modal.
// Presses on the kiosk strips type into the dialog instead.
bool dismissed(const FrameInput& input, const Rect& modal, const Rect& strips) {
    if (input.key_pressed(Key::Escape)) return true;
    for (const ButtonEvent& b : input.buttons) {
        if (b.pressed && !modal.contains(b.pos) && !strips.contains(b.pos)) return true;
    }
    return false;
}

Rect current_window_rect() {
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    return {pos.x, pos.y, size.x, size.y};
}

// Called first thing inside a modal. Modals lie above everything, also the
// floating keyboard and the menu, which raise themselves every frame. And
// their dimming is there at once: ImGui fades it in over frames that an
// idle window does not draw.
void raise_modal() {
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImGui::GetCurrentContext()->DimBgRatio = 1;
}

void centre_next_modal() {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos({display.x / 2, display.y / 2}, ImGuiCond_Always, {0.5f, 0.5f});
}

} // namespace

bool AppState::pin_guards() const { return setup && kiosk && setup->pin_hash.has_value(); }

void AppState::show_modals() {
    // ImGui keeps one modal per level of its popup stack, and opening a
    // second one beside the first closes it. A dialog open together with the
    // host-key question is therefore opened inside the question's modal,
    // which stacks it above: the question is drawn first, and answered once
    // the dialog is done with.
    bool dialog_shown = false;
    show_host_key_question([&] {
        show_dialog();
        dialog_shown = true;
    });
    if (!dialog_shown) show_dialog();
}

void AppState::show_host_key_question(const std::function<void()>& above) {
    if (!host_key_prompt) return;
    // The dialog above takes Escape and the presses around it.
    const bool covered = dialog.has_value();
    const std::string server = screen.is<Screen::Connecting>() ? form_server_text() : server_label();
    const std::string body = fill_template(config.text.host_key_body,
                                           {{"server", server}, {"fingerprint", host_key_prompt->fingerprint}});
    std::optional<bool> answer;
    centre_next_modal();
    ImGui::OpenPopup("kelp_host_key");
    if (ImGui::BeginPopupModal("kelp_host_key", nullptr, MODAL_FLAGS)) {
        raise_modal();
        ImGui::Dummy({HOST_KEY_WIDTH, 0});
        ImGui::PushFont(fonts.at(20));
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + HOST_KEY_WIDTH);
        ImGui::TextUnformatted(config.text.host_key_title.c_str());
        ImGui::PopFont();
        ImGui::Dummy({0, 4});
        ImGui::PushFont(fonts.mono);
        ImGui::TextUnformatted(body.c_str());
        ImGui::PopFont();
        ImGui::PopTextWrapPos();
        ImGui::Dummy({0, 8});
        if (ImGui::Button(config.text.trust.c_str())) answer = true;
        ImGui::SameLine();
        if (ImGui::Button(config.text.cancel.c_str())) answer = false;
        if (!answer && !covered && dismissed(input(), current_window_rect(), kiosk_strips_)) answer = false;
        settle_auto_size();
        if (dialog) above();
        ImGui::EndPopup();
    }
    if (answer) {
        HostKeyPrompt prompt = std::move(*host_key_prompt);
        host_key_prompt.reset();
        // A session that is already gone no longer waits for the answer.
        prompt.answer.send(*answer);
    }
}

void AppState::show_dialog() {
    if (!dialog) return;
    Dialog open = std::move(*dialog);
    dialog.reset();
    const bool guarded = pin_guards();
    const auto* pin = std::get_if<Dialog::Pin>(&open.kind);

    // Unlocked: confirmed, and the PIN already checked.
    enum class Outcome { None, Cancelled, Confirmed, Unlocked };
    Outcome outcome = Outcome::None;
    centre_next_modal();
    ImGui::OpenPopup("kelp_dialog");
    if (ImGui::BeginPopupModal("kelp_dialog", nullptr, MODAL_FLAGS)) {
        raise_modal();
        ImGui::Dummy({DIALOG_WIDTH, 0});
        const float left = ImGui::GetCursorPosX();
        if (!pin) {
            ImGui::PushFont(fonts.at(20));
            centred_text(config.text.logout_title, DIALOG_WIDTH);
            ImGui::PopFont();
            const bool keeps = config.ssh && config.ssh->logout_keeps_setup;
            centred_text(keeps ? config.text.logout_keeps_setup_body : config.text.logout_body, DIALOG_WIDTH);
            ImGui::Dummy({0, 8});
        }
        const float inset = snap((DIALOG_WIDTH - PIN_PAD_WIDTH) / 2);
        if (guarded) {
            const bool accept = pin && pin->action == PinAction::AcceptNewKey;
            centred_text(accept ? config.text.pin_to_accept : config.text.pin_title, DIALOG_WIDTH);
            std::string bullets;
            for (std::size_t i = 0; i < open.typed_pin.size(); ++i) bullets += BULLET;
            if (bullets.empty()) bullets.push_back(' ');
            ImGui::PushFont(fonts.at(26));
            centred_text(bullets, DIALOG_WIDTH);
            ImGui::PopFont();
            if (open.wrong_pin) {
                ImGui::PushStyleColor(ImGuiCol_Text, WARNING_TEXT);
                centred_text(config.text.pin_wrong, DIALOG_WIDTH);
                ImGui::PopStyleColor();
            }
            ImGui::Dummy({0, 4});
            // Each Enter checks the PIN typed before it, as if the keys came
            // a frame apart: after a wrong one the digits typed on are the
            // next try, and after the right one they are not the PIN's.
            for (std::size_t from = 0; outcome == Outcome::None;) {
                const std::optional<std::size_t> after = pin_pad_keys(input(), open.typed_pin, from);
                if (!after) break;
                cut_pin(open.typed_pin);
                if (pin_matches(*setup->pin_hash, open.typed_pin)) {
                    outcome = Outcome::Unlocked;
                } else {
                    open.wrong_pin = true;
                    open.typed_pin.clear();
                    from = *after;
                }
            }
            ImGui::SetCursorPosX(left + inset);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
            ImGui::BeginChild("kelp_pin_pad", {PIN_PAD_WIDTH, PIN_PAD_HEIGHT}, false,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
            if (pin_pad_buttons(open.typed_pin, config.text.ok, fonts.at(20))) outcome = Outcome::Confirmed;
            ImGui::EndChild();
            ImGui::PopStyleVar();
            cut_pin(open.typed_pin);
            ImGui::Dummy({0, 8});
        }
        // The row of buttons, 208 points wide.
        const float height = metrics.interact_height;
        ImGui::SetCursorPosX(left + inset);
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {ACTIONS_SPACING, ACTIONS_SPACING});
        ImGui::PushID("kelp_dialog_actions");
        if (!pin) {
            const float width = (PIN_PAD_WIDTH - ACTIONS_SPACING) / 2;
            if (ImGui::Button(config.text.logout_confirm.c_str(), {width, height})) outcome = Outcome::Confirmed;
            ImGui::SameLine();
            if (ImGui::Button(config.text.cancel.c_str(), {width, height})) outcome = Outcome::Cancelled;
        } else {
            if (ImGui::Button(config.text.cancel.c_str(), {PIN_PAD_WIDTH, height})) outcome = Outcome::Cancelled;
        }
        ImGui::PopID();
        ImGui::PopStyleVar();
        if (outcome == Outcome::None && dismissed(input(), current_window_rect(), kiosk_strips_)) outcome = Outcome::Cancelled;
        settle_auto_size();
        ImGui::EndPopup();
    }

    switch (outcome) {
    case Outcome::Cancelled: return; // the typed PIN goes with `open`
    case Outcome::None: dialog = std::move(open); return;
    case Outcome::Confirmed:
        if (guarded && !pin_matches(*setup->pin_hash, open.typed_pin)) {
            open.wrong_pin = true;
            open.typed_pin.clear();
            dialog = std::move(open);
            return;
        }
        break;
    case Outcome::Unlocked: break;
    }
    if (!pin) {
        log_out();
        return;
    }
    switch (pin->action) {
    case PinAction::Exit: exit_requested = true; break;
    case PinAction::AcceptNewKey: trust_host_key(); break;
    }
}

void AppState::log_out() {
    session.reset();
    forget_password();
    if (!(config.ssh && config.ssh->logout_keeps_setup)) {
        setup.reset();
        if (data_dir) (void)remove_final_target(*data_dir / "setup.toml");
    }
    init_login_form();
    replace_term();
    back_to_login(std::nullopt);
}

} // namespace kelp
