#include "term/view/frame_input.hpp"

#include <algorithm>

namespace kelp {

bool FrameInput::pressed(PointerButton button) const {
    return std::ranges::any_of(buttons, [&](const ButtonEvent& e) { return e.pressed && e.button == button; });
}

bool FrameInput::any_pressed() const {
    return std::ranges::any_of(buttons, [](const ButtonEvent& e) { return e.pressed; });
}

bool FrameInput::any_released() const {
    return std::ranges::any_of(buttons, [](const ButtonEvent& e) { return !e.pressed; });
}

bool FrameInput::key_pressed(Key key) const {
    return std::ranges::any_of(events, [&](const InputEvent& e) {
        const auto* k = std::get_if<InputEvent::KeyPress>(&e.value);
        return k && k->pressed && k->key == key;
    });
}

void FrameInput::start_next_frame() {
    events.clear();
    buttons.clear();
}

} // namespace kelp
