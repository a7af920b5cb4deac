// Properties over many byte streams: splitting the output anywhere changes
// nothing, the text fast path equals the character path, and the model's
// invariants survive random and mutated streams.

#include "term/term.hpp"
#include "term/vt_parser.hpp"

#include "term_harness.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kelp {
namespace {

using testing::CharacterPath;
using testing::invariants_hold;
using testing::same_model;

// A fixed generator and our own range reduction, so the streams are the same
// with every standard library.
class Random {
public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}
    // Gives 0 to n - 1, and 0 for n = 0 instead of dividing by zero. pick() still needs a list
    // with an entry, as it would read element 0 of an empty one.
    std::size_t below(std::size_t n) { return n ? engine_() % n : 0; }
    bool chance(std::size_t one_in) { return below(one_in) == 0; }
    template <class T>
    const T& pick(const std::vector<T>& from) { return from[below(from.size())]; }

private:
    // Each draw moves this one state on, so a stream depends on the draws before it: to repeat a
    // failing stream, run the loop from its start with the same seed.
    std::mt19937 engine_;
};

const std::vector<std::string> kFinals = {"@", "A", "B", "C", "D", "G", "`", "H", "f", "d", "J", "K", "L", "M",
                                          "P", "S", "T", "X", "h", "l", "m", "r", "s", "u", "c", "n", "t", "q"};
// The random screens have at most 7 rows and 11 columns, so the values from 25 up lie past the
// edges, and 99999 does not fit 16 bits. The empty entry leaves a parameter out, as in ESC [ ; 5
// H.
const std::vector<std::string> kValues = {"",   "0",  "1",  "2",    "3",    "5",     "7",    "25",
                                          "38", "48", "2",  "1000", "1049", "65535", "99999"};
// Some entries are broken UTF-8: a byte that never occurs in it, a euro sign short of its last
// byte, a lone continuation byte. What the next token starts with then decides how the broken
// character ends.
const std::vector<std::string> kText = {"a",  "Hello", " ",     "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                        "\r", "\n",    "\r\n",  "\t",       "\b",           "\x7f",
                                        "\x07", "\xc2\x85", "\xff", "\xe2\x82", "\x80",     "\x0b"};

std::string random_csi(Random& rnd) {
    std::string s = "\x1b[";
    if (rnd.chance(3)) s += rnd.chance(4) ? ">" : "?";
    const std::size_t count = rnd.below(6);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) s += rnd.chance(8) ? ":" : ";";
        s += rnd.pick(kValues);
    }
    if (rnd.chance(12)) s += " ";
    // below(0x3F) gives 0 to 0x3E, so one time in ten the final comes from the whole range 0x40 to
    // 0x7E, including finals the list lacks.
    s += rnd.chance(10) ? std::string(1, static_cast<char>(0x40 + rnd.below(0x3F))) : rnd.pick(kFinals);
    return s;
}

std::string random_token(Random& rnd) {
    switch (rnd.below(10)) {
    case 0:
    case 1:
    case 2: return rnd.pick(kText);
    case 3:
    case 4:
    case 5: return random_csi(rnd);
    // The index 0 to 7 never reaches the literal's closing NUL. ( and # are intermediates, so they
    // leave the escape open and the next token runs into it.
    case 6: return std::string("\x1b") + "78DMc=(#"[rnd.below(8)];
    case 7: return rnd.chance(2) ? "\x1b]0;title\x07" : "\x1b]2;x\x1b\\";
    case 8: return rnd.chance(2) ? "\x1bPq#1\x1b\\" : "\x1b_x\x1b\\";
    default: return std::string(1, static_cast<char>(rnd.below(256)));
    }
}

// A short stream: random tokens, sometimes mutated byte-wise afterwards so
// that sequences break off, overrun and nest in odd places.
std::string random_stream(Random& rnd) {
    std::string s;
    const std::size_t tokens = 1 + rnd.below(8);
    for (std::size_t i = 0; i < tokens; ++i) s += random_token(rnd);
    if (rnd.chance(3)) {
        const std::size_t mutations = 1 + rnd.below(3);
        // Erasing can empty a one-byte stream; the check then stops the loop before it writes to a
        // byte that isn't there.
        for (std::size_t m = 0; m < mutations && !s.empty(); ++m) {
            const std::size_t at = rnd.below(s.size());
            switch (rnd.below(3)) {
            case 0: s[at] = static_cast<char>(rnd.below(256)); break;
            case 1: s.erase(at, 1); break;
            default: s.insert(at, 1, static_cast<char>(rnd.below(256))); break;
            }
        }
    }
    return s;
}

// The stream cut into random pieces, empty ones included.
std::vector<std::string_view> random_split(Random& rnd, std::string_view s) {
    std::vector<std::string_view> pieces;
    std::size_t at = 0;
    while (at < s.size()) {
        // The + 1 lets the longest piece occur: with one byte left, below(2) gives 0 or 1, while
        // below(1) would give 0 for ever and the loop would not end.
        const std::size_t length = rnd.below(std::min<std::size_t>(s.size() - at, 7) + 1);
        pieces.push_back(s.substr(at, length));
        at += length;
    }
    return pieces;
}

TEST(TermProperties, RandomAndMutatedStreamsKeepTheInvariantsAndSplitsChangeNothing) {
    constexpr int kStreams = 100'000;
    Random rnd(20261217);
    for (int i = 0; i < kStreams; ++i) {
        const std::size_t rows = rnd.below(8);
        const std::size_t cols = rnd.below(12);
        const std::string stream = random_stream(rnd);

        Term whole(rows, cols);
        VtParser parser;
        parser.advance(whole, stream);
        ASSERT_TRUE(invariants_hold(whole)) << "stream " << i;

        Term split(rows, cols);
        // One parser takes all the pieces, because it carries an unfinished sequence or character
        // from one piece to the next.
        VtParser split_parser;
        for (std::string_view piece : random_split(rnd, stream)) {
            split_parser.advance(split, piece);
            ASSERT_TRUE(invariants_hold(split)) << "stream " << i;
        }
        // Both comparisons with whole must come before the resize below, which changes whole
        // alone.
        ASSERT_TRUE(same_model(whole, split)) << "stream " << i;

        Term by_character(rows, cols);
        CharacterPath path(by_character);
        VtParser char_parser;
        for (char byte : stream) char_parser.advance(path, std::string_view(&byte, 1));
        ASSERT_TRUE(same_model(whole, by_character)) << "stream " << i;

        // The view may fit the model to any size between outputs.
        whole.resize(rnd.below(8), rnd.below(8));
        ASSERT_TRUE(invariants_hold(whole)) << "stream " << i << " after resize";
        // The same parser goes on, so a sequence the first stream left open is completed after the
        // resize.
        parser.advance(whole, random_stream(rnd));
        ASSERT_TRUE(invariants_hold(whole)) << "stream " << i << " after resize and more output";
    }
}

// A long stream of everything the model knows, for cutting at every byte.
std::string rich_stream() {
    std::string s = "\x1b[?1049h\x1b[2J\x1b[H\x1b[1;31mred\x1b[0m \xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\r\n";
    // The region's bottom and the cursor's target, both row 20, lie below the 10 rows of the
    // models this is fed to, so both have to be clamped.
    s += "\x1b[38;5;196mpalette\x1b[48;2;10;20;30m direct\x1b[m\x1b[3;20r\x1b[20;1H";
    for (int i = 0; i < 30; ++i) s += std::string("line ") + std::to_string(i) + "\t\xe4\xb8\xad\r\n";
    s += "\x1b]0;title\x07\x1bP1$r\x1b\\\x1b[5;5H\x1b[3@\x1b[2P\x1b[4X\x1b[K\x1b[1J\x1b[2L\x1b[M\x1bM\x1b" "7";
    // The literal is split before the 8 because a hex escape takes every hex digit that follows:
    // \x1b8 would be one escape, not ESC and 8.
    s += std::string("\x1b[?25l\x1b[?1000;1006h\x1b[r") + std::string(200, 'w') + "\x1b" "8\xc2\x9b\xff\xe2\x82x\x1b[?1049l";
    return s;
}

TEST(TermProperties, AnySplitOfALongStreamGivesTheSameModel) {
    const std::string stream = rich_stream();
    Term whole(10, 40);
    VtParser parser;
    parser.advance(whole, stream);
    ASSERT_TRUE(invariants_hold(whole));

    // Both ends count: cut 0 leaves the first piece empty, and a cut at size() the second.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        Term two(10, 40);
        VtParser p;
        p.advance(two, std::string_view(stream).substr(0, cut));
        p.advance(two, std::string_view(stream).substr(cut));
        ASSERT_TRUE(same_model(whole, two)) << "cut at " << cut;
    }

    Term bytewise(10, 40);
    VtParser p;
    // Here all the cuts happen at once: a euro sign arrives in three calls, where a single cut
    // splits it into two pieces at most.
    for (char byte : stream) p.advance(bytewise, std::string_view(&byte, 1));
    EXPECT_TRUE(same_model(whole, bytewise));
}

TEST(TermProperties, TheFastPathEqualsTheCharacterPath) {
    const std::string stream = rich_stream();
    Term fast(10, 40);
    VtParser fast_parser;
    fast_parser.advance(fast, stream);

    Term slow(10, 40);
    CharacterPath path(slow);
    VtParser slow_parser;
    // The stream goes in whole on both sides, so the performer is the only difference between the
    // two models.
    slow_parser.advance(path, stream);
    EXPECT_TRUE(same_model(fast, slow));
}

} // namespace
} // namespace kelp
