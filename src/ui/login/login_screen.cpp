// The login screen: the form, and the same form locked while connecting.

#include "ui/app_state.hpp"

#include "schema/parsers.hpp"
#include "schema/unicode_space.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace kelp {

namespace {

constexpr float FIELD_WIDTH = 280;
const ImVec4 MESSAGE_COLOR{255 / 255.0f, 110 / 255.0f, 110 / 255.0f, 1};
const ImVec4 UNSAFE_COLOR{255 / 255.0f, 200 / 255.0f, 90 / 255.0f, 1};
// Longest password or PIN the masked edits take, in bytes.
constexpr std::size_t SECRET_FIELD_BYTES = 511;

ImVec4 to_vec4(Color c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; }
ImVec4 to_vec4(Rgba c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}; }

std::size_t utf8_length(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// One line of the logo per step, without its line break (nor a CR before it).
std::optional<std::string_view> logo_lines_next(std::string_view& rest, bool& done) {
    if (done) return std::nullopt;
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf == std::string_view::npos) {
        done = true;
    } else {
        rest.remove_prefix(lf + 1);
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// The first frame of a requested focus puts the cursor at the end.
void place_cursor_at_end(ImGuiInputTextCallbackData* data) {
    if (ImGui::GetStateStorage()->GetBool(ImGui::GetID("kelp_cursor_end"), false)) {
        data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
        ImGui::GetStateStorage()->SetBool(ImGui::GetID("kelp_cursor_end"), false);
    }
}

int grow_string(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways) {
        place_cursor_at_end(data);
    }
    return 0;
}

int cursor_to_end(ImGuiInputTextCallbackData* data) {
    place_cursor_at_end(data);
    return 0;
}

// As a text field tells an Enter that ends its edit.
bool enter_seen_by_toolkit() {
    return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
           ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter));
}

} // namespace

std::string padded_logo(std::string_view logo) {
    while (!logo.empty() && (logo.front() == '\n' || logo.front() == '\r')) logo.remove_prefix(1);
    while (!logo.empty() && (logo.back() == '\n' || logo.back() == '\r')) logo.remove_suffix(1);
    std::vector<std::string_view> lines;
    bool done = false;
    std::string_view rest = logo;
    while (auto line = logo_lines_next(rest, done)) lines.push_back(*line);
    std::size_t width = 0;
    for (auto line : lines) width = std::max(width, utf8_length(line));
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
        out.append(width - utf8_length(lines[i]), ' ');
    }
    return out;
}

// Scrolls the login area so that its content from `top` (the focused
// field's label) to `bottom` (the Connect button) is in view; when that does
// not fit, from `edit_top` (the field's edit) on; when that does not fit
// either, from `edit_top` down. Once there, it stays until the focus, the
// area's height or those positions change, so that a form scrolled by hand
// stays where it was put. Call at the end of the area.
void AppState::keep_login_in_view(float top, float edit_top, float bottom) {
    ImGuiStorage* memory = ImGui::GetStateStorage();
    const float height = ImGui::GetWindowHeight();
    const std::array<std::pair<ImGuiID, float>, 4> seen = {{{ImGui::GetID("kelp_view_focus"), login.focus},
                                                            {ImGui::GetID("kelp_view_height"), height},
                                                            {ImGui::GetID("kelp_view_top"), top},
                                                            {ImGui::GetID("kelp_view_bottom"), bottom}}};
    const auto as_before = [&](const auto& entry) { return memory->GetFloat(entry.first, -1) == entry.second; };
    if (std::all_of(seen.begin(), seen.end(), as_before)) return;
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float content = window->DC.CursorMaxPos.y - window->DC.CursorStartPos.y;
    const float scroll = ImGui::GetScrollY();
    float wanted = edit_top;
    if (bottom - top <= height) {
        wanted = std::clamp(scroll, bottom - height, top);
    } else if (bottom - edit_top <= height) {
        wanted = bottom - height;
    }
    // ImGui scrolls by whole points.
    wanted = std::floor(std::clamp(wanted, 0.0f, std::max(content - height, 0.0f)));
    // The scroll takes effect in the next frame, which checks again; a
    // target it did not reach once is not asked for again.
    const ImGuiID tried = ImGui::GetID("kelp_view_tried");
    if (std::fabs(wanted - scroll) >= 1 && memory->GetFloat(tried, -1) != wanted) {
        memory->SetFloat(tried, wanted);
        ImGui::SetScrollY(wanted);
        unsettled_ = true;
        return;
    }
    memory->SetFloat(tried, -1);
    for (const auto& [id, value] : seen) memory->SetFloat(id, value);
}

bool AppState::login_field_enabled(std::uint8_t id) const {
    if (!screen.is<Screen::Login>()) return false;
    const bool only_password = kiosk && has_saved_login();
    switch (id) {
    case login_field::SERVER: return !server_fixed() && !only_password;
    case login_field::USERNAME: return !only_password;
    case login_field::PASSWORD: return true;
    case login_field::KIOSK_PIN: return kiosk && !setup;
    default: return false;
    }
}

bool AppState::focus_request_due() const { return login.focus_pending && login_field_enabled(login.focus); }

void AppState::show_login_screen(const Rect& area) {
    const bool editable = screen.is<Screen::Login>();
    const bool connecting = screen.is<Screen::Connecting>();
    const bool only_password = kiosk && has_saved_login();
    const bool ask_pin = kiosk && !setup;
    const ImVec4 fg = to_vec4(foreground);
    bool submit = false;

    ImGui::SetCursorScreenPos({area.left, area.top});
    ImGui::BeginChild("kelp_login", {area.width, area.height}, false, ImGuiWindowFlags_NoBackground);
    const float left = std::max((ImGui::GetContentRegionAvail().x - FIELD_WIDTH) / 2, 0.0f);
    const auto space = [](float h) { ImGui::Dummy({0, h}); };
    const auto column = [&] { ImGui::SetCursorPosX(left); };
    const auto centred = [&](float width) {
        ImGui::SetCursorPosX(std::max((ImGui::GetContentRegionAvail().x - width) / 2, 0.0f));
    };

    space(32);
    if (!trim_space(config.login.logo).empty()) {
        const std::string logo = padded_logo(config.login.logo);
        const ImVec4 colour = config.login.logo_color ? to_vec4(parse_color(*config.login.logo_color)) : fg;
        ImGui::PushFont(fonts.terminal);
        centred(ImGui::CalcTextSize(logo.c_str()).x);
        ImGui::TextColored(colour, "%s", logo.c_str());
        ImGui::PopFont();
        space(12);
    }
    if (!config.login.title.empty()) {
        ImGui::PushFont(fonts.at(20));
        centred(ImGui::CalcTextSize(config.login.title.c_str()).x);
        ImGui::TextColored(fg, "%s", config.login.title.c_str());
        ImGui::PopFont();
        space(12);
    }

    // From the focused field down to the Connect button: what must stay in
    // view when the docked keyboard takes the bottom of the window.
    float keep_top = ImGui::GetCursorPosY();
    float keep_edit_top = keep_top;
    const auto field_start = [&](std::uint8_t id, const std::string& hint, bool enabled) {
        if (id == login.focus) keep_top = ImGui::GetCursorPosY();
        column();
        ImGui::TextColored(fg, "%s", hint.c_str());
        if (id == login.focus) keep_edit_top = ImGui::GetCursorPosY();
        column();
        ImGui::SetNextItemWidth(FIELD_WIDTH);
        // A field that had the keyboard when the form locked (Connect from
        // the on-screen keyboard) would go on taking typed keys: the
        // toolkit edits its active field even when it is drawn disabled.
        if (!enabled && ImGui::GetActiveID() == ImGui::GetID("##field")) ImGui::ClearActiveID();
        ImGui::BeginDisabled(!enabled);
        if (enabled && login.focus_pending && login.focus == id) {
            ImGui::SetKeyboardFocusHere();
            ImGui::GetStateStorage()->SetBool(ImGui::GetID("kelp_cursor_end"), true);
            login.focus_pending = false;
            // The focus lands in the next frame: drawn at once, so that the
            // field shows it has the focus without waiting for input.
            unsettled_ = true;
        }
    };
    const auto field_end = [&](std::uint8_t id) {
        if (ImGui::IsItemActive()) login.focus = id;
        // The Enter that the field itself saw, as it ends its edit on it:
        // one still held back for the field, or taken in an earlier
        // frame, submits only after the keys typed before it.
        if (ImGui::IsItemDeactivated() && enter_seen_by_toolkit()) submit = true;
        ImGui::EndDisabled();
        space(6);
    };
    const auto text_field = [&](std::uint8_t id, const std::string& hint, std::string& text, bool enabled) {
        ImGui::PushID(id);
        field_start(id, hint, enabled);
        ImGui::InputText("##field", text.data(), text.capacity() + 1,
                         ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackAlways, grow_string,
                         &text);
        field_end(id);
        ImGui::PopID();
    };
    const auto secret_field = [&](std::uint8_t id, const std::string& hint, Secret& secret, bool enabled) {
        ImGui::PushID(id);
        field_start(id, hint, enabled);
        masked_edit_.draw("##field", secret, SECRET_FIELD_BYTES, cursor_to_end);
        field_end(id);
        ImGui::PopID();
    };

    if (!server_fixed()) {
        text_field(login_field::SERVER, config.text.server, login.server, login_field_enabled(login_field::SERVER));
    }
    text_field(login_field::USERNAME, config.text.username, login.username,
               login_field_enabled(login_field::USERNAME));
    secret_field(login_field::PASSWORD, config.text.password, login.password,
                 login_field_enabled(login_field::PASSWORD));
    if (ask_pin) {
        secret_field(login_field::KIOSK_PIN, config.text.kiosk_pin, login.kiosk_pin,
                     login_field_enabled(login_field::KIOSK_PIN));
    }

    // login_checkboxes
    if (config.ssh && config.ssh->shell_toggle) {
        column();
        ImGui::BeginDisabled(!editable || only_password);
        ImGui::Checkbox(config.ssh->shell_toggle->label.c_str(), &login.login_shell);
        ImGui::EndDisabled();
    }
    if (!only_password) {
        ImGui::BeginDisabled(!editable);
        if (config.ssh && !server_fixed() && config.login.remember_server_checkbox) {
            column();
            ImGui::Checkbox(config.text.remember_server.c_str(), &login.remember_server);
        }
        if (config.login.remember_username_checkbox) {
            column();
            ImGui::Checkbox(config.text.remember_username.c_str(), &login.remember_username);
        }
        ImGui::EndDisabled();
    }
    space(6);

    if (login.message) {
        column();
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + FIELD_WIDTH);
        ImGui::TextColored(MESSAGE_COLOR, "%s", login.message->c_str());
        ImGui::PopTextWrapPos();
        space(6);
    }
    if (connecting) {
        column();
        const float size = 20;
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImDrawList* draw = ImGui::GetWindowDrawList();
        const float turn = static_cast<float>(ImGui::GetTime()) * 6.0f;
        draw->PathArcTo({at.x + size / 2, at.y + size / 2}, size / 2 - 2, turn, turn + 4.5f, 24);
        draw->PathStroke(ImGui::GetColorU32(fg), 0, 2.5f);
        ImGui::Dummy({size, size});
        ImGui::SameLine();
        const std::string text = fill_template(config.text.connecting, {{"server", form_server_text()}});
        ImGui::TextColored(fg, "%s", text.c_str());
    } else {
        ImGui::PushFont(fonts.at(16));
        column();
        if (ImGui::Button(config.text.connect.c_str())) submit = true;
        ImGui::PopFont();
    }
    const float keep_bottom = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y;
    if (unsafe_warning_shown) {
        space(12);
        column();
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + FIELD_WIDTH);
        ImGui::TextColored(UNSAFE_COLOR, "%s", config.text.unsafe_credentials.c_str());
        ImGui::PopTextWrapPos();
    }
    space(32);
    // ImGui scrolls only by wheel and scrollbar; a touch screen drags the
    // form itself (a drag that starts on a field or button is theirs).
    const bool on_background =
        !ImGui::IsAnyItemActive() || ImGui::GetActiveID() == ImGui::GetCurrentWindow()->MoveId;
    if (on_background && ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem) &&
        ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
        ImGui::SetScrollY(ImGui::GetScrollY() - ImGui::GetIO().MouseDelta.y);
    }
    keep_login_in_view(keep_top, keep_edit_top, keep_bottom);
    ImGui::EndChild();

    if (submit && screen.is<Screen::Login>()) connect();
}

} // namespace kelp
