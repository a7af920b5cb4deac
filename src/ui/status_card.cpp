/*
 * Shows the user why there is no usable session and what can be done about it. build_status_card()
 * derives a plain description from the current screen, configuration and session without changing
 * the application; show_status_card() draws that description afresh on each call, centred in the
 * given area. A clicked button yields a StatusAction, which carry_out() applies once the window is
 * closed, by changing a deadline, the screen, the dialog or the exit flag. Countdowns are worked
 * out from the frame's time, so the card keeps no state of its own.
 */
#include "ui/status_card.hpp"

#include "schema/parsers.hpp"
#include "ui/app_state.hpp"
#include "ui/widgets.hpp"

#include <imgui.h>

#include <cfloat>
#include <cmath>

namespace kelp {

namespace {

constexpr ImU32 WARNING_TEXT = IM_COL32(255, 110, 110, 255);
constexpr ImU32 KEY_CHANGED_FILL = IM_COL32(60, 8, 8, 255);
constexpr ImU32 KEY_CHANGED_OUTLINE = IM_COL32(220, 40, 40, 255);
constexpr float CARD_MARGIN = 24;
constexpr float KEY_CHANGED_WIDTH = 720;
constexpr float CARD_WIDTH = 460;

std::string secs_text(MonoTime deadline, MonoTime now) { return std::to_string(seconds_left(deadline, now)); }

// An attempt from the form is named by the form's server text; otherwise the label may also come
// from the saved setup.
std::string key_changed_server(const AppState& app, const Screen::KeyChanged& screen) {
    return screen.from_login ? app.form_server_text() : app.server_label();
}

} // namespace

// Rounds up, so 1.2 seconds left reads as 2 and 0 appears only once the deadline is reached. The
// early return also keeps a negative rest from turning into a huge unsigned number.
std::uint64_t seconds_left(MonoTime deadline, MonoTime now) {
    if (deadline <= now) return 0;
    const auto rest = std::chrono::ceil<std::chrono::seconds>(deadline - now);
    return static_cast<std::uint64_t>(rest.count());
}

// Login, Connecting and Running have no branch and give an empty card with no buttons.
StatusCard build_status_card(const AppState& app, MonoTime now) {
    const Text& text = app.config.text;
    const bool running = app.session.has_value();
    const bool retry_allowed = app.config.ssh && app.config.ssh->retry_button;
    // Logging out is offered only while there is a saved setup.
    const bool logout_allowed = app.config.ssh && app.config.ssh->logout_button && app.setup;
    StatusCard card;
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, Screen::Reconnecting>) {
                card.title = fill_template(text.connecting, {{"server", app.server_label()}});
                card.busy = true;
                if (logout_allowed) card.entries.push_back({StatusAction::ConfirmLogout, text.menu_logout});
            } else if constexpr (std::is_same_v<S, Screen::Interrupted> || std::is_same_v<S, Screen::Lost>) {
                if constexpr (std::is_same_v<S, Screen::Interrupted>) {
                    card.title = text.interrupted_title;
                    card.body = text.interrupted_body;
                    card.busy = true;
                } else {
                    card.title = text.lost_title;
                    card.body = fill_template(text.lost_body, {{"secs", secs_text(s.reinit_at, now)}});
                    // A lost session shows the spinner only while a session object exists, whereas
                    // an interrupted one shows it throughout.
                    card.busy = running;
                }
                // Hidden while a session object exists, unlike the retry button of the changed-key
                // card below.
                if (retry_allowed && !running) card.entries.push_back({StatusAction::RetryNow, text.retry_now});
                if (logout_allowed) card.entries.push_back({StatusAction::ConfirmLogout, text.menu_logout});
            } else if constexpr (std::is_same_v<S, Screen::KeyChanged>) {
                const std::string server = key_changed_server(app, s);
                card.title = text.key_changed_title;
                if (s.change) {
                    card.body = fill_template(text.key_changed_body, {{"server", server},
                                                                      {"old", s.change->old},
                                                                      {"new", s.change->new_},
                                                                      {"line", std::to_string(s.change->line)},
                                                                      {"file", s.change->file.string()}});
                } else {
                    card.body = fill_template(text.key_mismatch_body, {{"server", server}, {"new", s.new_}});
                }
                // An error takes the place of the countdown; the two are not shown together.
                if (s.error) {
                    card.third = *s.error;
                } else if (s.accept_at) {
                    card.third = fill_template(text.accept_key_in, {{"secs", secs_text(*s.accept_at, now)}});
                }
                card.busy = running;
                // A pinned-key mismatch carries no change, so it never gets the accept button even
                // when acceptance is enabled.
                const bool accept_allowed = s.change && app.config.ssh && app.config.ssh->changed_key_accept;
                if (accept_allowed) card.entries.push_back({StatusAction::AcceptKey, text.accept_key});
                if (retry_allowed) card.entries.push_back({StatusAction::RetryNow, text.retry_now});
                // An attempt from the form can be cancelled back to it regardless of
                // logout_button.
                if (s.from_login) {
                    card.entries.push_back({StatusAction::BackToLogin, text.cancel});
                } else if (logout_allowed) {
                    card.entries.push_back({StatusAction::ConfirmLogout, text.menu_logout});
                }
            } else if constexpr (std::is_same_v<S, Screen::Failed>) {
                // This card has no title, and its two buttons do not depend on the SSH
                // configuration.
                card.body = s.message;
                card.busy = running;
                card.entries.push_back({StatusAction::RestartLocal, text.retry});
                card.entries.push_back({StatusAction::Exit, text.exit});
            }
        },
        app.screen.value);
    return card;
}

void AppState::show_status_card(const Rect& area) {
    const StatusCard card = build_status_card(*this, frame_now_);
    const bool key_changed = screen.is<Screen::KeyChanged>();
    // In an area 1000 wide, 80 percent is 800, so the caps of 720 and 460 apply; in one 500 wide
    // both kinds of card get 400.
    const float content_width = std::min(0.8f * area.width, key_changed ? KEY_CHANGED_WIDTH : CARD_WIDTH);

    ImGui::SetNextWindowPos({area.left + area.width / 2, area.top + area.height / 2}, ImGuiCond_Always, {0.5f, 0.5f});
    // Equal lower and upper widths fix the width, margins included, while the height stays free to
    // follow the content.
    ImGui::SetNextWindowSizeConstraints({content_width + 2 * CARD_MARGIN, 0},
                                        {content_width + 2 * CARD_MARGIN, FLT_MAX});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {CARD_MARGIN, CARD_MARGIN});
    // Count what was pushed so that the pops after Begin match; vars starts at 1 for the window
    // padding.
    int colours = 0;
    int vars = 1;
    if (key_changed) {
        ImGui::PushStyleColor(ImGuiCol_WindowBg, KEY_CHANGED_FILL);
        ImGui::PushStyleColor(ImGuiCol_Border, KEY_CHANGED_OUTLINE);
        ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 3);
        colours = 2;
        ++vars;
    }
    ImGui::Begin("kelp_status", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing);
    // Begin has already read the window's styles, so they are popped here and do not reach
    // anything drawn later.
    ImGui::PopStyleColor(colours);
    ImGui::PopStyleVar(vars);

    if (!card.title.empty()) {
        ImGui::PushFont(fonts.at(key_changed ? 26 : 22));
        if (key_changed) ImGui::PushStyleColor(ImGuiCol_Text, WARNING_TEXT);
        centred_text(card.title, content_width);
        if (key_changed) ImGui::PopStyleColor();
        ImGui::PopFont();
    }
    if (!card.body.empty()) {
        ImGui::Dummy({0, 6});
        ImGui::PushFont(key_changed ? fonts.mono : fonts.at(16));
        centred_text(card.body, content_width);
        ImGui::PopFont();
    }
    if (card.third) {
        ImGui::Dummy({0, 6});
        ImGui::PushFont(fonts.at(16));
        ImGui::PushStyleColor(ImGuiCol_Text, WARNING_TEXT);
        centred_text(*card.third, content_width);
        ImGui::PopStyleColor();
        ImGui::PopFont();
    }
    if (card.busy) {
        ImGui::Dummy({0, 8});
        // Centres the 24-point spinner: with a content width of 460 it is moved right by 218.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + snap((content_width - 24) / 2));
        spinner(24);
        animating_ = true;
    }
    std::optional<StatusAction> clicked;
    if (!card.entries.empty()) {
        ImGui::Dummy({0, 10});
        ImGui::PushFont(fonts.at(16));
        // The row is measured before it is laid out, so that it is centred
        // in the frame that first shows it.
        const ImGuiStyle& style = ImGui::GetStyle();
        float row = 0;
        for (const auto& e : card.entries) row += ImGui::CalcTextSize(e.text.c_str(), nullptr, true).x;
        row += 2 * style.FramePadding.x * static_cast<float>(card.entries.size());
        // The subtraction is unsigned and relies on the list not being empty, which the enclosing
        // check ensures. Two labels of 60 with padding 4 and spacing 8 make 120 + 16 + 8 = 144.
        row += style.ItemSpacing.x * static_cast<float>(card.entries.size() - 1);
        // A row wider than the content starts at the left margin instead of moving outside it.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + snap(std::max((content_width - row) / 2, 0.0f)));
        ImGui::PushID("kelp_status_buttons");
        for (std::size_t i = 0; i < card.entries.size(); ++i) {
            if (i > 0) ImGui::SameLine();
            // The index keeps the ids apart even if two configured labels are the same.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Button(card.entries[i].text.c_str())) clicked = card.entries[i].action;
            ImGui::PopID();
        }
        ImGui::PopID();
        ImGui::PopFont();
    }
    settle_auto_size();
    ImGui::End();
    // Carried out only after End, when the font, id and window stacks are unwound, since an action
    // may replace the screen this card was built from.
    if (clicked) carry_out(*clicked);
}

// Retrying from Interrupted or Lost does not connect here: it pulls the deadline to the current
// frame, so that no wait is left. KeyChanged has no retry deadline and connects directly, by the
// route it came from. On other screens a retry does nothing.
void AppState::carry_out(StatusAction action) {
    switch (action) {
    case StatusAction::RetryNow:
        if (auto* s = screen.get_if<Screen::Interrupted>()) {
            s->retry_at = frame_now_;
            repaint_soon_ = true;
        } else if (auto* l = screen.get_if<Screen::Lost>()) {
            l->reinit_at = frame_now_;
            repaint_soon_ = true;
        } else if (const auto* k = screen.get_if<Screen::KeyChanged>()) {
            // Both calls may replace the screen and with it the object k points to, so from_login
            // is read first and k is not used afterwards.
            if (k->from_login) {
                connect();
            } else {
                connect_saved(Screen::Reconnecting{});
            }
        }
        break;
    case StatusAction::RestartLocal: start_local(); break;
    // Only opens the question; nothing is logged out yet.
    case StatusAction::ConfirmLogout: dialog = Dialog{.kind = Dialog::Logout{}, .typed_pin = {}, .wrong_pin = false}; break;
    case StatusAction::BackToLogin: back_to_login(std::nullopt); break;
    case StatusAction::AcceptKey:
        // When a PIN guards this action, the key is not trusted here; the PIN dialog is opened
        // with the action to be confirmed.
        if (pin_guards()) {
            dialog = Dialog{.kind = Dialog::Pin{PinAction::AcceptNewKey}, .typed_pin = {}, .wrong_pin = false};
        } else {
            trust_host_key();
        }
        break;
    case StatusAction::Exit: exit_requested = true; break;
    }
}

} // namespace kelp
