// How long a state file takes to read at start, by the shape of its content
// and its size: the figures behind largest_state_file (setup.toml,
// window.toml) and largest_credentials_file. Each shape is a document that
// the TOML parser reads whole (no parse error cuts it short, but for one
// shape that repeats its first key at the end) and that stays within the
// nesting bound, filled up to the size with whole lines. For each size the
// time of the parse alone (what the file would cost if it were handed to
// the parser), then the time of the file's own reader from the file on disk
// ("absent" when it takes nothing from the file). The credentials file's
// reader hands the parser only files of its line form
// (in_credentials_form); the parse of other shapes is not timed there
// ("-"): the first table has it. The goal: no state file delays the start
// by more than 50 ms, on machines several times slower than this one.
//
// Usage: state_file_read [shape-substring]

#include "config/state_toml.hpp"
#include "session/credentials.hpp"
#include "session/credentials_form.hpp"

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

std::vector<Shape> toml_shapes() {
    const std::size_t deepest = deepest_state_nesting;
    return {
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
}

// Documents of the credentials file's line form: what its reader hands the
// parser. The more keys for the size, the slower.
std::vector<Shape> credentials_shapes() {
    const std::string stored = "YzJWamNtVjBJSEJoYzNOM2IzSmtJRFF5"; // a 24-byte password, twice Base64
    const auto number = [](std::size_t n) { return std::to_string(n); };
    return {
        {"logins as the program writes them", "",
         [=](std::size_t n) {
             return "\"user" + number(n) + "@host" + number(n) + ".example.org:22\" = \"" + stored + "\"\n";
         }},
        {"bare keys, empty values", "", [=](std::size_t n) { return "k" + number(n) + " = \"\"\n"; }},
        {"bare keys, empty values, no blanks", "", [=](std::size_t n) { return "k" + number(n) + "=''\n"; }},
        {"quoted keys, empty values", "", [=](std::size_t n) { return "\"" + number(n) + "\" = \"\"\n"; }},
        {"literal keys and values", "", [=](std::size_t n) { return "'" + number(n) + "\\\"' = 'x'\n"; }},
        {"keys of escapes", "",
         [=](std::size_t n) { return "\"" + number(n) + repeat("\\u00e9", 20) + "\" = \"\"\n"; }},
        {"keys 1000 bytes long", "",
         [=](std::size_t n) { return "\"" + number(n) + std::string(1000, 'x') + "\" = \"\"\n"; }},
        {"values of escapes", "",
         [=](std::size_t n) { return "k" + number(n) + " = \"" + repeat("\\U0001F600", 10) + "\"\n"; }},
        {"multi-line values", "",
         [=](std::size_t n) { return "k" + number(n) + " = \"\"\"\n" + std::string(60, 'x') + "\n\"\"\"\n"; }},
        {"one multi-line value", "s = '''", [](std::size_t) { return std::string(63, 'x') + "\n"; }, "'''\n"},
        {"bare keys, comments after", "",
         [=](std::size_t n) { return "k" + number(n) + " = \"\" # " + std::string(20, 'c') + "\n"; }},
        {"comment lines", "", [](std::size_t) { return "#" + std::string(63, '.') + "\n"; }},
        // The parser fails only at the last line, having read all the rest.
        {"bare keys, the first again at the end", "", [=](std::size_t n) { return "k" + number(n) + " = \"\"\n"; },
         "k0 = \"\"\n"},
    };
}

struct StateFile {
    const char* names;
    std::size_t largest;
    std::vector<Shape> shapes;
    std::vector<std::size_t> quarters; // the sizes, in quarters of `largest`
    // The file's reader: false when it takes nothing from the file.
    std::function<bool(const fs::path& file)> reads;
    // Whether the reader hands the text to the parser at all.
    std::function<bool(std::string_view text)> parsed;
};

std::vector<StateFile> state_files() {
    std::vector<Shape> credentials = toml_shapes();
    for (Shape& shape : credentials_shapes()) credentials.push_back(std::move(shape));
    return {
        {"setup.toml and window.toml", kelp::largest_state_file, toml_shapes(), {1, 2, 4, 8, 16, 64},
         [](const fs::path& file) {
             const auto read = kelp::read_state_file(file);
             return read && kelp::parse_state_toml(*read);
         },
         [](std::string_view) { return true; }},
        {"credentials", kelp::largest_credentials_file, std::move(credentials), {1, 2, 4, 8},
         [](const fs::path& file) { return !kelp::FileCredentials::load(file).entries().empty(); },
         [](std::string_view text) { return kelp::in_credentials_form(text); }},
    };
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

std::string ms_text(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : "";
    const fs::path file = fs::temp_directory_path() / ("state_file_read." + std::to_string(::getpid()));
    std::vector<std::string> slowest; // of each file, at its limit
    for (const StateFile& state : state_files()) {
        const std::size_t limit = state.largest;
        std::printf("%s: the largest read is %zu bytes; times in ms, the median of 5 runs\n\n", state.names, limit);
        std::printf("%-46s %8s %9s %16s\n", "shape", "bytes", "parsed", "reader");
        const char* slowest_shape = nullptr;
        double slowest_ms = 0;
        for (const Shape& shape : state.shapes) {
            if (!std::string_view(shape.name).contains(only)) continue;
            for (const std::size_t quarters : state.quarters) {
                const std::size_t size = limit * quarters / 4;
                const std::string text = document(shape, size);
                const bool fails_at_the_end = !shape.tail.empty() && shape.tail == shape.line(0);
                if (!kelp::parse_state_toml(text) && !fails_at_the_end) {
                    std::printf("%-46s %8zu  does not parse: the shape is wrong\n", shape.name, text.size());
                    continue;
                }
                std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
                const std::string parsed =
                    state.parsed(text) ? ms_text(median_ms([&] { (void)kelp::parse_state_toml(text); })) : "-";
                bool absent = false;
                const double reader = median_ms([&] { absent = !state.reads(file); });
                std::printf("%-46s %8zu %9s %16s%s\n", shape.name, text.size(), parsed.c_str(),
                            (absent ? "absent " + ms_text(reader) : ms_text(reader)).c_str(),
                            size == limit ? "  <- the limit" : "");
                // Absent or not, the reading is the start's to wait for.
                if (size == limit && reader > slowest_ms) {
                    slowest_shape = shape.name;
                    slowest_ms = reader;
                }
            }
            std::printf("\n");
        }
        if (slowest_shape != nullptr) {
            slowest.push_back(std::string(state.names) + " at its limit: " + slowest_shape + ", " +
                              ms_text(slowest_ms) + " ms");
        }
    }
    fs::remove(file);
    for (const std::string& line : slowest) std::printf("slowest reading of %s\n", line.c_str());
    std::printf("(the goal: well under 50 ms, also on a machine several times slower and busy)\n");
}
