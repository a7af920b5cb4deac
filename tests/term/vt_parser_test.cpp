/*
 * Checks VtParser by feeding it bytes and comparing the calls it makes on a performer. Recorder
 * turns those calls into one string, so a table row needs only input bytes and expected text. Each
 * row runs twice, once as a single chunk and once byte by byte, because the parser must keep its
 * state between calls and give the same result however the input is cut. Separate tests cover
 * unfinished UTF-8, reset and the performer that ignores everything.
 */
#include "term/vt_parser.hpp"

#include "term_harness.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelp {
namespace {

// Writes every call down in a compact form, text runs split into their
// characters so that the fast path and the character path read alike.
class Recorder final : public VtPerformer {
public:
    // Grows with each call and is not cleared, so a test reads everything since the Recorder was
    // made.
    std::string log;

    // ASCII goes in as it is, DEL included; anything higher becomes a tag such as <U+20AC>, so the
    // log stays readable and a replacement character stands out.
    void print(char32_t ch) override {
        if (ch < 0x80)
            log += static_cast<char>(ch);
        else
            log += "<U+" + hex(ch) + ">";
    }
    void execute(std::uint8_t byte) override { log += "<x" + hex(byte) + ">"; }
    // Writes parameters separated by semicolons and the values inside one group by colons, then
    // the intermediates in quotes, so 38:2 and 38;2 look different in the log. The quotes are
    // written even when empty.
    void csi_dispatch(const CsiParams& params, std::span<const std::uint8_t> intermediates, bool overflow,
                      std::uint8_t final_byte) override {
        log += "<csi";
        for (std::size_t i = 0; i < params.size(); ++i) {
            log += i ? ";" : " ";
            bool first = true;
            for (std::uint16_t v : params.group(i)) {
                if (!first) log += ":";
                log += std::to_string(v);
                first = false;
            }
        }
        log += std::string(" '") + std::string(intermediates.begin(), intermediates.end()) + "'";
        if (overflow) log += " overflow";
        log += std::string(" ") + std::string(1, static_cast<char>(final_byte)) + ">";
    }
    // Same layout as for CSI but without parameters, so a lost or extra intermediate shows between
    // the quotes.
    void esc_dispatch(std::span<const std::uint8_t> intermediates, bool overflow,
                      std::uint8_t final_byte) override {
        log += std::string("<esc '") + std::string(intermediates.begin(), intermediates.end()) + "'";
        if (overflow) log += " overflow";
        log += std::string(" ") + std::string(1, static_cast<char>(final_byte)) + ">";
    }
    // Each parameter stands in its own brackets, which keeps empty ones visible, and the end tells
    // whether BEL or ESC closed the string.
    void osc_dispatch(std::span<const std::string_view> params, bool bell) override {
        log += "<osc";
        for (std::string_view p : params) log += std::string(" [") + std::string(p) + "]";
        log += bell ? " bel>" : " st>";
    }

private:
    // Builds the number from its lowest digit upwards and pads it to two digits, so 0x7 becomes 07
    // and 0x1F600 stays 1F600.
    static std::string hex(std::uint32_t v) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        std::string out;
        // Runs at least once, so that zero still yields a digit.
        do {
            out.insert(out.begin(), kDigits[v % 16]);
            v /= 16;
        } while (v);
        if (out.size() < 2) out.insert(out.begin(), '0');
        return out;
    }
};

// Uses a new parser for each call, so no state leaks from one table row into the next.
std::string record(std::string_view bytes) {
    Recorder r;
    VtParser parser;
    parser.advance(r, bytes);
    return r.log;
}

std::string record_bytewise(std::string_view bytes) {
    Recorder r;
    VtParser parser;
    // The view covers a loop variable and is good for this one call only, so the parser has to
    // keep its own copy of whatever it needs later, such as OSC text.
    for (char b : bytes) parser.advance(r, std::string_view(&b, 1));
    return r.log;
}

struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
};

// Gives the values 0 to 32, one more than the 32 that fit; the expected call keeps 0 to 31 and
// sets the overflow flag.
std::string thirty_three_params() {
    std::string s = "\x1b[";
    for (int i = 0; i < 33; ++i) s += std::string(i ? ";" : "") + std::to_string(i);
    return s + "m";
}

const std::vector<Case> kCases = {
    {"text and C0 controls", "ab\r\n\t\x07", "ab<x0D><x0A><x09><x07>"},
    {"DEL prints like a character", "\x7f", "\x7f"},
    {"two-, three- and four-byte UTF-8", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "<U+E9><U+20AC><U+1F600>"},
    {"C1 controls in UTF-8 arrive as their low byte", "\xc2\x85\xc2\x9b", "<x85><x9B>"},
    {"a lone continuation byte is one replacement", "a\x80z", "a<U+FFFD>z"},
    {"an invalid lead byte is one replacement", "\xff\xc0", "<U+FFFD><U+FFFD>"},
    {"a sequence broken by ASCII gives one replacement, then the byte", "\xe2\x82z", "<U+FFFD>z"},
    {"an overlong form is rejected byte by byte", "\xe0\x80\x80", "<U+FFFD><U+FFFD><U+FFFD>"},
    {"a four-byte overlong NUL is rejected byte by byte", "\xf0\x80\x80\x80",
     "<U+FFFD><U+FFFD><U+FFFD><U+FFFD>"},
    {"the highest four-byte overlong form is rejected too", "\xf0\x8f\xbf\xbfz",
     "<U+FFFD><U+FFFD><U+FFFD><U+FFFD>z"},
    {"a UTF-16 surrogate is rejected", "\xed\xa0\x80", "<U+FFFD><U+FFFD><U+FFFD>"},
    {"above U+10FFFF is rejected", "\xf4\x90\x80\x80", "<U+FFFD><U+FFFD><U+FFFD><U+FFFD>"},
    {"an unfinished sequence before ESC becomes a replacement", "\xe2\x82\x1b[m", "<U+FFFD><csi '' m>"},
    {"CSI without parameters has none", "\x1b[m", "<csi '' m>"},
    {"empty parameters are 0", "\x1b[;5;H", "<csi 0;5;0 '' H>"},
    {"colon sub-parameters stay with their parameter", "\x1b[38:2::1:2:3;1m", "<csi 38:2:0:1:2:3;1 '' m>"},
    {"a private marker is an intermediate", "\x1b[?1049h", "<csi 1049 '?' h>"},
    {"marker and intermediate", "\x1b[>1 q", "<csi 1 '> ' q>"},
    {"values saturate at 65535", "\x1b[99999999A", "<csi 65535 '' A>"},
    {"leading zeros, more digits than a word holds", "\x1b[0000000000012;000070000;65535;65536H",
     "<csi 12;65535;65535;65535 '' H>"},
    {"numbers at word boundaries", "\x1b[1;22;333;4444;55555;666666;7777777;88888888;123456789m",
     "<csi 1;22;333;4444;55555;65535;65535;65535;65535 '' m>"},
    {"32 values fit", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;32m",
     "<csi 1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31;32 '' m>"},
    {"the 33rd value flags the sequence", thirty_three_params(),
     "<csi 0;1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31 '' overflow m>"},
    {"sub-parameters count toward the limit", std::string("\x1b[") + std::string(32, ':') + "m",
     "<csi 0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0:0 '' overflow m>"},
    {"a third intermediate flags the sequence", "\x1b[?!\"#p", "<csi '?!' overflow p>"},
    {"a marker after parameters makes the sequence ignored", "\x1b[1?hX", "X"},
    {"a parameter after an intermediate makes it ignored", "\x1b[ 1hX", "X"},
    {"C0 inside CSI executes and the sequence goes on", "\x1b[1\n2H", "<x0A><csi 12 '' H>"},
    {"CAN aborts a sequence", "\x1b[1\x18H", "<x18>H"},
    {"SUB aborts a sequence", "\x1b[1\x1aH", "<x1A>H"},
    {"ESC restarts a sequence", "\x1b[1\x1b[2H", "<csi 2 '' H>"},
    {"ESC sequence", "\x1b" "7\x1b" "8\x1bM", "<esc '' 7><esc '' 8><esc '' M>"},
    {"ESC with intermediate", "\x1b(0x", "<esc '(' 0>x"},
    {"ESC with three intermediates flags", "\x1b(()B", "<esc '((' overflow B>"},
    {"OSC ended by BEL", "\x1b]0;title\x07z", "<osc [0] [title] bel>z"},
    {"OSC ended by ESC \\", "\x1b]2;a;b\x1b\\z", "<osc [2] [a] [b] st><esc '' \\>z"},
    {"OSC keeps UTF-8 bytes", "\x1b]0;\xc3\xa9\x07", "<osc [0] [\xc3\xa9] bel>"},
    {"DCS is consumed to its terminator", "\x1bP1$qm\x1b\\z", "<esc '' \\>z"},
    {"DCS ignores what it holds, controls included", "\x1bPq#0;1\r\n\x1b\\z", "<esc '' \\>z"},
    {"SOS, PM and APC strings are consumed", "\x1bXa\x1b\\\x1b^b\x1b\\\x1b_c\x1b\\z",
     "<esc '' \\><esc '' \\><esc '' \\>z"},
};

TEST(VtParser, ReportsWhatTheBytesSay) {
    for (const Case& c : kCases) {
        // One call with all the bytes, which lets the parser take whole runs at once.
        EXPECT_EQ(record(c.bytes), c.expected) << c.what;
        // Split at every byte, including inside UTF-8 and sequences.
        EXPECT_EQ(record_bytewise(c.bytes), c.expected) << c.what << " (byte by byte)";
    }
}

// Cuts U+1F600 into three pieces. The first call may log only the a, since the two bytes after it
// are neither complete nor wrong yet.
TEST(VtParser, KeepsAnUnfinishedUtf8SequenceBetweenCalls) {
    Recorder r;
    VtParser parser;
    parser.advance(r, std::string_view("a\xf0\x9f"));
    EXPECT_EQ(r.log, "a");
    parser.advance(r, std::string_view("\x98"));
    parser.advance(r, std::string_view("\x80z"));
    EXPECT_EQ(r.log, "a<U+1F600>z");
}

TEST(VtParser, ResetDropsAnUnfinishedSequence) {
    Recorder r;
    VtParser parser;
    // Stops in the middle of a parameter, which the state check confirms before the reset.
    parser.advance(r, std::string_view("\x1b[3"));
    EXPECT_EQ(parser.state(), VtState::CsiParam);
    parser.reset();
    EXPECT_EQ(parser.state(), VtState::Ground);
    // After the reset, 4m is plain text. The two bytes at the end begin a three-byte character.
    parser.advance(r, std::string_view("4mx\xe2\x82"));
    parser.reset();
    // Without the reset this byte would complete U+20AC; after it, it is a lone continuation byte
    // and becomes a replacement.
    parser.advance(r, std::string_view("\xacy"));
    EXPECT_EQ(r.log, "4mx<U+FFFD>y");
}

TEST(VtParser, NullPerformerTakesAnything) {
    NullPerformer none;
    VtParser parser;
    parser.advance(none, std::string_view("text\x1b[1;2m\x1b]0;t\x07\xff\x1bP\x1b\\"));
    EXPECT_EQ(parser.state(), VtState::Ground);
}

} // namespace
} // namespace kelp
