/*
 * Checks the default texts of Text and the table TEXT_FIELDS, which ties a key name to a pointer
 * to the member that holds its text. The first test compares some defaults character for
 * character, line feeds and aligned blanks included. The second walks the table and holds each
 * entry to its name and to its member's place in memory.
 */
#include "schema/text.hpp"

#include <gtest/gtest.h>

namespace kelp {
namespace {

TEST(TextDefaults, KeepEveryCharacter) {
    const Text text;
    EXPECT_EQ(TEXT_FIELDS.size(), 48u);
    EXPECT_EQ(text.key_changed_body,
              "{server} identified itself with a different key than last time.\n"
              "Someone could be listening in on this connection (a man in the middle attack),\n"
              "or the server was reinstalled. Don't continue unless you know which one it is.\n\n"
              "Known key: {old}\nNew key:   {new}");
    EXPECT_EQ(text.host_key_body,
              "This is the first time connecting to {server}.\nMake sure its key fingerprint is:\n\n{fingerprint}");
    EXPECT_EQ(text.program_missing, "Couldn't find {program}.\nIt has to be installed for this app to work.");
    EXPECT_EQ(text.connecting, "Connecting to {server}...");
    EXPECT_EQ(text.remember_username, "Remember username");
}

TEST(TextFields, PointAtTheirOwnKeys) {
    // The keys of [text] in their documented order, which is also the order
    // of the members of Text and of the table's positional form.
    constexpr std::array<std::string_view, 48> keys = {
        "server", "username", "password", "kiosk_pin", "connect", "connecting", "missing_server",
        "missing_username", "bad_pin", "unreachable", "auth_failed", "failed", "host_key_title",
        "host_key_body", "trust", "cancel", "host_key_declined", "key_changed_title", "key_changed_body",
        "key_mismatch_body", "accept_key", "accept_key_in", "pin_to_accept", "interrupted_title",
        "interrupted_body", "lost_title", "lost_body", "retry_now", "start_failed", "program_missing", "retry",
        "exit", "menu_restart", "menu_reinitialize", "menu_logout", "menu_exit", "logout_title", "logout_body",
        "logout_keeps_setup_body", "logout_confirm", "pin_title", "pin_wrong", "ok", "kiosk_menu",
        "kiosk_keyboard", "unsafe_credentials", "remember_server", "remember_username"};
    // Text holds nothing but its 48 texts, so the n-th member starts n
    // texts in.
    static_assert(sizeof(Text) == keys.size() * sizeof(std::string));
    const Text text;
    // Seen as char pointers, the difference between two addresses is a count of bytes.
    const auto* first = reinterpret_cast<const char*>(&text);
    for (std::size_t n = 0; n < keys.size(); ++n) {
        EXPECT_EQ(TEXT_FIELDS[n].name, keys[n]);
        // The members all have the same type, so an entry that points at the wrong one would still
        // compile. Its distance from the start gives it away: entry 2, "password", has to lie 2 *
        // sizeof(std::string) bytes in.
        const auto* member = reinterpret_cast<const char*>(&(text.*TEXT_FIELDS[n].field));
        EXPECT_EQ(static_cast<std::size_t>(member - first), n * sizeof(std::string))
            << keys[n] << " points at another member";
    }
}

} // namespace
} // namespace kelp
