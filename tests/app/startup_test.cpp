/*
 * Checks how the application gets from its arguments and configuration to a window: the parsed
 * command line, the initial size, and the options handed to the window, icon included. The helpers
 * nest and take supply a small configuration and fixed baked-in data, so a test states just what
 * it changes. Size cases are table rows run through one parameterised test, each with its own
 * temporary directory standing for the data directory. The icon tests read the repository's real
 * PNG through KELPDRIFT_SOURCE_DIR, so they need the source tree at run time.
 */
#include "app/startup.hpp"

#include "app/png_icon.hpp"
#include "config/temp_dir.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace kelp {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

Config nest() {
    Config config;
    config.app.name = "Nest";
    config.app.id = "org.example.Nest";
    return config;
}

// The icon is left empty on purpose: the --write-icon test needs a build with nothing baked in.
// The version and meta texts reappear literally in the expected output below, so change them
// together.
const BakedData baked{.config = "[app]\n", .meta = "NAME=Nest\n", .icon = {}, .version = "0.1.7",
                      .usage = usage_text};

CommandLine take(std::vector<std::string_view> args, const Config& config = nest()) {
    return take_arguments(args, config, baked);
}

TEST(TakeArguments, NoArgumentsOpenTheWindow) {
    const CommandLine command = take({});
    EXPECT_TRUE(command.open_window);
    EXPECT_FALSE(command.kiosk);
}

TEST(TakeArguments, KioskComesFromTheOptionOrTheConfiguration) {
    // Giving the option twice is accepted and means the same as giving it once.
    EXPECT_TRUE(take({"--kiosk", "--kiosk"}).kiosk);
    EXPECT_TRUE(take({"--kiosk"}).open_window);
    Config config = nest();
    config.kiosk.enabled = true;
    EXPECT_TRUE(take({}, config).kiosk);
}

TEST(TakeArguments, VersionLeavesOutAnAbsentApplicationVersion) {
    // With no version set, the name is followed directly by the parenthesis. An empty but present
    // version still brings its separating space, hence the two blanks in the second expectation.
    EXPECT_EQ(take({"--version"}).out, "Nest (kelpdrift 0.1.7)\n");
    Config config = nest();
    config.app.version = "";
    EXPECT_EQ(take({"--version"}, config).out, "Nest  (kelpdrift 0.1.7)\n") << "an empty version is still set";
}

TEST(TakeArguments, APrintingOptionEndsWithoutAWindow) {
    // --meta settles the outcome: the unknown --bogus after it is not reported, and the --kiosk
    // before it does not bring the window back.
    const CommandLine command = take({"--kiosk", "--meta", "--bogus"});
    EXPECT_FALSE(command.open_window);
    EXPECT_EQ(command.status, 0);
    EXPECT_EQ(command.out, "NAME=Nest\n");
}

TEST(TakeArguments, WriteIconWithoutABakedIcon) {
    TempDir temp;
    const std::string file = (temp.path() / "icon.png").string();
    const CommandLine command = take({"--write-icon", file});
    EXPECT_EQ(command.status, 1);
    EXPECT_EQ(command.err, "no icon baked in (or no FILE given)\n");
    EXPECT_FALSE(fs::exists(file));
}

struct SizeRow {
    const char* proves;
    // Without a value no window.toml is written at all, which is a different case from a file that
    // fails to parse.
    std::optional<std::string> window_toml;
    std::optional<std::uint16_t> cols;
    std::optional<std::uint16_t> rows;
    bool kiosk;
    WindowSize size;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's description instead of
// its raw bytes when a case fails.
void PrintTo(const SizeRow& row, std::ostream* out) { *out << row.proves; }

class InitialWindowSize : public testing::TestWithParam<SizeRow> {};

// 120 columns and 35 rows at font size 14: 120 * 14 * 0.61 + 20 = 1044.8 wide and 35 * 14 * 1.29 +
// 20 = 652.1 high.
constexpr WindowSize computed_default{120 * 14.0f * 0.61f + 20, 35 * 14.0f * 1.29f + 20};

TEST_P(InitialWindowSize, ComesFromTheSavedOrTheComputedSize) {
    const SizeRow& row = GetParam();
    TempDir temp;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the size is read back.
    if (row.window_toml) std::ofstream(temp.path() / "window.toml") << *row.window_toml;
    Config config = nest();
    config.terminal.cols = row.cols;
    config.terminal.rows = row.rows;
    EXPECT_EQ(initial_window_size(config, row.kiosk, temp.path()), row.size);
}

// One unusable dimension discards the whole saved pair: width 0.5 with height 600 gives the
// computed default, not a mix. Setting either cols or rows replaces just that factor, so 80
// columns give 80 * 14 * 0.61 + 20 = 703.2 wide.
INSTANTIATE_TEST_SUITE_P(
    Rows, InitialWindowSize,
    testing::Values(
        SizeRow{"no file: the computed default", std::nullopt, {}, {}, false, computed_default},
        SizeRow{"a usable saved size", "width = 800.0\nheight = 600.0\n", {}, {}, false, {800, 600}},
        SizeRow{"kiosk mode does not read it", "width = 800.0\nheight = 600.0\n", {}, {}, true, computed_default},
        SizeRow{"cols set: not read, rows at 35", "width = 800.0\nheight = 600.0\n", 80, {}, false,
                {80 * 14.0f * 0.61f + 20, 35 * 14.0f * 1.29f + 20}},
        SizeRow{"rows set: cols at 120", std::nullopt, {}, 24, false,
                {120 * 14.0f * 0.61f + 20, 24 * 14.0f * 1.29f + 20}},
        SizeRow{"a width below 1", "width = 0.5\nheight = 600.0\n", {}, {}, false, computed_default},
        SizeRow{"exactly 1 is usable", "width = 1.0\nheight = 1\n", {}, {}, false, {1, 1}},
        SizeRow{"an infinite width", "width = inf\nheight = 600.0\n", {}, {}, false, computed_default},
        SizeRow{"a height that is not a number", "width = 800.0\nheight = nan\n", {}, {}, false, computed_default},
        SizeRow{"a file that does not read", "width = [\n", {}, {}, false, computed_default}));

TEST(InitialWindowSize, TheDefaultsGiveTheKnownSize) {
    const WindowSize size = initial_window_size(nest(), false, std::nullopt);
    EXPECT_EQ(size, (WindowSize{1044.8f, 652.1f}));
    // The text has the same two keys that the rows above put into window.toml.
    EXPECT_EQ(window_size_text(size), "width = 1044.8\nheight = 652.1\n");
}

TEST(WindowOptions, FollowTheConfiguration) {
    const std::string png = read_file(std::string(KELPDRIFT_SOURCE_DIR) + "/assets/icon.png");
    // The span only borrows from png, so the string has to outlive every use of bytes.
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    Config config = nest();
    const WindowOptions options = window_options(config, false, {800, 600}, bytes);
    EXPECT_EQ(options.title, "Nest");
    EXPECT_EQ(options.app_id, "org.example.Nest");
    EXPECT_EQ(options.width, 800);
    EXPECT_EQ(options.height, 600);
    EXPECT_EQ(options.min_width, 300);
    EXPECT_EQ(options.min_height, 200);
    EXPECT_FALSE(options.fullscreen);
    ASSERT_TRUE(options.icon);
    EXPECT_EQ(options.icon->width, 64u);
    EXPECT_EQ(options.icon->height, 64u);
    EXPECT_EQ(options.icon->rgba.size(), 64u * 64u * 4u);

    // Fullscreen needs both kiosk mode and kiosk.fullscreen, which is on by default; the next two
    // checks switch off one condition each.
    EXPECT_TRUE(window_options(config, true, {800, 600}, {}).fullscreen);
    config.kiosk.fullscreen = false;
    EXPECT_FALSE(window_options(config, true, {800, 600}, {}).fullscreen) << "kiosk without fullscreen";
    config.kiosk.fullscreen = true;
    EXPECT_FALSE(window_options(config, false, {800, 600}, {}).fullscreen) << "fullscreen only in kiosk mode";
}

TEST(DecodePngIcon, GivesNothingForWhatDoesNotDecode) {
    EXPECT_FALSE(decode_png_icon({}));
    // Starts like a PNG but is shorter than the eight-byte signature.
    const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    EXPECT_FALSE(decode_png_icon(junk));
    std::string png = read_file(std::string(KELPDRIFT_SOURCE_DIR) + "/assets/icon.png");
    // Half of a real file keeps a valid start, so here the decoder has to notice the missing rest.
    png.resize(png.size() / 2);
    EXPECT_FALSE(decode_png_icon(std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size())));
}

} // namespace
} // namespace kelp
