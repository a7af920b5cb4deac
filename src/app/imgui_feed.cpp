#include "app/imgui_feed.hpp"

#include <backends/imgui_impl_sdl.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <utility>

namespace kelp {

namespace {

// The key or pointer button an event presses or releases, as ImGui tells
// them apart; none for every other event.
constexpr int FIRST_BUTTON_ID = SDL_NUM_SCANCODES;
std::optional<int> input_id(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: return static_cast<int>(event.key.keysym.scancode);
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return FIRST_BUTTON_ID + event.button.button;
    default: return std::nullopt;
    }
}

// ImGui's slot for an SDL pointer button.
std::optional<std::size_t> button_slot(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return std::nullopt;
    }
}

bool has(const std::vector<int>& ids, int id) { return std::ranges::find(ids, id) != ids.end(); }

// A key's press or the text it types: what a field that has not got the
// focus yet would lose. A release is not: held back, it would keep a key
// down in ImGui's eyes over the frames the focus takes to move, long
// enough for ImGui to repeat it (a Tab pressed twice skips a field).
bool typing(const SDL_Event& event) { return event.type == SDL_KEYDOWN || event.type == SDL_TEXTINPUT; }

// What may move the keyboard focus in the frame that takes it, or in the
// next: a Tab; an Enter, which submits a form or confirms a dialog that
// hands the screen to a form; a pointer button, which activates a field or
// closes a dialog. The typing after it belongs to wherever the focus goes.
bool may_move_focus(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN:
        switch (event.key.keysym.scancode) {
        case SDL_SCANCODE_TAB:
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER: return true;
        default: return false;
        }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return true;
    default: return false;
    }
}

// ImGui moves the keyboard focus in its next frame (Tab, or a field that
// asked for it), and the text field that takes it there drops that frame's
// typing.
bool focus_moving() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    return (g.NavMoveSubmitted && (g.NavMoveFlags & ImGuiNavMoveFlags_Tabbing) != 0) || g.NavNextActivateId != 0;
}

} // namespace

bool ImGuiFeed::start_batch(bool focus_request_due) {
    changed_.clear();
    held_ids_.clear();
    holding_typing_ = focus_request_due;
    pointer_held_ = false;
    button_changed_ = false;
    const std::vector<SDL_Event> earlier = std::exchange(held_, {});
    for (const SDL_Event& event : earlier) pass_on_or_hold(event);
    return !earlier.empty();
}

bool ImGuiFeed::would_change_twice(const SDL_Event& event) const {
    const auto id = input_id(event);
    return id && (has(changed_, *id) || has(held_ids_, *id));
}

void ImGuiFeed::pass_on_or_hold(const SDL_Event& event) {
    // Typing is held back for the field that the focus moves to; every
    // later key is held back too, so that none overtakes it.
    if (typing(event) && (focus_moving() || holding_typing_)) {
        held_.push_back(event);
        holding_typing_ = true;
        if (const auto id = input_id(event)) held_ids_.push_back(*id);
        return;
    }
    pass_on_or_hold_change(event);
    // The focus moves in this frame or the next: what is typed after it in
    // the same batch waits for the field it moves to.
    if (may_move_focus(event)) holding_typing_ = true;
}

void ImGuiFeed::pass_on_or_hold_change(const SDL_Event& event) {
    // ImGui sees one pointer position a frame, the last: a move after a
    // button's change would carry the press or release to where the
    // pointer went next (the next tap of a queued burst), and a move or
    // turn of the wheel must not overtake a tap held back.
    const bool moves = event.type == SDL_MOUSEMOTION;
    if ((moves || event.type == SDL_MOUSEWHEEL) && (pointer_held_ || (moves && button_changed_))) {
        held_.push_back(event);
        pointer_held_ = true;
        return;
    }
    if (const auto id = input_id(event)) {
        const bool button = *id >= FIRST_BUTTON_ID;
        // Every later event of a key or button held back is held back too.
        if (would_change_twice(event)) {
            held_.push_back(event);
            held_ids_.push_back(*id);
            pointer_held_ = pointer_held_ || button;
            return;
        }
        // A key's repeats change nothing ImGui keeps.
        if (!(event.type == SDL_KEYDOWN && event.key.repeat != 0)) changed_.push_back(*id);
        button_changed_ = button_changed_ || button;
    }
    see_pointer(event);
    ImGui_ImplSDL2_ProcessEvent(&event);
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) see_modifiers(event.key.keysym.mod);
}

void ImGuiFeed::see_pointer(const SDL_Event& event) {
    switch (event.type) {
    case SDL_MOUSEMOTION:
        pointer_ = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        pointer_ = ImVec2(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
        if (const auto slot = button_slot(event.button.button)) {
            const bool down = event.type == SDL_MOUSEBUTTONDOWN;
            down_[*slot] = down;
            if (down) pressed_[*slot] = true;
        }
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_LEAVE) pointer_.reset();
        break;
    default: break;
    }
}

void ImGuiFeed::see_modifiers(Uint16 mod) {
    // The backend reads the modifiers' live state, which already holds the
    // Shift of a capital typed after this key: a Tab would go backwards.
    // Each key event carries the modifiers as they were when it happened.
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = (mod & KMOD_SHIFT) != 0;
    io.KeyCtrl = (mod & KMOD_CTRL) != 0;
    io.KeyAlt = (mod & KMOD_ALT) != 0;
    io.KeySuper = (mod & KMOD_GUI) != 0;
}

void ImGuiFeed::apply_pointer(ImGuiIO& io) {
    // A pointer the backend sees outside the window stays outside.
    if (pointer_ && io.MousePos.x != -FLT_MAX) io.MousePos = *pointer_;
    for (std::size_t i = 0; i < down_.size(); ++i) io.MouseDown[i] = pressed_[i] || down_[i];
    pressed_ = {};
}

} // namespace kelp
