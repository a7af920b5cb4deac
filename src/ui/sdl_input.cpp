/*
 * Translates SDL events into the FrameInput that the rest of the interface reads. handle() takes
 * one event at a time, in the order SDL delivered them, and either appends to the event and button
 * lists or updates state such as the pointer position, touch and modifiers. The modifiers of the
 * last key event are remembered and applied to the text and mouse events that follow, so
 * reordering events would change their meaning.
 */
#include "ui/sdl_input.hpp"

#include "ui/clipboard.hpp"

#include <optional>

namespace kelp {

namespace {

// For a button outside these three, handle() still updates the pointer position but records no
// button event.
std::optional<PointerButton> pointer_button(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return PointerButton::Primary;
    case SDL_BUTTON_MIDDLE: return PointerButton::Middle;
    case SDL_BUTTON_RIGHT: return PointerButton::Secondary;
    default: return std::nullopt;
    }
}

// The modifiers are stored before the shortcuts are looked at, because those return early. Only
// the press of a shortcut is replaced: releasing C still goes out as a KeyPress with pressed
// false, and Ctrl+Shift+C stays a key both ways.
void handle_key(FrameInput& input, const SDL_KeyboardEvent& key) {
    const Modifiers mods = modifiers_from_sdl(key.keysym.mod);
    const bool pressed = key.type == SDL_KEYDOWN;
    input.modifiers = mods;
    // The clipboard shortcuts arrive as their own events, not as keys.
    if (pressed && mods.ctrl && !mods.shift && !mods.alt) {
        switch (key.keysym.sym) {
        case SDLK_c: input.events.push_back({InputEvent::Copy{}}); return;
        case SDLK_x: input.events.push_back({InputEvent::Cut{}}); return;
        case SDLK_v: input.events.push_back({InputEvent::Paste{ClipboardText().view()}}); return;
        default: break;
        }
    }
    input.events.push_back({InputEvent::KeyPress{key_from_sdl(key.keysym.sym), pressed, key.repeat != 0, mods}});
}

} // namespace

Modifiers modifiers_from_sdl(Uint16 mod) {
    return {
        .shift = (mod & KMOD_SHIFT) != 0,
        .ctrl = (mod & KMOD_CTRL) != 0,
        .alt = (mod & KMOD_ALT) != 0,
        .command = false, // the Super key on Linux is not a command key
    };
}

Key key_from_sdl(SDL_Keycode code) {
    // Relies on the letters being consecutive in both SDL's codes and Key: SDLK_c is two past
    // SDLK_a and so becomes Key::A + 2. The function keys below need the same of F1 to F12.
    if (code >= SDLK_a && code <= SDLK_z) return static_cast<Key>(static_cast<int>(Key::A) + (code - SDLK_a));
    // The ten digits share one key; which digit it was comes only with the text event.
    if (code >= SDLK_0 && code <= SDLK_9) return Key::Digit;
    if (code >= SDLK_F1 && code <= SDLK_F12) return static_cast<Key>(static_cast<int>(Key::F1) + (code - SDLK_F1));
    switch (code) {
    case SDLK_UP: return Key::ArrowUp;
    case SDLK_DOWN: return Key::ArrowDown;
    case SDLK_RIGHT: return Key::ArrowRight;
    case SDLK_LEFT: return Key::ArrowLeft;
    case SDLK_ESCAPE: return Key::Escape;
    case SDLK_TAB: return Key::Tab;
    case SDLK_BACKSPACE: return Key::Backspace;
    case SDLK_RETURN: case SDLK_KP_ENTER: return Key::Enter;
    case SDLK_INSERT: return Key::Insert;
    case SDLK_DELETE: return Key::Delete;
    case SDLK_HOME: return Key::Home;
    case SDLK_END: return Key::End;
    case SDLK_PAGEUP: return Key::PageUp;
    case SDLK_PAGEDOWN: return Key::PageDown;
    case SDLK_SPACE: return Key::Space;
    default: break;
    }
    // SDL uses the ASCII code for printable keys, so what is left between space and 0x7F, after
    // letters and digits were taken above, is punctuation.
    if (code > SDLK_SPACE && code < 0x7F) return Key::Punctuation;
    return Key::Other;
}

void SdlInput::handle(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        // Stored before anything else so that text and clicks arriving after this key see its
        // modifiers through key_mods().
        key_mods_ = event.key.keysym.mod;
        handle_key(input_, event.key);
        break;
    case SDL_TEXTINPUT:
        // Ctrl combinations are keys, never text.
        if ((key_mods() & KMOD_CTRL) == 0) input_.events.push_back({InputEvent::Text{event.text.text}});
        break;
    case SDL_MOUSEMOTION:
        input_.latest_pos = Point{static_cast<float>(event.motion.x), static_cast<float>(event.motion.y)};
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        const Point pos{static_cast<float>(event.button.x), static_cast<float>(event.button.y)};
        input_.latest_pos = pos;
        // Only a press moves interact_pos, while latest_pos follows releases and motion too.
        if (event.type == SDL_MOUSEBUTTONDOWN) input_.interact_pos = pos;
        // SDL can synthesise mouse events from touches and marks them with this id. Only the press
        // sets the flag here; the finger events clear it.
        if (event.button.which == SDL_TOUCH_MOUSEID && event.type == SDL_MOUSEBUTTONDOWN) {
            input_.touch_in_progress = true;
        }
        if (const auto button = pointer_button(event.button.button)) {
            input_.buttons.push_back({*button, event.type == SDL_MOUSEBUTTONDOWN, pos,
                                      modifiers_from_sdl(key_mods())});
        }
        break;
    }
    case SDL_MOUSEWHEEL: {
        // With flipped scrolling SDL reports the amounts negated, so 1.5 arrives as -1.5 and is
        // turned back.
        const float flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        input_.events.push_back({InputEvent::Wheel{event.wheel.preciseX * flip, event.wheel.preciseY * flip,
                                                   WheelUnit::Line}});
        break;
    }
    case SDL_FINGERDOWN:
        ++fingers_down_;
        input_.touch_in_progress = true;
        break;
    case SDL_FINGERUP:
        // A finger lifted without its press having been seen must not drive the count below zero.
        // With two fingers down, lifting one leaves the touch in progress.
        if (fingers_down_ > 0) --fingers_down_;
        input_.touch_in_progress = fingers_down_ > 0;
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_LEAVE) input_.latest_pos.reset();
        break;
    default:
        break;
    }
    // handle_key() has already set the modifiers for key events.
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) return;
    input_.modifiers = modifiers_from_sdl(key_mods());
}

Uint16 SdlInput::key_mods() const {
    // SDL's live state already holds the modifiers of keys still queued
    // behind this event: text typed just before a Ctrl press would be taken
    // for a Ctrl combination and dropped. The last key event tells how the
    // modifiers stood when it happened.
    return key_mods_.value_or(static_cast<Uint16>(SDL_GetModState()));
}

} // namespace kelp
