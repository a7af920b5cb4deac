#pragma once
// The configuration's closed sets, written in the document as their strings.

#include <array>
#include <string_view>

namespace kelp {

enum class LocalOnExit { Close, Restart };
enum class SshOnExit { Close, Reinitialize, Login };
enum class CredentialsMode { Memory, Unsafe };
enum class OpenOn { RightClick, ShiftRightClick };
enum class KeyboardMode { Shrink, Overlay };

// The strings of each set, in the order the document's messages list them;
// the index of a string is its enumerator's value.
template <class E>
struct EnumStrings;

template <>
struct EnumStrings<LocalOnExit> {
    static constexpr std::array<std::string_view, 2> names{"close", "restart"};
};
template <>
struct EnumStrings<SshOnExit> {
    static constexpr std::array<std::string_view, 3> names{"close", "reinitialize", "login"};
};
template <>
struct EnumStrings<CredentialsMode> {
    static constexpr std::array<std::string_view, 2> names{"memory", "unsafe"};
};
template <>
struct EnumStrings<OpenOn> {
    static constexpr std::array<std::string_view, 2> names{"right_click", "shift_right_click"};
};
template <>
struct EnumStrings<KeyboardMode> {
    static constexpr std::array<std::string_view, 2> names{"shrink", "overlay"};
};

template <class E>
constexpr std::string_view enum_name(E value) {
    return EnumStrings<E>::names[static_cast<std::size_t>(value)];
}

} // namespace kelp
