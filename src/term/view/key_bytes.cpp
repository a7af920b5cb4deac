/*
 * Maps a named key to the bytes sent for it, or to nullopt when it has no encoding here. The views
 * point at string literals, so they stay valid for the whole run and callers free nothing.
 */
#include "term/view/key_bytes.hpp"

namespace kelp {

std::optional<std::string_view> key_bytes(Key key, bool shift) {
    switch (key) {
    case Key::ArrowUp: return "\x1b[A";
    case Key::ArrowDown: return "\x1b[B";
    case Key::ArrowRight: return "\x1b[C";
    case Key::ArrowLeft: return "\x1b[D";
    case Key::Escape: return "\x1b";
    case Key::Tab: return shift ? std::string_view("\x1b[Z") : std::string_view("\t");
    case Key::Backspace: return "\x7f";
    case Key::Enter: return "\r";
    case Key::Insert: return "\x1b[2~";
    case Key::Delete: return "\x1b[3~";
    case Key::Home: return "\x1b[H";
    case Key::End: return "\x1b[F";
    case Key::PageUp: return "\x1b[5~";
    case Key::PageDown: return "\x1b[6~";
    // F1 to F4 use ESC O and a letter, the later ones a number and a tilde. The numbers skip 16
    // and 22, so they can't be computed from the key's index.
    case Key::F1: return "\x1bOP";
    case Key::F2: return "\x1bOQ";
    case Key::F3: return "\x1bOR";
    case Key::F4: return "\x1bOS";
    case Key::F5: return "\x1b[15~";
    case Key::F6: return "\x1b[17~";
    case Key::F7: return "\x1b[18~";
    case Key::F8: return "\x1b[19~";
    case Key::F9: return "\x1b[20~";
    case Key::F10: return "\x1b[21~";
    case Key::F11: return "\x1b[23~";
    case Key::F12: return "\x1b[24~";
    // Listed without a default label, so a compiler's switch warning can point out a newly added
    // key.
    case Key::A: case Key::B: case Key::C: case Key::D: case Key::E: case Key::F:
    case Key::G: case Key::H: case Key::I: case Key::J: case Key::K: case Key::L:
    case Key::M: case Key::N: case Key::O: case Key::P: case Key::Q: case Key::R:
    case Key::S: case Key::T: case Key::U: case Key::V: case Key::W: case Key::X:
    case Key::Y: case Key::Z:
    case Key::Space: case Key::Digit: case Key::Punctuation: case Key::Other:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace kelp
