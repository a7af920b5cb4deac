/*
 * Checks three parsers of configuration text: fill_template, parse_server and parse_color. Each
 * test runs a table of rows through one of them, and the row's own description is printed when it
 * fails. The three treat bad input differently: fill_template leaves what it doesn't know in
 * place, parse_server gives an error text, and parse_color falls back to MAGENTA.
 */
#include "schema/parsers.hpp"

#include <gtest/gtest.h>

namespace kelp {
namespace {

// The pairs are applied one after the other, each in a single pass over the whole text, so their
// order matters. With server first, "{server}" becomes "{error}" and the next pass makes it "x".
// The other way round, "{error}" becomes "{server}" after the server pass is over, and stays.
TEST(FillTemplate, ReplacesPairAfterPair) {
    struct Row {
        const char* proves;
        std::string text;
        std::vector<Placeholder> pairs;
        std::string filled;
    };
    const Row rows[] = {
        {"each placeholder gets its value", "Can't reach {server}: {error}",
         {{"server", "host"}, {"error", "timed out"}}, "Can't reach host: timed out"},
        {"every occurrence is replaced", "{server} and {server}", {{"server", "h"}}, "h and h"},
        {"a later pair fills a value of an earlier one", "{server}", {{"server", "{error}"}, {"error", "x"}}, "x"},
        {"an earlier pair's placeholder in a value stays", "{error}", {{"server", "s"}, {"error", "{server}"}},
         "{server}"},
        {"a value is not searched again by its own pair", "{secs}", {{"secs", "{secs}{secs}"}}, "{secs}{secs}"},
        {"unlisted names stay", "{secs} {server}", {{"server", "h"}}, "{secs} h"},
        {"blanks inside braces do not match", "{ server }", {{"server", "h"}}, "{ server }"},
        {"names are case-sensitive", "{Server}", {{"server", "h"}}, "{Server}"},
        {"a text without placeholders is unchanged", "Connecting...", {{"server", "h"}}, "Connecting..."},
        {"line and file in either order", "{file}:{line}", {{"line", "3"}, {"file", "/k"}}, "/k:3"},
    };
    for (const Row& row : rows) EXPECT_EQ(fill_template(row.text, row.pairs), row.filled) << row.proves;
}

// The 25 characters with the White_Space property: the five C0 controls
// from tab to carriage return, space, NEL, no-break space, ogham space mark,
// the eleven spaces from en quad to hair space, line and paragraph
// separators, narrow no-break space, medium mathematical space and
// ideographic space.
const std::string EVERY_SPACE =
    "\t\n\v\f\r \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a"
    "\u2028\u2029\u202f\u205f\u3000";

// Folds both results into one text that a row can hold. An accepted empty host reads " | 22", so
// it can't be mistaken for a refusal, which starts with "error: ".
std::string server_outcome(std::string_view text, std::uint16_t default_port = 22) {
    auto address = parse_server(text, default_port);
    if (!address) return "error: " + address.error();
    return address->host + " | " + std::to_string(address->port);
}

TEST(ParseServer, SplitsHostAndPort) {
    struct Row {
        const char* proves;
        std::string text;
        std::string outcome;
    };
    // A port is one optional plus and then digits, with a value from 0 to 65535. Leading zeros
    // don't count towards a limit: 00022 is 22. An empty port is refused once the colon is there,
    // yet an empty host is accepted, in ":22" as in "[]".
    const Row rows[] = {
        {"a bare host takes the default port", "host", "host | 22"},
        {"host and port", "host:2222", "host | 2222"},
        {"trimmed, and the ssh:// prefix removed", " \t ssh://host:22 \n", "host | 22"},
        {"unicode white space is trimmed", "\u3000host\u00a0", "host | 22"},
        {"every white-space character is trimmed, at either end", EVERY_SPACE + "host" + EVERY_SPACE, "host | 22"},
        {"look-alikes that are not white space stay", "\u200bhost\u180e\ufeff",
         "\u200bhost\u180e\ufeff | 22"},
        {"an overlong form of a space is no white space", "\xc0\xa0host\xe0\x80\xa0", "\xc0\xa0host\xe0\x80\xa0 | 22"},
        {"nothing left after the prefix", "ssh://", "error: server is empty"},
        {"blanks only", "   ", "error: server is empty"},
        {"the prefix is lower case only", "SSH://host", "error: //host isnt a port"},
        {"the trim is not repeated after the prefix", "ssh:// host", " host | 22"},
        {"a bracketed IPv6 address", "[::1]", "::1 | 22"},
        {"a bracketed IPv6 address and port", "[::1]:2222", "::1 | 2222"},
        {"junk after the bracket", "[::1]x", "error: junk after ] in [::1]x"},
        {"an unclosed bracket", "[::1", "error: missing ] in server"},
        {"empty brackets", "[]", " | 22"},
        {"an empty port after the bracket", "[::1]:", "error:  isnt a port"},
        {"a bare IPv6 literal is all host", "::1", "::1 | 22"},
        {"so is one whose tail looks like a port", "fe80::1:22", "fe80::1:22 | 22"},
        {"and any text with two colons", "a:b:c", "a:b:c | 22"},
        {"an empty host", ":22", " | 22"},
        {"an empty port", "host:", "error:  isnt a port"},
        {"a plus sign", "host:+22", "host | 22"},
        {"a lone plus", "host:+", "error: + isnt a port"},
        {"one plus sign at most", "host:++22", "error: ++22 isnt a port"},
        {"a minus sign", "host:-1", "error: -1 isnt a port"},
        {"the largest port", "host:65535", "host | 65535"},
        {"one past it", "host:65536", "error: 65536 isnt a port"},
        {"leading zeros", "host:00022", "host | 22"},
        {"port zero", "host:0", "host | 0"},
        {"a blank after the colon", "host: 22", "error:  22 isnt a port"},
        {"many leading zeros do not overflow", "host:000000000000000000022", "host | 22"},
        {"a huge port", "host:99999999999999999999", "error: 99999999999999999999 isnt a port"},
    };
    for (const Row& row : rows) EXPECT_EQ(server_outcome(row.text), row.outcome) << row.proves;
    // The rows above all use 22, so a parser with a fixed default would pass them; 2200 tells the
    // two apart.
    EXPECT_EQ(server_outcome("host", 2200), "host | 2200") << "the default port is the caller's";
}

// A refused text gives a colour and no error, so a caller can't tell a bad text from one that
// spells out MAGENTA.
TEST(ParseColor, TakesHashAndSixHexDigits) {
    struct Row {
        const char* proves;
        std::string text;
        Color color;
    };
    // After the hash come three pieces of two characters, each read as a hex number: FF, 19 and 00
    // give 255, 25 and 0. A piece may start with a plus, so "+f" is 15, but not with a minus. The
    // alpha is 255 in each accepted row. The non-ASCII row has the right length, 1 + 2 + 4 bytes,
    // so it must fail on its digits.
    const Row rows[] = {
        {"lower-case hex", "#cccccc", {204, 204, 204, 255}},
        {"upper-case hex", "#FF1900", {255, 25, 0, 255}},
        {"mixed case", "#ff1900", {255, 25, 0, 255}},
        {"a plus and one digit", "#+f+f+f", {15, 15, 15, 255}},
        {"no hash", "cccccc", MAGENTA},
        {"three digits", "#ccc", MAGENTA},
        {"a trailing blank", "#cccccc ", MAGENTA},
        {"not hex", "#gggggg", MAGENTA},
        {"a minus sign", "#-10000", MAGENTA},
        {"non-ASCII in seven bytes", "#\xc3\xa9" "aaaa", MAGENTA},
        {"a colour name", "red", MAGENTA},
        {"empty", "", MAGENTA},
    };
    for (const Row& row : rows) EXPECT_EQ(parse_color(row.text), row.color) << row.proves;
}

} // namespace
} // namespace kelp
