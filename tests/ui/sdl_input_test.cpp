/*
 * Feeds hand-built SDL events to SdlInput::handle() and compares what gathers in frame(): the
 * ordered list of InputEvents, the modifiers and the pointer and touch state. Events pile up in
 * the frame until start_next_frame(), so a test can queue several and check their order at the
 * end. Only the paste test needs a real X server, because a Ctrl+V key event carries no text and
 * the clipboard has to supply it.
 */
#include "ui/sdl_input.hpp"

#include "real_clipboard.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace kelp {
namespace {

// The scancode stays zero, which is SDL's unknown one, so a key can be recognised only by its
// keycode and modifiers.
SDL_Event key_event(SDL_Keycode code, Uint16 mod, bool down = true, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.type = e.type;
    e.key.keysym.sym = code;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat ? 1 : 0;
    return e;
}

SDL_Event text_event(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // The last byte is left out of the copy and stays zero from the initialiser, so a text too
    // long for the buffer is cut but still terminated.
    std::strncpy(e.text.text, text, sizeof e.text.text - 1);
    return e;
}

SDL_Event button_event(Uint8 button, bool down, int x, int y, Uint32 which = 0) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = button;
    e.button.x = x;
    e.button.y = y;
    e.button.which = which;
    return e;
}

TEST(SdlInput, ClipboardShortcutsBecomeTheirOwnEvents) {
    struct Case {
        SDL_Keycode code;
        Uint16 mod;
        InputEvent expected;
        const char* why;
    };
    const Case cases[] = {
        {SDLK_c, KMOD_LCTRL, {InputEvent::Copy{}}, "Ctrl+C is copy"},
        {SDLK_x, KMOD_RCTRL, {InputEvent::Cut{}}, "Ctrl+X is cut"},
        {SDLK_a, KMOD_LCTRL, {InputEvent::KeyPress{Key::A, true, false, {.ctrl = true}}}, "other letters stay keys"},
        {SDLK_UP, KMOD_LSHIFT, {InputEvent::KeyPress{Key::ArrowUp, true, false, {.shift = true}}}, "arrows"},
        {SDLK_F12, KMOD_NONE, {InputEvent::KeyPress{Key::F12, true, false, {}}}, "function keys"},
        {SDLK_KP_ENTER, KMOD_NONE, {InputEvent::KeyPress{Key::Enter, true, false, {}}}, "keypad Enter is Enter"},
        {SDLK_5, KMOD_LCTRL, {InputEvent::KeyPress{Key::Digit, true, false, {.ctrl = true}}}, "digits"},
    };
    for (const auto& c : cases) {
        SdlInput input;
        input.handle(key_event(c.code, c.mod));
        // Exactly one event also shows that Copy and Cut replace the key press and do not come
        // beside it. The assertion has to stop the test here, as events[0] needs an element.
        ASSERT_EQ(input.frame().events.size(), 1u) << c.why;
        EXPECT_EQ(input.frame().events[0], c.expected) << c.why;
    }
}

using SdlInputWithClipboard = test::RealClipboard;

TEST_F(SdlInputWithClipboard, PasteCarriesTheClipboardText) {
    ASSERT_NO_FATAL_FAILURE(hold("two\nlines"));
    SdlInput input;
    input.handle(key_event(SDLK_v, KMOD_LCTRL));
    // The line feed survives inside a single Paste, and no KeyPress for V comes with it.
    const std::vector<InputEvent> expected = {{InputEvent::Paste{"two\nlines"}}};
    EXPECT_EQ(input.frame().events, expected);
}

TEST(SdlInput, TextReleasesAndRepeatsKeepTheirOrder) {
    SdlInput input;
    input.handle(text_event("a"));
    // The repeat flag ends up in KeyPress's third field: this press becomes {Enter, true, true},
    // the release after it {Enter, false, false}.
    input.handle(key_event(SDLK_RETURN, KMOD_NONE, true, true));
    input.handle(key_event(SDLK_RETURN, KMOD_NONE, false));
    const std::vector<InputEvent> expected = {
        {InputEvent::Text{"a"}},
        {InputEvent::KeyPress{Key::Enter, true, true, {}}},
        {InputEvent::KeyPress{Key::Enter, false, false, {}}},
    };
    EXPECT_EQ(input.frame().events, expected);
}

// A burst reaches SDL's queue faster than it is read: SDL's own modifier
// state already holds the Ctrl of a press still queued behind the text.
TEST(SdlInput, TextTypedBeforeAQueuedCtrlPressStaysText) {
    // SDL's global state says Ctrl is down while the events for "a" say it is not; the events have
    // to win, or the "a" would be lost as a shortcut.
    SDL_SetModState(KMOD_LCTRL);
    SdlInput input;
    input.handle(key_event(SDLK_a, KMOD_NONE));
    input.handle(text_event("a"));
    input.handle(key_event(SDLK_a, KMOD_NONE, false));
    input.handle(key_event(SDLK_LCTRL, KMOD_LCTRL));
    // By now the Ctrl press has been handled, so this text is dropped: five events go in and four
    // come out.
    input.handle(text_event("c"));
    // The modifier state is global to the process and would carry over into later tests.
    SDL_SetModState(KMOD_NONE);
    const std::vector<InputEvent> expected = {
        {InputEvent::KeyPress{Key::A, true, false, {}}},
        {InputEvent::Text{"a"}},
        {InputEvent::KeyPress{Key::A, false, false, {}}},
        {InputEvent::KeyPress{Key::Other, true, false, {.ctrl = true}}},
    };
    EXPECT_EQ(input.frame().events, expected);
    EXPECT_TRUE(input.frame().modifiers.ctrl);
}

TEST(SdlInput, PointerButtonsWheelAndTouch) {
    SdlInput input;
    input.handle(button_event(SDL_BUTTON_RIGHT, true, 10, 20));
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    // The integer field wheel.y stays 0, so the 2 lines expected below can only come from the
    // precise value.
    wheel.wheel.preciseY = 2;
    input.handle(wheel);
    FrameInput& frame = input.frame();
    EXPECT_TRUE(frame.pressed(PointerButton::Secondary));
    EXPECT_EQ(frame.latest_pos, (Point{10, 20}));
    EXPECT_EQ(frame.interact_pos, (Point{10, 20}));
    EXPECT_EQ(frame.events.back(), (InputEvent{InputEvent::Wheel{0, 2, WheelUnit::Line}}));
    EXPECT_FALSE(frame.touch_in_progress);

    SDL_Event finger{};
    finger.type = SDL_FINGERDOWN;
    input.handle(finger);
    EXPECT_TRUE(input.frame().touch_in_progress);
    finger.type = SDL_FINGERUP;
    input.handle(finger);
    EXPECT_FALSE(input.frame().touch_in_progress);

    input.frame().start_next_frame();
    EXPECT_TRUE(input.frame().events.empty());
    // The right button was never released, yet the list is empty: it holds one frame's button
    // changes, while the position carries over.
    EXPECT_TRUE(input.frame().buttons.empty());
    EXPECT_EQ(input.frame().latest_pos, (Point{10, 20})) << "the pointer stays where it was";
}

} // namespace
} // namespace kelp
