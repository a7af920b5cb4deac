/*
 * Pins down the bytes key_bytes returns for one key and the Shift state, by running a single table
 * through one loop. Shift matters here only for Tab, which becomes back-tab.
 */
#include "term/view/key_bytes.hpp"

#include <gtest/gtest.h>

namespace kelp {
namespace {

struct KeyCase {
    Key key;
    bool shift;
    // An empty optional is not the same as an empty string: it says the key has no encoding of its
    // own, as for letters and space, whose characters arrive through text events instead.
    std::optional<std::string_view> bytes;
    const char* why;
};

TEST(KeyBytes, EncodesTheNamedKeys) {
    const KeyCase cases[] = {
        {Key::ArrowUp, false, "\x1b[A", "arrows use the normal CSI form"},
        {Key::ArrowUp, true, "\x1b[A", "Shift does not change the arrows"},
        {Key::ArrowLeft, false, "\x1b[D", "left arrow"},
        {Key::Tab, false, "\t", "plain tab"},
        {Key::Tab, true, "\x1b[Z", "Shift+Tab is back-tab"},
        {Key::Backspace, false, "\x7f", "backspace sends DEL"},
        {Key::Enter, false, "\r", "Enter sends CR"},
        {Key::Escape, true, "\x1b", "Escape alone"},
        {Key::Home, false, "\x1b[H", "Home"},
        {Key::End, false, "\x1b[F", "End"},
        {Key::PageDown, false, "\x1b[6~", "Page Down"},
        {Key::F1, false, "\x1bOP", "F1 to F4 use SS3"},
        {Key::F5, false, "\x1b[15~", "F5 skips 16"},
        {Key::F11, false, "\x1b[23~", "F11 skips 22"},
        {Key::A, false, std::nullopt, "letters arrive as text"},
        {Key::Space, false, std::nullopt, "space arrives as text"},
        {Key::Other, false, std::nullopt, "unknown keys send nothing"},
    };
    // Compares whole optionals, so a missing encoding and a wrong one both fail.
    for (const auto& c : cases) EXPECT_EQ(key_bytes(c.key, c.shift), c.bytes) << c.why;
}

} // namespace
} // namespace kelp
