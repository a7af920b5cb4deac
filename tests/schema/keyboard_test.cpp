/*
 * Checks parse_keyboard, which turns a list of row texts into a layout with one list of keys for
 * each row it accepts. The expected keys are built with named and literal and compared by value.
 * The tests go from the built-in layouts to the rules for single tokens, then to rows that are
 * dropped whole, and end with the table of key names.
 */
#include "schema/keyboard.hpp"

#include "schema/config.hpp"

#include <gtest/gtest.h>

namespace kelp {
namespace {

// The kind of a key is part of what is expected: {esc} gives named("esc"), while esc without
// braces gives literal("esc").
LayoutKey named(const char* name) { return LayoutKey{LayoutKey::Named{name}}; }
LayoutKey literal(const char* text) { return LayoutKey{LayoutKey::Literal{text}}; }

TEST(ParseKeyboard, TheBuiltInLayoutsParseWhole) {
    const KeyboardLayout plain = parse_keyboard(default_keyboard());
    const KeyboardLayout shifted = parse_keyboard(default_keyboard_shift());
    ASSERT_EQ(plain.size(), 5u);
    ASSERT_EQ(shifted.size(), 5u);
    EXPECT_EQ(plain[0].front(), named("esc"));
    EXPECT_EQ(plain[1].back(), literal("\\"));
    EXPECT_EQ(plain[4].front(), literal("`"));
    EXPECT_EQ(shifted[2][11], literal("\""));
    EXPECT_EQ(shifted[4].back(), named("end"));
}

TEST(ParseKeyboard, TurnsTokensIntoKeys) {
    struct Row {
        const char* proves;
        std::string row;
        std::vector<LayoutKey> keys;
    };
    // White space splits the row before braces are looked at, so "{ }" is two tokens of one brace
    // each and "{}" is a single one; all of them are literal. A blank row still yields a row, with
    // no keys in it.
    const Row rows[] = {
        {"names in braces and literal keys", "{esc} 1 2 {bksp}",
         {named("esc"), literal("1"), literal("2"), named("bksp")}},
        {"lone braces and a bar are literal", "{tab} P { } |",
         {named("tab"), literal("P"), literal("{"), literal("}"), literal("|")}},
        {"an empty pair of braces is literal", "{}", {literal("{}")}},
        {"a key name without braces is literal", "esc", {literal("esc")}},
        {"runs of blanks and tabs separate like one", "  a \t\t b  ", {literal("a"), literal("b")}},
        {"unicode white space separates too", "a\u2003b", {literal("a"), literal("b")}},
        {"function keys", "{f1} {f12}", {named("f1"), named("f12")}},
        {"blanks only give an empty row", "   ", {}},
        {"an empty text gives an empty row", "", {}},
    };
    for (const Row& row : rows) {
        const KeyboardLayout layout = parse_keyboard({row.row});
        ASSERT_EQ(layout.size(), 1u) << row.proves;
        EXPECT_EQ(layout[0], row.keys) << row.proves;
    }
}

TEST(ParseKeyboard, ARowNamingAnUnknownKeyIsLeftOut) {
    // One bad token drops its whole row, the good "a" beside {backspace} too, and later rows move
    // up: "third" lands at index 1. In "{{}" the name between the outer braces is "{", which is no
    // key.
    for (const char* bad : {"{ESC} a", "{f13}", "a {backspace}", "{{}"}) {
        const KeyboardLayout layout = parse_keyboard({"first", bad, "third"});
        ASSERT_EQ(layout.size(), 2u) << bad;
        EXPECT_EQ(layout[0], std::vector{literal("first")});
        EXPECT_EQ(layout[1], std::vector{literal("third")});
    }
}

TEST(ParseKeyboard, AnEmptyListGivesAnEmptyLayout) { EXPECT_TRUE(parse_keyboard({}).empty()); }

TEST(KeyNames, AreTheTwentyNineSpecialKeys) {
    EXPECT_EQ(KEY_NAMES.size(), 29u);
    EXPECT_EQ(KEY_NAMES.front(), "esc");
    EXPECT_EQ(KEY_NAMES[16], "ins");
    EXPECT_EQ(KEY_NAMES.back(), "f12");
}

} // namespace
} // namespace kelp
