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
    Text text;
    text.*TEXT_FIELDS[4].field = "Log in";
    EXPECT_EQ(TEXT_FIELDS[4].name, "connect");
    EXPECT_EQ(text.connect, "Log in");
}

} // namespace
} // namespace kelp
