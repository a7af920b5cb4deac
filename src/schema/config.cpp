/*
 * Supplies the built-in keyboard as two sets of five text rows. Both sets have the same number of
 * tokens in each row, so {up} sits where {pgup} does and {left} where {home} does.
 */
#include "schema/config.hpp"

namespace kelp {

std::vector<std::string> default_keyboard() {
    return {
        "{esc} 1 2 3 4 5 6 7 8 9 0 - = {bksp}",
        "{tab} q w e r t y u i o p [ ] \\",
        "{ctrl} a s d f g h j k l ; ' {enter}",
        "{shift} z x c v b n m , . / {up} {del}",
        "` {space} {left} {down} {right}",
    };
}

std::vector<std::string> default_keyboard_shift() {
    return {
        "{esc} ! @ # $ % ^ & * ( ) _ + {bksp}",
        "{tab} Q W E R T Y U I O P { } |",
        "{ctrl} A S D F G H J K L : \" {enter}",
        "{shift} Z X C V B N M < > ? {pgup} {del}",
        "~ {space} {home} {pgdn} {end}",
    };
}

} // namespace kelp
