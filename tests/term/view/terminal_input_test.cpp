/*
 * Checks how one frame of input becomes the bytes sent to the program, first for the keyboard
 * alone and then for mouse and keyboard together. The mouse tests go through Driver, which carries
 * MouseState from one frame to the next, so the held button, the last reported cell and the wheel
 * remainder depend on the order of the calls. Expected bytes are in SGR form where the sgr mode is
 * set and in X10 form otherwise.
 */
#include "term/view/terminal_input.hpp"

#include <gtest/gtest.h>

namespace kelp {
namespace {

// A fresh press: the first flag says the key went down, the second that it is an auto-repeat.
InputEvent key(Key k, Modifiers m = {}) { return {InputEvent::KeyPress{k, true, false, m}}; }
InputEvent text(std::string t) { return {InputEvent::Text{std::move(t)}}; }
Modifiers ctrl() { return {.ctrl = true}; }
Modifiers shift() { return {.shift = true}; }

TEST(KeyboardBytes, TypingEdgeCases) {
    struct Case {
        std::vector<InputEvent> events;
        std::string bytes;
        const char* why;
    };
    // A control letter is its place in the alphabet, so A gives 0x01 and Z gives 0x1a. Copy and
    // cut have events of their own and must still yield the bytes of Ctrl+C and Ctrl+X. In a paste
    // only LF is changed, so CR LF comes out as two CRs.
    const Case cases[] = {
        {{text("a"), text("b"), key(Key::Enter)}, "ab\r", "text and Enter in one frame, in order"},
        {{key(Key::A, ctrl())}, "\x01", "Ctrl+A"},
        {{key(Key::Z, ctrl())}, "\x1a", "Ctrl+Z"},
        {{key(Key::Digit, ctrl()), key(Key::Enter, ctrl())}, "", "Ctrl with a non-letter sends nothing"},
        {{key(Key::A, {.command = true})}, "\x01", "the command key acts like Ctrl"},
        {{InputEvent{InputEvent::Copy{}}}, "\x03", "Ctrl+C arrives as copy"},
        {{InputEvent{InputEvent::Cut{}}}, "\x18", "Ctrl+X arrives as cut"},
        {{key(Key::Tab, shift())}, "\x1b[Z", "Shift+Tab"},
        {{key(Key::ArrowUp, shift())}, "\x1b[A", "Shift+Up"},
        {{key(Key::ArrowUp, {.alt = true})}, "\x1b[A", "Alt adds no ESC prefix"},
        {{InputEvent{InputEvent::Paste{"a\r\nb\n"}}}, "a\r\rb\r", "paste turns LF into CR only"},
        {{text("x\u0085y\tz")}, "xyz", "typed text drops C0 and C1 controls"},
        {{text("\xc3\xa9")}, "\xc3\xa9", "other UTF-8 passes"},
        {{InputEvent{InputEvent::KeyPress{Key::Enter, false, false, {}}}}, "", "releases send nothing"},
        {{InputEvent{InputEvent::KeyPress{Key::Enter, true, true, {}}}}, "\r", "repeats send again"},
    };
    for (const auto& c : cases) {
        FrameInput input;
        input.events = c.events;
        EXPECT_EQ(keyboard_bytes(input), c.bytes) << c.why;
    }
}

// A 20 x 10 grid of 10 x 20 point cells at (100, 50).
GridGeometry grid() { return {{100, 50, 200, 200}, 10, 20, 20, 10}; }

// Gives the centre of a cell, well away from its borders: column 3, row 2 is the point (135, 100).
Point at_cell(float col, float row) { return {100 + col * 10 + 5, 50 + row * 20 + 10}; }

// Stands in for the caller across frames. The modes and the claim may be changed between calls,
// while mouse is updated by the code under test and must not be reset within a gesture.
struct Driver {
    MouseModes modes;
    MouseState mouse;
    MenuButtonClaim claim = MenuButtonClaim::Always;

    // Passing false for on_panels models a pointer that is over something else, such as a popup.
    std::string frame(FrameInput input, bool on_panels = true) {
        return terminal_input_bytes(input, modes, mouse, grid(), on_panels, claim);
    }
    static FrameInput pointer(Point p) {
        FrameInput input;
        input.latest_pos = p;
        return input;
    }
    // The modifiers go into both the button event and the frame, so the two agree.
    static FrameInput button(Point p, PointerButton b, bool pressed, Modifiers m = {}) {
        FrameInput input = pointer(p);
        input.buttons.push_back({b, pressed, p, m});
        input.modifiers = m;
        return input;
    }
};

TEST(MouseBytes, DragWithButtonsModeReportsMotionAndRelease) {
    Driver d;
    d.modes = {.buttons = true, .sgr = true};
    std::string all;
    all += d.frame(Driver::button(at_cell(3, 2), PointerButton::Primary, true));
    all += d.frame(Driver::pointer(at_cell(4, 2)));
    // The same cell again, which must add no report.
    all += d.frame(Driver::pointer(at_cell(4, 2)));
    all += d.frame(Driver::pointer(at_cell(5, 2)));
    all += d.frame(Driver::button(at_cell(5, 2), PointerButton::Primary, false));
    // The press is at column 3 and so reads 4. Each motion adds 32 to button 0, and the release
    // keeps the button number but ends in a small m.
    EXPECT_EQ(all, "\x1b[<0;4;3M\x1b[<32;5;3M\x1b[<32;6;3M\x1b[<0;6;3m");
    EXPECT_FALSE(d.mouse.held);
}

TEST(MouseBytes, HoverReportsOnlyWithMotionMode) {
    Driver d;
    d.modes = {.buttons = true};
    EXPECT_EQ(d.frame(Driver::pointer(at_cell(1, 1))), "");
    d.modes.motion = true;
    // With no button held the code is 3, plus 32 for motion and 32 for the X10 offset, which is
    // 0x43. Cell 1 becomes 1 + 1 + 32 = 0x22.
    EXPECT_EQ(d.frame(Driver::pointer(at_cell(1, 1))), "\x1b[M\x43\x22\x22");
    EXPECT_EQ(d.frame(Driver::pointer(at_cell(1, 1))), "") << "same cell: nothing new";
    EXPECT_EQ(d.frame(Driver::pointer(at_cell(2, 1))), "\x1b[M\x43\x23\x22");
}

TEST(MouseBytes, TouchSlopKeepsATapOnItsCell) {
    Driver d;
    d.modes = {.buttons = true, .sgr = true};
    // x = 108 is 8 points into the grid, so the press lands in column 0.
    FrameInput press = Driver::button({108, 60}, PointerButton::Primary, true);
    press.touch_in_progress = true;
    EXPECT_EQ(d.frame(press), "\x1b[<0;1;1M");
    // 12 points to the right crosses into column 1 but stays within the slop.
    FrameInput moved = Driver::pointer({120, 60});
    moved.touch_in_progress = true;
    EXPECT_EQ(d.frame(moved), "");
    // The finger never left the slop, so the release is reported on the pressed cell and not on
    // the one under it.
    EXPECT_EQ(d.frame(Driver::button({120, 60}, PointerButton::Primary, false)), "\x1b[<0;1;1m");

    FrameInput press2 = Driver::button({108, 60}, PointerButton::Primary, true);
    press2.touch_in_progress = true;
    d.frame(press2);
    // 133 - 108 is 25 points of travel, and 33 points into the grid is column 3, reported as 4.
    FrameInput dragged = Driver::pointer({133, 60});
    dragged.touch_in_progress = true;
    EXPECT_EQ(d.frame(dragged), "\x1b[<32;4;1M") << "25 points leaves the slop";
}

TEST(MouseBytes, WheelAccumulatesAndCapsAtThreeReports) {
    Driver d;
    d.modes = {.buttons = true, .sgr = true};
    // The wheel turns by whole lines, each worth one cell height of 20 points. Positive values
    // report button 64, negative ones 65.
    const auto wheel = [](float lines) {
        FrameInput input = Driver::pointer(at_cell(0, 0));
        input.events.push_back({InputEvent::Wheel{0, lines, WheelUnit::Line}});
        return input;
    };
    // Cell height 20: step = max(60, 30) = 60 points, three lines.
    EXPECT_EQ(d.frame(wheel(1)), "");
    EXPECT_EQ(d.frame(wheel(1)), "");
    EXPECT_EQ(d.frame(wheel(1)), "\x1b[<64;1;1M");
    // Ten lines back are -200 points, which hold three full steps of 60; the last 20 points must
    // not carry over into the next frame.
    EXPECT_EQ(d.frame(wheel(-10 * 1)), "\x1b[<65;1;1M\x1b[<65;1;1M\x1b[<65;1;1M");
    EXPECT_EQ(d.mouse.wheel_accum, 0) << "the rest of a flick is dropped";
}

TEST(MouseBytes, MenuOwnsTheSecondaryButton) {
    Driver d;
    d.modes = {.buttons = true, .sgr = true};
    // Driver starts with the claim Always, so the menu takes this press and the program hears
    // nothing.
    EXPECT_EQ(d.frame(Driver::button(at_cell(0, 0), PointerButton::Secondary, true)), "");
    d.claim = MenuButtonClaim::WithShift;
    EXPECT_EQ(d.frame(Driver::button(at_cell(0, 0), PointerButton::Secondary, true)), "\x1b[<2;1;1M");
    // Ends the held button first, so that the next press starts from a clean state and only Shift
    // decides its outcome.
    d.frame(Driver::button(at_cell(0, 0), PointerButton::Secondary, false));
    EXPECT_EQ(d.frame(Driver::button(at_cell(0, 0), PointerButton::Secondary, true, shift())), "");
}

// Both events share a frame, so neither may swallow the other. The middle button is 1, giving
// 0x21, and an X10 release is always 3, giving 0x23.
TEST(MouseBytes, PressAndReleaseInOneFrameGiveBoth) {
    Driver d;
    d.modes = {.drag = true};
    FrameInput input = Driver::button(at_cell(1, 0), PointerButton::Middle, true);
    input.buttons.push_back({PointerButton::Middle, false, at_cell(1, 0), {}});
    EXPECT_EQ(d.frame(input), std::string("\x1b[M\x21\x22\x21") + "\x1b[M\x23\x22\x21");
}

TEST(MouseBytes, NothingOverAPopupOrWithoutModes) {
    Driver d;
    d.modes = {.buttons = true};
    EXPECT_EQ(d.frame(Driver::button(at_cell(0, 0), PointerButton::Primary, true), false), "");
    d.modes = {};
    // Set by hand, as if the program had turned its mouse modes off in the middle of a drag.
    d.mouse.held = true;
    EXPECT_EQ(d.frame(Driver::button(at_cell(0, 0), PointerButton::Primary, true)), "");
    EXPECT_FALSE(d.mouse.held) << "switching every mode off ends the held state";
}

TEST(TerminalInputBytes, KeysComeBeforeMouseReports) {
    Driver d;
    d.modes = {.buttons = true, .sgr = true};
    FrameInput input = Driver::button(at_cell(0, 0), PointerButton::Primary, true);
    // Added after the button event, yet its byte must come out first: text and buttons lie in
    // separate lists, and the order of the output is fixed by the function.
    input.events.push_back({InputEvent::Text{"q"}});
    EXPECT_EQ(d.frame(input), "q\x1b[<0;1;1M");
}

} // namespace
} // namespace kelp
