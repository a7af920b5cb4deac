/*
 * Checks the text form of the remembered login, the salted PIN hash and two helpers of the login
 * form. Parsing and writing are tested as inverses, first against fixed text, then through a real
 * file and with strings that are awkward to quote in TOML. Input that can't be read gives an empty
 * optional, so callers see a damaged file just as they see a missing one.
 */
#include "ui/login/setup.hpp"

#include "ui/login/login_form.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kelp {
namespace {

TEST(Setup, ReadsWithDefaultsAndIgnoresUnknownKeys) {
    // The unknown key holds an inline table inside an array, so skipping it takes a parser that
    // understands whole TOML values, not one that only splits lines at the equals sign.
    const auto setup = parse_setup("server = \"host\"\nusername = \"me\"\nextra = [1, {a = 2}]\n");
    ASSERT_TRUE(setup.has_value());
    EXPECT_EQ(*setup, (kelp::Setup{.server = "host",
                             .username = "me",
                             .login_shell = false,
                             .remember_server = true,
                             .remember_username = true,
                             .pin_hash = std::nullopt}));
}

TEST(Setup, MalformedCountsAsAbsent) {
    // One bad key spoils the whole document: the result is empty, not a setup with the default in
    // place of the bad value.
    const char* cases[] = {
        "server = 3\n",                           // wrong type for a text
        "login_shell = \"yes\"\n",               // wrong type for a flag
        "kiosk_pin = false\n",                    // wrong type for the PIN hash
        "server = \"a\"\nserver = \"b\"\n",     // a key given twice
        "server = \"a\n",                         // not TOML
    };
    for (const char* text : cases) EXPECT_FALSE(parse_setup(text).has_value()) << text;
}

TEST(Setup, FileThatIsMissingOrNotUtf8IsAbsent) {
    const auto dir = std::filesystem::temp_directory_path() / ("kelp-setup-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    EXPECT_FALSE(read_setup(dir / "setup.toml").has_value());
    // The byte 0xff never occurs in UTF-8, so the file fails on its encoding alone. The temporary
    // stream is destroyed at the end of the statement, which closes the file before it is read.
    std::ofstream(dir / "setup.toml", std::ios::binary) << "server = \"\xff\"\n";
    EXPECT_FALSE(read_setup(dir / "setup.toml").has_value());
    std::filesystem::remove_all(dir);
}

TEST(Setup, DocumentLinesAndRoundTrip) {
    const kelp::Setup plain{.server = "host:2222",
                      .username = "me",
                      .login_shell = true,
                      .remember_server = false,
                      .remember_username = true,
                      .pin_hash = std::nullopt};
    // The key order is fixed, and a flag is written even when it has its default value, as
    // remember_username has here.
    EXPECT_EQ(setup_document(plain).value(),
              "server = \"host:2222\"\nusername = \"me\"\nlogin_shell = true\nremember_server = false\n"
              "remember_username = true\n")
        << "no kiosk_pin line without a PIN";

    kelp::Setup odd = plain;
    odd.server = "back\\slash";   // literal string
    odd.username = "it's \"q\"";  // has a single quote: basic string with escapes
    // Only the shape matters here: 32 + 1 + 64 = 97 characters, as make_pin_hash gives.
    odd.pin_hash = std::string(32, 'a') + "$" + std::string(64, 'b');
    const std::string doc = setup_document(odd).value();
    EXPECT_NE(doc.find("server = 'back\\slash'\n"), std::string::npos) << doc;
    EXPECT_NE(doc.find("username = \"it's \\\"q\\\"\"\n"), std::string::npos) << doc;
    EXPECT_EQ(parse_setup(doc), odd);

    const auto dir = std::filesystem::temp_directory_path() / ("kelp-setup-rt-" + std::to_string(::getpid()));
    // The directory sub does not exist yet, so write_setup has to create it.
    ASSERT_TRUE(write_setup(dir / "sub" / "setup.toml", odd));
    EXPECT_EQ(read_setup(dir / "sub" / "setup.toml"), odd);
    std::filesystem::remove_all(dir);
}

TEST(Setup, WhatIsWrittenReadsBack) {
    // A TOML literal string has no escapes and can't hold control characters other than tab, so a
    // backslash next to such a control needs the basic form with escapes. The explicit length of 5
    // keeps the NUL and the backslash after it in the string.
    const std::string texts[] = {
        "back\\slash\x01",                // a backslash asks for a literal string, a control forbids it
        "say \"hi\"\nbye",                // a double quote and a line break
        "tab\there \\ \x7f",              // a tab, a backslash and DEL
        "back\\slash\x7f",                // a backslash, and DEL, which a literal string cannot hold
        "it's \"q\" \\",                  // both quotes and a backslash
        "\x1b[31mred\x1b[m",              // controls alone
        std::string("nul\0\\", 5),        // NUL beside a backslash
        "\xc3\xa9\\\xc2\x85\xe2\x80\xa8", // non-ASCII, a backslash, NEL and a line separator
    };
    for (const std::string& text : texts) {
        const kelp::Setup setup{.server = text, .username = text, .pin_hash = text};
        const auto document = setup_document(setup);
        ASSERT_TRUE(document.has_value()) << text;
        // Compares the values read back and not the document, so either way of quoting passes as
        // long as no byte is lost.
        EXPECT_EQ(parse_setup(*document), setup) << *document;
    }
}

TEST(PinHash, HexAndSha256) {
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hex_string(bytes), "000fa0ff");
    // The two parts are hashed as one run with nothing between them: this is the well-known
    // SHA-256 digest of "abc".
    EXPECT_EQ(sha256_hex("ab", "c"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(PinHash, SaltedAndChecked) {
    const Secret pin("0123");
    const std::string first = make_pin_hash(pin);
    const std::string second = make_pin_hash(pin);
    // 32 hex digits of salt, the $ and 64 hex digits of SHA-256 make 97.
    ASSERT_EQ(first.size(), 97u);
    EXPECT_EQ(first[32], '$');
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef$"), std::string::npos);
    EXPECT_NE(first, second) << "a fresh salt every time";
    // The salt goes into the hash as its 32 hex characters, not as the 16 bytes they encode, and
    // comes before the PIN.
    EXPECT_EQ(first.substr(33), sha256_hex(first.substr(0, 32), "0123"));
    EXPECT_TRUE(pin_matches(first, pin));
    EXPECT_TRUE(pin_matches(second, pin));
    EXPECT_FALSE(pin_matches(first, Secret("0124")));
    EXPECT_FALSE(pin_matches(first, Secret("")));
    EXPECT_FALSE(pin_matches(first.substr(0, 32) + first.substr(33), pin)) << "no $ never matches";
    std::string upper = first;
    // Starts at 33 to leave the salt alone: it is part of the hashed text, so changing it would
    // make the match fail for another reason. A digest without letters stays the same, hence the
    // test that follows.
    for (std::size_t i = 33; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    if (upper != first) {
        EXPECT_FALSE(pin_matches(upper, pin)) << "the comparison is case-sensitive";
    }
}

TEST(LoginForm, AcceptablePins) {
    // The lengths are tried on both sides of the limits, 3 and 4, 16 and 17. The last text is two
    // characters in four bytes, so its byte count would pass and only the test for ASCII digits
    // turns it away.
    const struct {
        const char* pin;
        bool ok;
    } cases[] = {
        {"", true},                   // no PIN is set
        {"0123", true},               // four digits, leading zero kept
        {"1234567890123456", true},   // sixteen digits
        {"123", false},               // too short
        {"12345678901234567", false}, // too long
        {"12a4", false},              // a letter
        {"\xd9\xa1\xd9\xa2", false},  // non-ASCII digits
    };
    for (const auto& c : cases) EXPECT_EQ(acceptable_pin(Secret(c.pin)), c.ok) << c.pin;
}

TEST(LoginForm, PaddedLogo) {
    // The widest line, " abc", has four characters, so "ab" gets two spaces and the empty line
    // between them four.
    EXPECT_EQ(padded_logo("\n\nab\n\n abc\n\n"), "ab  \n    \n abc") << "outer breaks go, inner lines pad";
    EXPECT_EQ(padded_logo("\xc3\xa9\r\nxy\r\n"), "\xc3\xa9 \nxy") << "characters, not bytes; CR LF";
    EXPECT_EQ(padded_logo("\r\n\r\n ab\r\n\r\n"), " ab") << "CR LF breaks before the first line and after the last go";
}

} // namespace
} // namespace kelp
