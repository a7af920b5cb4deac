// Throughput of the VT parser and the terminal model, fed as a pty read
// delivers output (8192-byte chunks) into a 120 x 35 model, against
// libvterm on the same chunks: once with its state and screen layers, once
// with its parser layer alone. Prints MB/s (10^6 bytes per second of this
// thread's CPU time, best of three runs) per stream and our rate divided by
// each of libvterm's.

#include "term/term.hpp"
#include "term/vt_parser.hpp"

#include "random.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <time.h>

#ifdef KELPDRIFT_HAVE_VTERM
#include <vterm.h>
#endif

namespace {

constexpr std::size_t kStreamBytes = 32u << 20; // 32 MiB
constexpr std::size_t kChunkBytes = 8192;       // one read of a local program's pty
constexpr int kRows = 35;
constexpr int kCols = 120;
constexpr int kRuns = 3; // best of

using kelp::bench::Random;

// Draws printable ASCII alone, so the text holds no control or escape byte and one byte fills one
// column; the callers' length limits count on that.
void append_text(std::string& out, Random& rnd, std::size_t length) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:-_()";
    // sizeof counts the literal's closing zero byte; the minus one keeps it out of the stream.
    for (std::size_t i = 0; i < length; ++i) out += kLetters[rnd.below(sizeof kLetters - 1)];
}

std::string plain_text() {
    Random rnd(1);
    std::string s;
    while (s.size() < kStreamBytes) {
        // 20 to 118 characters, below the 120 columns, so a line ends by its newline and does not
        // wrap.
        append_text(s, rnd, 20 + rnd.below(99));
        s += "\r\n";
    }
    return s;
}

std::string sgr_text() {
    Random rnd(2);
    std::string s;
    std::size_t column = 0;
    while (s.size() < kStreamBytes) {
        switch (rnd.below(3)) {
        // Foreground 30-37 or the bright 90-97, together with a background of 40-47.
        case 0: s += std::string("\x1b[") + std::to_string((rnd.below(2) ? 30 : 90) + rnd.below(8)) + ";" +
                     std::to_string(40 + rnd.below(8)) + "m"; break;
        case 1: s += std::string("\x1b[38;5;") + std::to_string(rnd.below(256)) + "m"; break;
        default:
            s += std::string("\x1b[38;2;") + std::to_string(rnd.below(256)) + std::string(";") + std::to_string(rnd.below(256)) + ";" +
                 std::to_string(rnd.below(256)) + "m";
            break;
        }
        const std::size_t length = 2 + rnd.below(6);
        append_text(s, rnd, length);
        column += length;
        // Counts text alone, as escape sequences fill no cells. A run of at most 7 characters
        // starts at column 100 or less, so a line ends by column 107 and does not wrap. The reset
        // keeps its colours from reaching the next line.
        if (column > 100) {
            s += "\x1b[m\r\n";
            column = 0;
        }
    }
    return s;
}

std::string cursor_addressing() {
    Random rnd(3);
    // Switches to the alternate screen for the whole stream; nothing switches back.
    std::string s = "\x1b[?1049h";
    while (s.size() < kStreamBytes) {
        // Cursor positions count from 1, so rows run 1-35 and columns 1-120, the whole grid.
        s += std::string("\x1b[") + std::to_string(1 + rnd.below(kRows)) + std::string(";") + std::to_string(1 + rnd.below(kCols)) + "H";
        append_text(s, rnd, 1 + rnd.below(12));
        // Of the 16 values, 0 erases to the end of the line, 1 erases a line part picked by 0-2,
        // and 2 erases in the display, but just when a second draw of 8 gives 0, since that
        // touches far more cells.
        const std::size_t erase = rnd.below(16);
        if (erase == 0) s += "\x1b[K";
        else if (erase == 1) s += std::string("\x1b[") + std::to_string(rnd.below(3)) + "K";
        else if (erase == 2 && rnd.below(8) == 0) s += std::string("\x1b[") + std::to_string(rnd.below(3)) + "J";
    }
    return s;
}

std::string utf8_text() {
    // Latin, Greek and Cyrillic (2 bytes), CJK and symbols (3), emoji (4).
    static const std::vector<std::string> kChars = {
        "\xc3\xa9", "\xc3\xbc", "\xce\xbb", "\xd0\x96", "\xe4\xb8\xad", "\xe6\x96\x87", "\xe2\x82\xac",
        "\xe2\x94\x80", "\xf0\x9f\x98\x80", "\xf0\x9f\x90\x99", "\xf0\x9d\x84\x9e"};
    Random rnd(4);
    std::string s;
    while (s.size() < kStreamBytes) {
        // The length counts characters, not bytes or columns: with up to 99 of them, double-width
        // ones included, a line can pass column 120 and wrap.
        const std::size_t length = 20 + rnd.below(80);
        for (std::size_t i = 0; i < length; ++i) s += kChars[rnd.below(kChars.size())];
        s += "\r\n";
    }
    return s;
}

std::string region_scrolling() {
    Random rnd(5);
    // Sets the scroll region to rows 5-30 and puts the cursor on its last row, where a newline
    // scrolls the region instead of moving the cursor down.
    std::string s = "\x1b[5;30r\x1b[30;1H";
    while (s.size() < kStreamBytes) {
        append_text(s, rnd, 10 + rnd.below(100));
        s += "\r\n";
        const std::size_t op = rnd.below(8);
        if (op == 0 || op == 1) {
            // Rows 5 to 30, inside the region: inserting or deleting lines has no effect outside
            // it.
            const std::size_t row = 5 + rnd.below(26);
            // Op 0 deletes and op 1 inserts one to three lines. The cursor then goes back to row
            // 30, or the following newlines would just move it down instead of scrolling.
            s += std::string("\x1b[") + std::to_string(row) + std::string(";1H\x1b[") + std::to_string(1 + rnd.below(3)) + (op ? "L" : "M") +
                 "\x1b[30;1H";
        }
    }
    return s;
}

struct Stream {
    const char* name;
    std::string bytes;
};

// CPU time of this thread: on a shared machine wall time mostly measures the
// neighbours.
double thread_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Keeps the smallest time, since disturbances mostly add to a run. The callable runs kRuns times,
// so it must set up its own state and its side effects, such as checksum additions, happen each
// time.
double seconds_of(const std::function<void()>& run) {
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const double start = thread_seconds();
        run();
        best = std::min(best, thread_seconds() - start);
    }
    return best;
}

// The last chunk takes what is left: 20000 bytes go out as 8192, 8192 and 3616. Cuts ignore
// content, so an escape sequence or a UTF-8 character may be split and the parser must carry its
// state across calls.
template <class Feed>
void in_chunks(const std::string& bytes, Feed&& feed) {
    for (std::size_t at = 0; at < bytes.size(); at += kChunkBytes)
        feed(bytes.data() + at, std::min(kChunkBytes, bytes.size() - at));
}

// Each run starts with a fresh model and parser. Building them and summing the final cells is
// timed too, but is small beside 32 MiB of input; the sum makes the result count as used.
double ours(const std::string& bytes, std::uint64_t& checksum) {
    return seconds_of([&] {
        kelp::Term term(kRows, kCols);
        kelp::VtParser parser;
        in_chunks(bytes, [&](const char* data, std::size_t size) {
            parser.advance(term, std::string_view(data, size));
        });
        for (std::size_t r = 0; r < term.rows; ++r)
            for (const kelp::Cell& cell : term.row(r)) checksum += cell.ch;
    });
}

#ifdef KELPDRIFT_HAVE_VTERM
double vterm_screen(const std::string& bytes, std::uint64_t& checksum) {
    return seconds_of([&] {
        VTerm* vt = vterm_new(kRows, kCols);
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        // Without this the screen layer keeps no alternate buffer for the cursor stream's switch
        // to use.
        vterm_screen_enable_altscreen(screen, 1);
        vterm_screen_reset(screen, 1);
        in_chunks(bytes, [&](const char* data, std::size_t size) { vterm_input_write(vt, data, size); });
        VTermScreenCell cell;
        vterm_screen_get_cell(screen, VTermPos{0, 0}, &cell);
        checksum += cell.chars[0];
        vterm_free(vt);
    });
}

// The parser layer alone, with callbacks that take everything and do
// nothing; text is taken up to the next control byte, as the state layer
// would take it.
double vterm_parser(const std::string& bytes, std::uint64_t& checksum) {
    // Static because libvterm keeps the pointer, not a copy, while it parses.
    static const VTermParserCallbacks kCallbacks = {
        [](const char* text, std::size_t length, void* user) -> int {
            // The cast matters: where char is signed, UTF-8 bytes are negative and would end the
            // text early.
            std::size_t eaten = 0;
            while (eaten < length && static_cast<unsigned char>(text[eaten]) >= 0x20) ++eaten;
            *static_cast<std::uint64_t*>(user) += eaten;
            return static_cast<int>(eaten);
        },
        [](unsigned char, void*) -> int { return 1; },
        [](const char*, std::size_t, void*) -> int { return 1; },
        [](const char*, const long[], int, const char*, char, void*) -> int { return 1; },
        [](const char*, std::size_t, void*) -> int { return 1; },
        [](const char*, std::size_t, void*) -> int { return 1; },
        [](int, int, void*) -> int { return 1; },
    };
    return seconds_of([&] {
        VTerm* vt = vterm_new(kRows, kCols);
        // In UTF-8 mode bytes 0x80-0x9f stay text; otherwise the parser would take those inside
        // characters for control codes.
        vterm_set_utf8(vt, 1);
        vterm_parser_set_callbacks(vt, &kCallbacks, &checksum);
        in_chunks(bytes, [&](const char* data, std::size_t size) { vterm_input_write(vt, data, size); });
        vterm_free(vt);
    });
}
#endif

std::string fixed(double value, int width) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%*.2f", width, value);
    return buffer;
}

} // namespace

int main() {
    // All streams are built before any timing and stay in memory together, about 160 MiB.
    std::vector<Stream> streams;
    streams.push_back({"plain text", plain_text()});
    streams.push_back({"SGR every few chars", sgr_text()});
    streams.push_back({"cursor addressing", cursor_addressing()});
    streams.push_back({"mixed UTF-8", utf8_text()});
    streams.push_back({"region scrolling", region_scrolling()});

    std::uint64_t checksum = 0;
    std::printf("%-22s %10s %12s %12s %10s %10s\n", "stream (MB/s)", "kelpdrift", "vterm screen", "vterm parser",
                "x screen", "x parser");
    for (const Stream& stream : streams) {
        // Uses the real size, as a generator overshoots kStreamBytes by part of its last piece.
        const double mb = static_cast<double>(stream.bytes.size()) / 1e6;
        const double our_rate = mb / ours(stream.bytes, checksum);
#ifdef KELPDRIFT_HAVE_VTERM
        const double screen_rate = mb / vterm_screen(stream.bytes, checksum);
        const double parser_rate = mb / vterm_parser(stream.bytes, checksum);
        std::printf("%-22s %10s %12s %12s %10s %10s\n", stream.name, fixed(our_rate, 10).c_str(),
                    fixed(screen_rate, 12).c_str(), fixed(parser_rate, 12).c_str(),
                    fixed(our_rate / screen_rate, 10).c_str(), fixed(our_rate / parser_rate, 10).c_str());
#else
        std::printf("%-22s %10s %12s %12s\n", stream.name, fixed(our_rate, 10).c_str(), "-", "-");
#endif
    }
#ifndef KELPDRIFT_HAVE_VTERM
    std::printf("libvterm not found: no comparison\n");
#endif
    std::printf("(checksum %llu)\n", static_cast<unsigned long long>(checksum));
    return 0;
}
