// Random and mutated documents: the reader must never crash and must give
// either a Config or exactly one non-empty message.

#include "config/read_config.hpp"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace kelp {
namespace {

// A valid document to start from, with strings, numbers, booleans, arrays, inline tables and a
// nested table, so that a small edit lands near many different reading rules.
constexpr std::string_view seed_document = R"([app]
name = "Nest"
id = "org.example.Nest"
version = "1.0"

[terminal]
font_size = 13.5
cols = 100

[ssh]
server = "example.org:2222"
port = 22
on_exit = { login = {} }
credentials = "unsafe"
host_keys = ["SHA256:abc"]

[ssh.shell_toggle]
label = "Shell"
default = false

[kiosk]
keyboard = ["{esc} 1 2", "q w e"]

[text]
connect = "Log in"
)";

constexpr std::array<std::string_view, 10> tables{"app", "terminal", "local", "ssh", "login",
                                                   "menu", "kiosk", "text", "packaging", "ssh.shell_toggle"};
// Keys are drawn without regard to the table they end up in, so many documents hold a key in the
// wrong place. Port and zzz are unknown wherever they land.
constexpr std::array<std::string_view, 24> keys{
    "name",       "id",          "binary",      "version",  "program", "args",        "on_exit",  "port",
    "server",     "credentials", "keepalive_max", "font_size", "cols", "rows",        "keyboard", "open_on",
    "label",      "default",     "enabled",     "connect",  "license", "shell_toggle", "Port",    "zzz"};
// Covers each TOML kind plus edges such as 65536, one past the largest u16, and the largest signed
// 64-bit integer. Each entry is TOML source text, so strings carry their own quotes.
constexpr std::array<std::string_view, 24> values{
    "1",         "-1",          "65536",   "0",           "\"x\"",           "\"\"",       "[]",
    "{}",        "true",        "1.5",     "nan",         "-inf",            "1979-05-27", "07:32",
    "[\"a\", 1]", "[\"a\"]",     "{ close = [] }", "{ login = {}, close = {} }", "\"close\"", "\"restart\"",
    "{ a = 1 }", "9223372036854775807", "\"\\e\\x41\"", "1979-05-27T07:32:00Z"};

template <std::size_t N>
std::string_view pick(std::mt19937& random, const std::array<std::string_view, N>& items) {
    // Both bounds of the distribution are inclusive, hence N - 1.
    return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(random)];
}

std::string random_document(std::mt19937& random) {
    std::string document;
    const int table_count = std::uniform_int_distribution<int>(0, 5)(random);
    // Tables are drawn with replacement, so the same header, or the same key below it, can come up
    // twice and exercise the duplicate checks.
    for (int t = 0; t < table_count; ++t) {
        document += "[" + std::string(pick(random, tables)) + "]\n";
        const int key_count = std::uniform_int_distribution<int>(0, 4)(random);
        for (int k = 0; k < key_count; ++k) {
            document += std::string(pick(random, keys)) + " = " + std::string(pick(random, values)) + "\n";
        }
    }
    return document;
}

std::string mutate(std::mt19937& random, std::string document) {
    const int edits = std::uniform_int_distribution<int>(1, 4)(random);
    for (int e = 0; e < edits; ++e) {
        // An earlier erase can leave nothing, and size() - 1 would then wrap around to a huge
        // index. The single blank keeps the range valid.
        if (document.empty()) document = " ";
        std::uniform_int_distribution<std::size_t> at(0, document.size() - 1);
        switch (std::uniform_int_distribution<int>(0, 4)(random)) {
        // The count may run past the end; erase stops at the last character.
        case 0: document.erase(at(random), std::uniform_int_distribution<std::size_t>(1, 8)(random)); break;
        case 1: document.insert(at(random), 1, static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random))); break;
        case 2: document.insert(at(random), std::string(pick(random, values))); break;
        case 3: document[at(random)] = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random)); break;
        case 4: {
            // Repeat a line somewhere else: duplicate keys and tables.
            const std::size_t start = document.rfind('\n', at(random));
            // Takes the line after the newline found at or before the drawn position. For
            // "a=1\nb=2\n" and position 5, start is 3, from is 4, end is 7 and the copied line is
            // "b=2\n". If the position is the final newline, the line is empty and the insert
            // changes nothing. The copy may also land in the middle of another line.
            const std::size_t from = start == std::string::npos ? 0 : start + 1;
            const std::size_t end = document.find('\n', from);
            const std::string line = document.substr(from, end == std::string::npos ? std::string::npos : end - from + 1);
            document.insert(at(random), line);
            break;
        }
        }
    }
    return document;
}

// Success needs no further check. A failure must carry a message, and its described form must have
// text as well.
void expect_one_outcome(const std::string& document) {
    auto config = read_config(document);
    if (!config) {
        EXPECT_FALSE(config.error().message.empty()) << document;
        EXPECT_FALSE(config.error().describe().empty());
    }
}

TEST(ReadConfigFuzz, MutatedDocumentsGiveAConfigOrOneMessage) {
    // A fixed seed makes a failing run repeatable with the same standard library; the document is
    // printed with the failure.
    std::mt19937 random(20261217);
    for (int i = 0; i < 3000; ++i) expect_one_outcome(mutate(random, std::string(seed_document)));
}

TEST(ReadConfigFuzz, RandomDocumentsGiveAConfigOrOneMessage) {
    std::mt19937 random(42);
    int read = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string document = random_document(random);
        // Every second document starts with a complete [app], because name and id are required and
        // random picks seldom supply both. If the random part opens [app] again, the document is
        // still refused.
        if (i % 2 == 0) document = "[app]\nname = \"n\"\nid = \"i\"\n" + document;
        auto config = read_config(document);
        if (config) {
            ++read;
        } else {
            EXPECT_FALSE(config.error().message.empty()) << document;
        }
    }
    // The generator reaches both outcomes, or it tests nothing.
    EXPECT_GT(read, 0);
}

TEST(ReadConfigFuzz, RandomBytesGiveOneMessage) {
    std::mt19937 random(7);
    for (int i = 0; i < 2000; ++i) {
        // Length 0 is part of the range, so the empty document is tried too. The bytes cover all
        // 256 values, including NUL and invalid UTF-8.
        std::string bytes(std::uniform_int_distribution<std::size_t>(0, 64)(random), '\0');
        for (char& c : bytes) c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
        expect_one_outcome(bytes);
    }
}

} // namespace
} // namespace kelp
