#pragma once
// The one place where SDL events become the frame's input list. Everything
// above it (the terminal view, the menu) reads only the list, so tests can
// drive the application with lists of their own.

#include "term/view/frame_input.hpp"

#include <SDL.h>

#include <optional>

namespace kelp {

class SdlInput {
public:
    // Adds the event to the current frame's list.
    void handle(const SDL_Event& event);

    FrameInput& frame() { return input_; }

private:
    Uint16 key_mods() const;

    FrameInput input_;
    int fingers_down_ = 0;
    std::optional<Uint16> key_mods_; // as the last key event left them
};

// SDL's key code as the logical key the terminal knows.
Key key_from_sdl(SDL_Keycode code);
Modifiers modifiers_from_sdl(Uint16 mod);

} // namespace kelp
