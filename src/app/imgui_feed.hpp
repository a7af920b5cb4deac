#pragma once
// How SDL events reach Dear ImGui. Pre-1.87 ImGui keeps only the current
// state of a key or pointer button, so a press and its release inside one
// frame (or a release and the next press) would merge and vanish for its
// widgets. The feed passes ImGui one change of each key or button per frame
// and holds the rest back for the frames after; the application has taken
// them already. Typing is held back too while the keyboard focus moves
// to a text field, which would drop the typing of the frame in which the
// focus lands: after a Tab, an Enter or a click in the same batch, while
// ImGui moves the focus, and while the application is about to ask for it.

#include <SDL.h>
#include <imgui.h>

#include <array>
#include <optional>
#include <vector>

namespace kelp {

class ImGuiFeed {
public:
    // Starts a frame's events with those held back from earlier batches;
    // true when there were any. With `focus_request_due`, the coming frame
    // asks for the keyboard focus for a field: the batch's typing waits
    // for it.
    bool start_batch(bool focus_request_due);
    // The event would be a second change of its key or button in this frame,
    // or would overtake one held back.
    bool would_change_twice(const SDL_Event& event) const;
    // Passes the event on to ImGui now, or holds it back for the next frame.
    void pass_on_or_hold(const SDL_Event& event);
    // Events are held back for a later frame.
    bool holds_events() const { return !held_.empty(); }
    // Right after the SDL backend's new frame: the pointer as the events
    // passed on so far left it. The backend reads the pointer's live position
    // and buttons, which may be a tap or two ahead of the events the frame
    // takes; this keeps each tap where and when it happened.
    void apply_pointer(ImGuiIO& io);

private:
    void pass_on_or_hold_change(const SDL_Event& event);
    void see_pointer(const SDL_Event& event);
    void see_modifiers(Uint16 mod);

    std::vector<SDL_Event> held_;
    std::vector<int> changed_;  // keys and buttons changed in this frame
    std::vector<int> held_ids_; // keys and buttons with an event held back
    bool holding_typing_ = false; // keys and text held back until the focus has moved
    bool pointer_held_ = false;   // a pointer event is held back for a later frame
    bool button_changed_ = false; // a pointer button changed in this frame
    std::optional<ImVec2> pointer_;
    std::array<bool, 3> down_{};
    std::array<bool, 3> pressed_{}; // pressed during the frame's events
};

} // namespace kelp
