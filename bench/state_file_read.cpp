// How long a state file (setup.toml, credentials, window.toml) takes to read
// at start, by the shape of its content and its size: the figures behind
// largest_state_file. Each shape is a document that the TOML parser reads
// whole (no parse error cuts it short) and that stays within the nesting
// bound, filled up to the size with whole lines. For each size the time of
// the parse alone (what the file would cost if it were read), then the time
// of the state-file reader from the file on disk ("absent" when it refuses
// the file). The goal: no state file delays the start by more than 50 ms,
// on machines several times slower than this one.
//
// Usage: state_file_read [shape-substring]

#include "config/state_toml.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using kelp::deepest_state_nesting;
using kelp::largest_state_file;

// The n-th line (or group of lines) of a shape, ending with a line feed.
using Line = std::function<std::string(std::size_t)>;

struct Shape {
    const char* name;
    std::string head; // once at the top
    Line line;
    std::string tail = {}; // once at the end, closing the head
};

std::string dotted(std::size_t levels, std::string_view part = "a") {
    std::string key(part);
    for (std::size_t i = 1; i < levels; ++i) (key += '.') += part;
    return key;
}

std::string repeat(std::string_view part, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += part;
    return text;
}

// Headers of arrays of tables whose depth climbs 1, 2, … `deepest` and
// starts again: each one adds a table to the last one at every level.
Line climbing_headers(std::size_t deepest) {
    return [deepest](std::size_t n) { return "[[" + dotted(n % deepest + 1) + "]]\n"; };
}

// Pairs of keys `depth` levels deep: the first makes a chain of new tables,
// the second walks down the same chain to a key beside the first one's.
Line dotted_pairs(std::size_t depth) {
    return [depth](std::size_t n) {
        const std::string chain = "k" + std::to_string(n) + "." + dotted(depth - 2);
        return chain + ".a = 1\n" + chain + ".b = 1\n";
    };
}

const std::vector<Shape>& shapes() {
    const std::size_t deepest = deepest_state_nesting;
    static const std::vector<Shape> all = {
        // Array-of-tables headers: each new one looks up the arrays on its
        // way in a list of all arrays so far.
        {"[[...]] headers, depth 1..50 and again", "", climbing_headers(50)},
        {"[[...]] headers, depth 1..10 and again", "", climbing_headers(10)},
        {"[[...]] headers, depth 1..256 and again", "", climbing_headers(deepest)},
        {"[[a]] headers", "", [](std::size_t) { return std::string("[[a]]\n"); }},
        // Dotted keys: each table a dotted key passes through is looked up
        // in a list of all tables that dotted keys made so far. The worst
        // shape found: every other key makes a chain of new tables, the key
        // after it walks down the same chain.
        {"dotted key pairs 10 deep", "", dotted_pairs(10)},
        {"dotted key pairs 50 deep", "", dotted_pairs(50)},
        {"dotted key pairs 256 deep", "", dotted_pairs(deepest)},
        {"dotted key pairs 256 deep in inline tables", "",
         [deepest](std::size_t n) {
             const std::string k = dotted(deepest - 2);
             return "k" + std::to_string(n) + " = {" + k + ".a = 1, " + k + ".b = 1}\n";
         }},
        {"dotted keys 3 deep, each new", "", [](std::size_t n) { return "k" + std::to_string(n) + ".b.c = 1\n"; }},
        // Table headers, also ones that make implicit tables and ones that
        // then define such a table.
        {"table headers, each new", "", [](std::size_t n) { return "[t" + std::to_string(n) + "]\nk = 1\n"; }},
        {"table headers 41 deep, implicit ones defined", "",
         [](std::size_t n) {
             const std::string k = "k" + std::to_string(n) + "." + dotted(40);
             return "[" + k + ".b]\n[" + k + "]\n";
         }},
        {"table headers 256 deep, each new", "",
         [deepest](std::size_t n) { return "[" + dotted(deepest - 1) + ".t" + std::to_string(n) + "]\n"; }},
        // Keys and values.
        {"keys", "", [](std::size_t n) { return "k" + std::to_string(n) + " = 1\n"; }},
        {"keys with long names", "",
         [](std::size_t n) { return "k" + std::to_string(n) + std::string(1000, 'x') + " = 1\n"; }},
        {"quoted keys with escapes", "",
         [](std::size_t n) { return "\"k" + std::to_string(n) + repeat("\\u00e9", 20) + "\" = 1\n"; }},
        {"arrays nested 256 deep", "",
         [deepest](std::size_t n) {
             return "k" + std::to_string(n) + " = " + std::string(deepest - 1, '[') + "1" +
                    std::string(deepest - 1, ']') + "\n";
         }},
        {"inline tables nested 256 deep", "",
         [deepest](std::size_t n) {
             return "k" + std::to_string(n) + " = " + repeat("{a=", deepest - 1) + "1" +
                    std::string(deepest - 1, '}') + "\n";
         }},
        {"inline tables", "",
         [](std::size_t n) { return "k" + std::to_string(n) + " = {a = 1, b = \"x\", c.d = [1, 2]}\n"; }},
        {"one inline table of many keys", "t = {",
         [](std::size_t n) { return "k" + std::to_string(n) + " = 1,\n"; }, "}\n"},
        {"one array of inline tables", "a = [",
         [](std::size_t n) { return "{k = " + std::to_string(n) + "},\n"; }, "]\n"},
        {"one array of numbers", "a = [", [](std::size_t n) { return std::to_string(n) + ",\n"; }, "]\n"},
        {"floats and date-times", "",
         [](std::size_t n) {
             return "f" + std::to_string(n) + " = 6.626e-34\nd" + std::to_string(n) +
                    " = 1979-05-27T07:32:00.999999-07:00\n";
         }},
        {"one long string", "s = \"", [](std::size_t) { return std::string(63, 'x') + "\\n"; }, "\"\n"},
        {"one long string of escapes", "s = \"",
         [](std::size_t) { return repeat("\\u00e9\\U0001F600", 4) + "\\n"; }, "\"\n"},
        {"one long multi-line string", "s = \"\"\"\n", [](std::size_t) { return std::string(63, 'x') + "\n"; },
         "\"\"\"\n"},
        {"one long literal string", "s = '", [](std::size_t) { return std::string(63, 'x'); }, "'\n"},
        {"comments", "", [](std::size_t) { return "#" + std::string(63, '.') + "\n"; }},
        {"empty lines", "", [](std::size_t) { return std::string("\n"); }},
    };
    return all;
}

// The shape filled up to `size` bytes with whole lines, never more.
std::string document(const Shape& shape, std::size_t size) {
    std::string text = shape.head;
    for (std::size_t n = 0;; ++n) {
        const std::string line = shape.line(n);
        if (text.size() + line.size() + shape.tail.size() > size) break;
        text += line;
    }
    return text + shape.tail;
}

// The median of a few runs, in milliseconds.
double median_ms(const std::function<void()>& run) {
    std::vector<double> ms;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        run();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const fs::path file = fs::temp_directory_path() / ("state_file_read." + std::to_string(::getpid()));
    const std::size_t limit = largest_state_file;
    const std::vector<std::size_t> sizes = {limit / 4, limit / 2, limit, limit * 2, limit * 4, limit * 16};

    std::printf("largest_state_file = %zu bytes; times in ms, the median of 5 runs\n\n", limit);
    std::printf("%-46s %8s %9s %9s\n", "shape", "bytes", "parsed", "reader");
    const char* slowest = nullptr;
    double slowest_ms = 0;
    for (const Shape& shape : shapes()) {
        if (!std::string_view(shape.name).contains(only)) continue;
        for (const std::size_t size : sizes) {
            const std::string text = document(shape, size);
            if (!kelp::parse_state_toml(text)) {
                std::printf("%-46s %8zu  does not parse: the shape is wrong\n", shape.name, text.size());
                continue;
            }
            std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
            const double parsed = median_ms([&] { (void)kelp::parse_state_toml(text); });
            bool absent = false;
            const double reader = median_ms([&] {
                const auto read = kelp::read_state_file(file);
                absent = !read || !kelp::parse_state_toml(*read);
            });
            char reader_text[32];
            std::snprintf(reader_text, sizeof reader_text, "%.3f", reader);
            std::printf("%-46s %8zu %9.3f %9s%s\n", shape.name, text.size(), parsed, absent ? "absent" : reader_text,
                        size == limit ? "  <- the limit" : "");
            if (size == limit && !absent && reader > slowest_ms) {
                slowest = shape.name;
                slowest_ms = reader;
            }
        }
        std::printf("\n");
    }
    fs::remove(file);
    if (slowest != nullptr) {
        std::printf("slowest at the limit: %s, %.3f ms (the goal: well under 50 ms, also on a machine several "
                    "times slower and busy)\n",
                    slowest, slowest_ms);
    }
}
