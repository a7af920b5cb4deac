#pragma once
// The on-screen keyboard of kiosk mode: rows of keys from the configuration,
// shift and ctrl latches, and the presses of a frame.

#include "schema/keyboard.hpp"

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelp {

struct KeyboardState {
    KeyboardLayout rows;
    KeyboardLayout shift_rows;
    bool overlay = false; // floats over the terminal instead of docking below it
    bool visible = false;
    bool shift = false;
    bool ctrl = false;
};

struct KeyPress {
    struct Text {
        std::string text; // a literal key
        bool operator==(const Text&) const = default;
    };
    struct Ctrl {
        std::string ch; // the literal's first character, pressed with the ctrl latch
        bool operator==(const Ctrl&) const = default;
    };
    struct Key {
        std::string name; // a named key other than shift and ctrl
        bool operator==(const Key&) const = default;
    };
    std::variant<Text, Ctrl, Key> value;
    bool operator==(const KeyPress&) const = default;
};

// Width of a key in units.
float key_weight(const LayoutKey& key);
std::string key_label(const LayoutKey& key);

// A press of one key: the latches change, or a KeyPress is appended and both
// latches are cleared.
void press_key(KeyboardState& keyboard, const LayoutKey& key, std::vector<KeyPress>& presses);

// Width of one unit for these rows in `available` points.
float keyboard_unit(const KeyboardLayout& rows, float available);

// What the running terminal receives for a press; empty for nothing.
std::string terminal_bytes(const KeyPress& press);

// Draws the current rows at the cursor, `available` points wide, and
// appends the frame's presses.
void keyboard_rows(KeyboardState& keyboard, float available, float interact_height, std::vector<KeyPress>& presses);

// Height of the rows as keyboard_rows draws them.
float keyboard_rows_height(const KeyboardState& keyboard, float interact_height);

} // namespace kelp
