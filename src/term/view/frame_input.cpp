/*
 * Owns pasted text in a buffer that is wiped on destruction, and answers questions about one
 * frame's input by scanning its event lists.
 */
#include "term/view/frame_input.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

namespace kelp {

PastedText::PastedText(std::string_view text) : size_(text.size()) {
    if (text.empty()) return;
    bytes_ = std::make_unique_for_overwrite<char[]>(text.size());
    text.copy(bytes_.get(), text.size());
}

// Zeroing the source's size keeps it in step with its now null buffer, so view() on the moved-from
// object is empty.
PastedText::PastedText(PastedText&& other) noexcept
    : bytes_(std::move(other.bytes_)), size_(std::exchange(other.size_, 0)) {}

// The by-value parameter leaves with the old buffer, and its destructor wipes it; self-assignment
// works too.
PastedText& PastedText::operator=(PastedText other) noexcept {
    std::swap(bytes_, other.bytes_);
    std::swap(size_, other.size_);
    return *this;
}

// A plain memset before the free could be optimised away as a dead store; OPENSSL_cleanse is not.
PastedText::~PastedText() {
    if (bytes_) OPENSSL_cleanse(bytes_.get(), size_);
}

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
