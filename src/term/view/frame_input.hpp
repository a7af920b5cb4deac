#pragma once
// The frame's input, in the toolkit-neutral form the terminal view reads:
// every event of the frame in the order it happened, plus the pointer and
// button state. The window layer fills it from SDL; tests build it directly.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelp {

// The logical keys the terminal knows how to encode, plus the letters that
// Ctrl turns into control bytes. Everything else is `Other`.
enum class Key {
    ArrowUp, ArrowDown, ArrowRight, ArrowLeft,
    Escape, Tab, Backspace, Enter,
    Insert, Delete, Home, End, PageUp, PageDown,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Space, Digit, Punctuation, Other,
};

struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool command = false; // the Mac command key; acts like Ctrl for control bytes

    bool operator==(const Modifiers&) const = default;
};

struct Point {
    float x = 0;
    float y = 0;
    bool operator==(const Point&) const = default;
};

enum class WheelUnit { Point, Line, Page };

enum class PointerButton { Primary, Middle, Secondary };

// A paste's text. It may be a password from a password manager, so it never
// sits inside another object: it has one buffer of its own, which moves with
// it and is wiped before it is freed.
class PastedText {
public:
    PastedText() = default;
    PastedText(std::string_view text); // NOLINT: implicit, like the text it holds
    PastedText(const char* text) : PastedText(std::string_view(text)) {} // NOLINT
    PastedText(const PastedText& other) : PastedText(other.view()) {}
    PastedText(PastedText&& other) noexcept;
    PastedText& operator=(PastedText other) noexcept;
    ~PastedText();

    std::string_view view() const { return {bytes_.get(), size_}; }
    bool operator==(const PastedText& other) const { return view() == other.view(); }

private:
    std::unique_ptr<char[]> bytes_;
    std::size_t size_ = 0;
};

struct InputEvent {
    struct Copy { bool operator==(const Copy&) const = default; };
    struct Cut { bool operator==(const Cut&) const = default; };
    struct Paste { PastedText text; bool operator==(const Paste&) const = default; };
    struct Text { std::string text; bool operator==(const Text&) const = default; };
    struct KeyPress {
        Key key = Key::Other;
        bool pressed = true; // false for a release
        bool repeat = false;
        Modifiers modifiers;
        bool operator==(const KeyPress&) const = default;
    };
    struct Wheel {
        float dx = 0;
        float dy = 0; // positive: away from the user (up)
        WheelUnit unit = WheelUnit::Line;
        bool operator==(const Wheel&) const = default;
    };

    std::variant<Copy, Cut, Paste, Text, KeyPress, Wheel> value;
    bool operator==(const InputEvent&) const = default;
};

struct ButtonEvent {
    PointerButton button = PointerButton::Primary;
    bool pressed = true;
    Point pos;
    Modifiers modifiers;
    bool operator==(const ButtonEvent&) const = default;
};

struct FrameInput {
    std::vector<InputEvent> events;
    std::vector<ButtonEvent> buttons;   // presses and releases of the frame, in order
    std::optional<Point> latest_pos;    // the pointer's position, if it is over the window
    std::optional<Point> interact_pos;  // where the last press or touch happened
    bool touch_in_progress = false;     // a finger is down
    Modifiers modifiers;                // state at the end of the frame

    bool pressed(PointerButton button) const;
    bool any_pressed() const;
    bool any_released() const;
    bool key_pressed(Key key) const;
    // The events of one frame are consumed; the pointer state carries over.
    void start_next_frame();
};

} // namespace kelp
