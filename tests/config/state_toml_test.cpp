// How deep a state file may nest before it is handed to the TOML parser, and
// that the readers of the state files take a file nested far deeper, or one
// larger than the largest state file, for an absent one.
#include "config/state_toml.hpp"
#include "config/temp_dir.hpp"
#include "config/window_size.hpp"
#include "support/deep_toml.hpp"
#include "session/credentials.hpp"
#include "ui/login/setup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

namespace kelp {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::deep_shapes;
using testing_support::deep_toml;

struct DepthRow {
    const char* proves;
    std::string text;
    std::size_t depth; // the least bound it stays within
};

void PrintTo(const DepthRow& row, std::ostream* out) { *out << row.proves; }

class Nesting : public testing::TestWithParam<DepthRow> {};

TEST_P(Nesting, CountsEveryLevelAndNothingElse) {
    const DepthRow& row = GetParam();
    EXPECT_TRUE(toml_nesting_within(row.text, row.depth));
    EXPECT_FALSE(toml_nesting_within(row.text, row.depth - 1));
    // The parser reads every row, so the count follows what it builds.
    EXPECT_TRUE(toml::parse(row.text)) << row.text;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Nesting,
    testing::Values(
        DepthRow{"a key", "a = 1\n", 1},
        DepthRow{"a dotted key", "a.b.c = 1\n", 3},
        DepthRow{"a table header and a dotted key below it", "[a.b]\nc.d = 1\n", 4},
        DepthRow{"a header of an array of tables", "[[a.b]]\nc = 1\n", 3},
        DepthRow{"a later header starts from the top again", "[a.b.c]\n[d]\ne = 1\n", 3},
        DepthRow{"arrays", "a = [[1], 2]\n", 3},
        DepthRow{"inline tables", "a = {b = {c = 1}}\n", 3},
        DepthRow{"a dotted key in an inline table", "a = {b.c.d = 1}\n", 4},
        DepthRow{"an inline table in an array", "a = [{b.c = 1}]\n", 4},
        DepthRow{"an empty inline table and one left after a comma", "a = [{}, {b = 1,}]\n", 3},
        DepthRow{"an inline table over several lines", "a = {\n  b.c = 1,\n  d = [2],\n}\n", 3},
        DepthRow{"dots in values: floats and times", "a = 1.5\nb = 1979-05-27T07:32:00.999Z\n", 1},
        DepthRow{"dots and brackets in strings", "a = \"x.y.z[\"\nb = 'u.v{'\n", 1},
        DepthRow{"an escaped quote does not end a basic string", "a = \"q\\\"[[[.\"\n", 1},
        DepthRow{"a backslash ends nothing in a literal string", "a = 'x\\'\nb.c = 1\n", 2},
        DepthRow{"a quoted key is one level", "\"a.b.c\" = 1\n'd.e' = 2\n", 1},
        DepthRow{"header lines inside a multi-line string", "a = \"\"\"\n[x.y.z]\n\"\"\"\nb = '''\n[[p.q.r]]'''\n", 1},
        DepthRow{"an escaped quote does not end a multi-line basic string",
                 "a = \"\"\"x\\\"\"\"[[[[.\"\"\"\nb.c = 1\n", 2},
        DepthRow{"a backslash ends nothing in a multi-line literal string", "a = '''x\\'''\nb.c.d = 1\n", 3},
        DepthRow{"quotes that end a multi-line string", "a = \"\"\"x\"\"\"\"\"\nb.c = 1\n", 2},
        DepthRow{"comments", "# a.b.c.d\na = [ # [[[\n  1,\n]\n", 2}));

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

TEST(DeepStateFiles, ReadAsAbsent) {
    TempDir dir;
    for (const std::string_view shape : deep_shapes) {
        write(dir.path() / "window.toml", deep_toml(shape, "width"));
        EXPECT_EQ(load_window_size(dir.path()), std::nullopt) << shape;
        write(dir.path() / "setup.toml", "username = \"ann\"\n" + deep_toml(shape, "server"));
        EXPECT_EQ(read_setup(dir.path() / "setup.toml"), std::nullopt) << shape;
        write(dir.path() / "credentials", "\"ann@srv:22\" = \"cHc=\"\n" + deep_toml(shape, "\"bob@srv:22\""));
        EXPECT_TRUE(FileCredentials::load(dir.path() / "credentials").entries().empty()) << shape;
        // Files this large count as absent by their size already; the bound
        // on nesting holds without it.
        EXPECT_EQ(parse_state_toml(deep_toml(shape, "k")), std::nullopt) << shape;
    }
}

TEST(DeepStateFiles, NestingWithinTheBoundStillReads) {
    TempDir dir;
    std::string extra = "extra";
    for (std::size_t i = 1; i < deepest_state_nesting; ++i) extra += ".a";
    write(dir.path() / "setup.toml", "server = \"srv\"\nusername = \"ann\"\n" + extra + " = 1\n");
    const auto setup = read_setup(dir.path() / "setup.toml");
    ASSERT_TRUE(setup.has_value()) << "an unknown key is ignored, however deep";
    EXPECT_EQ(setup->username, "ann");
    write(dir.path() / "window.toml", "width = 800\nheight = 600\n" + extra + " = [1]\n");
    EXPECT_EQ(load_window_size(dir.path()), std::nullopt) << "one level more";
}

// `text` with a comment line after it that makes it `size` bytes long.
std::string padded(const std::string& text, std::size_t size) {
    return text + "#" + std::string(size - text.size() - 2, 'x') + "\n";
}

// Each reader with a file that it reads: at the largest size it still reads,
// one byte more and it counts as absent, whatever the file holds. The
// credentials file grows with every login remembered; it is read only in
// the form of lines that the program writes, which reads fast at any size.
TEST(LargeStateFiles, OneByteOverTheLargestSizeReadsAsAbsent) {
    TempDir dir;
    const struct {
        const char* name;
        std::size_t largest;
        std::string text;
        std::function<bool()> reads;
    } files[] = {
        {"window.toml", 8192, "width = 800\nheight = 600\n",
         [&] { return load_window_size(dir.path()) == WindowSize{800, 600}; }},
        {"setup.toml", 8192, "server = \"srv\"\nusername = \"ann\"\n",
         [&] {
             const auto setup = read_setup(dir.path() / "setup.toml");
             return setup && setup->server == "srv" && setup->username == "ann";
         }},
        {"credentials", 65536, "\"ann@srv:22\" = \"cHc=\"\n",
         [&] { return FileCredentials::load(dir.path() / "credentials").entries().size() == 1; }},
    };
    for (const auto& file : files) {
        write(dir.path() / file.name, file.text);
        EXPECT_TRUE(file.reads()) << file.name << " as the program writes it";
        write(dir.path() / file.name, padded(file.text, file.largest));
        ASSERT_EQ(fs::file_size(dir.path() / file.name), file.largest);
        EXPECT_TRUE(file.reads()) << file.name << " of the largest size";
        write(dir.path() / file.name, padded(file.text, file.largest + 1));
        EXPECT_FALSE(file.reads()) << file.name << " one byte larger";
    }
}

} // namespace
} // namespace kelp
