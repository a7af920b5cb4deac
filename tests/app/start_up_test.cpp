// Start-up that never sticks: odd saved sizes and state files, a terminal
// too large for the display, no display at all, and kiosk mode on an X
// server without a window manager. The real executables, each on a private
// X server.
#include "config/temp_dir.hpp"
#include "process.hpp"
#include "support/deep_toml.hpp"
#include "ui/e2e/e2e_support.hpp"
#include "ui/e2e/screen_reading.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

namespace kelp {
namespace {

using namespace e2e;
namespace fs = std::filesystem;

constexpr int screen_width = 1280;
constexpr int screen_height = 800;

// The window of `title` once it shows, or empty when the program ended or
// no window came.
std::string wait_for_window(const Xvfb& x, Child& app, const std::string& title) {
    std::string found;
    eventually([&] {
        found = x.run("xdotool search --onlyvisible --name '^" + title + "$'");
        return !found.empty() || !app.running();
    });
    return found.substr(0, found.find('\n'));
}

struct SizeRow {
    const char* proves;
    const char* binary;
    const char* title;
    std::optional<std::string> window_toml; // none: no file; "fifo": a FIFO in its place
    int width;
    int height;
};

void PrintTo(const SizeRow& row, std::ostream* out) { *out << row.proves; }

class StartUpSize : public testing::TestWithParam<SizeRow> {};

TEST_P(StartUpSize, TheWindowOpensAtASizeTheDisplayShows) {
    const SizeRow& row = GetParam();
    Xvfb x(screen_width, screen_height);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    e2e::TempDir dir;
    const fs::path data = dir.path() / "config" / (std::string("org.example.") + row.title);
    fs::create_directories(data);
    if (row.window_toml == "fifo") {
        ASSERT_EQ(::mkfifo((data / "window.toml").c_str(), 0600), 0);
    } else if (row.window_toml) {
        std::ofstream(data / "window.toml") << *row.window_toml;
    }
    auto app = launch(row.binary, x.display(), dir.path());
    const std::string window = wait_for_window(x, *app, row.title);
    ASSERT_FALSE(window.empty()) << "no window; the program " << (app->running() ? "runs" : "ended") << "\n"
                                 << read_file(dir.path() / "stderr");
    const WindowPlace place = window_place(x, window);
    EXPECT_EQ(place.width, row.width);
    EXPECT_EQ(place.height, row.height);
    EXPECT_TRUE(app->running()) << read_file(dir.path() / "stderr");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StartUpSize,
    testing::Values(
        SizeRow{"a saved size beyond what SDL allows is shrunk to the display", KELPDRIFT_MINIMAL_APP, "Minimal",
                "width = 16385.0\nheight = 20000.0\n", screen_width, screen_height},
        SizeRow{"a saved size just too wide keeps its height", KELPDRIFT_MINIMAL_APP, "Minimal",
                "width = 1300.0\nheight = 600.0\n", screen_width, 600},
        SizeRow{"a FIFO in place of window.toml is not waited on", KELPDRIFT_MINIMAL_APP, "Minimal", "fifo", 1045,
                652},
        SizeRow{"2000 columns and 600 rows are shrunk to the display", KELPDRIFT_WIDE_APP, "Wide", std::nullopt,
                screen_width, screen_height},
        SizeRow{"a font size of nan gives the display, as a size too large does", KELPDRIFT_NAN_FONT_APP, "NanFont",
                std::nullopt, screen_width, screen_height}));

using StateFiles = std::vector<std::pair<const char*, std::string>>;

// The state application started with these files in its data directory, as
// though there were none: the window opens at the computed size with the
// login form, the program reports nothing and leaves the files as they were.
// `to_form`, when given, learns how long the login form took to show.
void expect_state_files_absent(const StateFiles& files, std::chrono::milliseconds* to_form = nullptr) {
    Xvfb x(screen_width, screen_height);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    e2e::TempDir dir;
    const fs::path data = dir.path() / "config" / "org.example.State";
    fs::create_directories(data);
    for (const auto& [name, text] : files) std::ofstream(data / name, std::ios::binary) << text;

    const auto launched = Clock::now();
    auto app = launch(KELPDRIFT_STATE_APP, x.display(), dir.path());
    const std::string window = wait_for_window(x, *app, "State");
    ASSERT_FALSE(window.empty()) << "no window; the program " << (app->running() ? "runs" : "ended") << "\n"
                                 << read_file(dir.path() / "stderr");
    const WindowPlace place = window_place(x, window);
    EXPECT_EQ(place.width, 1045) << "the computed size: window.toml counts as absent";
    EXPECT_EQ(place.height, 652);
    // Its server, username and password fields; with a remembered login
    // the program would connect instead.
    const Box whole{place.x, place.y, place.x + place.width, place.y + place.height};
    std::size_t fields = 0;
    eventually([&] {
        fields = std::ranges::count_if(boxes(x, x.screenshot(dir.path()), whole, colour(33, 51, 77)),
                                       [](const Box& b) { return std::abs(b.width() - 280) <= 4; });
        return fields >= 3 || !app->running();
    });
    if (to_form) *to_form = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - launched);
    EXPECT_GE(fields, 3u) << "no login form: setup.toml was read";
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(app->running()) << read_file(dir.path() / "stderr");
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(), 0);
    // Only the frame statistics asked for by the test.
    const std::string err = read_file(dir.path() / "stderr");
    EXPECT_TRUE(err.starts_with("frames: ") && err.find('\n') == err.size() - 1) << "reported: " << err;
    for (const auto& [name, text] : files) EXPECT_TRUE(read_file(data / name) == text) << name << " was changed";
}

class DeepStateFiles : public testing::TestWithParam<std::string_view> {};

// setup.toml, credentials and window.toml each nested two million levels
// deep.
TEST_P(DeepStateFiles, TheWindowOpensAndTheFilesCountAsAbsent) {
    const std::string_view shape = GetParam();
    expect_state_files_absent({
        {"window.toml", testing_support::deep_toml(shape, "width")},
        {"setup.toml", "username = \"ann\"\n" + testing_support::deep_toml(shape, "server")},
        {"credentials", testing_support::deep_toml(shape, "\"ann@srv:22\"")},
    });
}

INSTANTIATE_TEST_SUITE_P(Shapes, DeepStateFiles, testing::ValuesIn(testing_support::deep_shapes),
                         [](const testing::TestParamInfo<std::string_view>& info) {
                             std::string name(info.param);
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// 100,000 headers of arrays of tables whose depth climbs from 1 to 50 and
// starts again: the TOML parser's time grows with the square of their
// number, and these take it a minute.
std::string many_headers() {
    std::string text;
    std::string key;
    for (int i = 0; i < 100'000; ++i) {
        key = i % 50 == 0 ? "a" : key + ".a";
        text += "[[" + key + "]]\n";
    }
    return text;
}

// window.toml and setup.toml of those headers, after lines that would show
// if the files were read: a saved size, and a remembered login that the
// program would connect with at once (its password stored in an ordinary
// credentials file) instead of showing the login form. Parsing them before
// giving up on them would still hold the form back for a minute or two (the
// window itself shows before setup.toml is read); of a few starts, the
// quickest shows the form within seconds.
TEST(LargeStateFiles, TheWindowOpensAtOnceAndTheFilesCountAsAbsent) {
    constexpr auto at_once = std::chrono::milliseconds(5s) * BUILD_SLOWDOWN;
    const std::string headers = many_headers();
    const StateFiles files{
        {"window.toml", "width = 900.0\nheight = 500.0\n" + headers},
        {"setup.toml", "server = \"127.0.0.1:1\"\nusername = \"ann\"\n" + headers},
        {"credentials", "\"ann@127.0.0.1:1\" = \"Y0hjPQ==\"\n"},
    };
    std::vector<std::chrono::milliseconds> starts;
    while (starts.size() < 3 && std::ranges::none_of(starts, [&](auto took) { return took <= at_once; })) {
        expect_state_files_absent(files, &starts.emplace_back());
        if (HasFatalFailure()) return;
    }
    std::string took;
    for (const auto start : starts) took += " " + std::to_string(start.count()) + " ms";
    EXPECT_LE(std::ranges::min(starts), at_once) << "the login form was held back while the files were read:" << took;
}

TEST(StartUp, WithoutADisplayTheRunnerErrorEndsTheProgram) {
    testing_support::TempDir dir;
    const fs::path log = dir.path() / "stderr";
    // An empty value unsets the variable.
    testing_support::Child app(KELPDRIFT_MINIMAL_APP, {},
                               {{"DISPLAY", ""},
                                {"WAYLAND_DISPLAY", ""},
                                {"SDL_VIDEODRIVER", ""},
                                {"XDG_CONFIG_HOME", (dir.path() / "config").string()},
                                {"LSAN_OPTIONS", "detect_leaks=0"}},
                               log.string());
    const auto status = app.wait_for(PATIENCE);
    ASSERT_TRUE(status) << "still running without a display";
    EXPECT_EQ(*status, 1);
    // Libraries that SDL tries on the way may print lines of their own first.
    const std::string err = "\n" + read_file(log);
    EXPECT_NE(err.find("\nError: cant open the window: no display"), std::string::npos) << err;
    EXPECT_TRUE(err.ends_with("\n")) << err;
}

// The colours of the kiosk login form under the default dark style.
bool is_field(std::optional<Xvfb::Pixel> p) { return same(p, 33, 51, 77); }
bool is_window_background(std::optional<Xvfb::Pixel> p) { return same(p, 24, 24, 24); }
bool is_button(std::optional<Xvfb::Pixel> p) { return p && p->b > p->r + 40; }

TEST(StartUp, KioskWithoutAWindowManagerFillsTheDisplay) {
    Xvfb x(screen_width, screen_height);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    e2e::TempDir dir;
    auto app = launch(KELPDRIFT_MINIMAL_APP, x.display(), dir.path(), {}, {"--kiosk"});
    const std::string window = wait_for_window(x, *app, "Minimal");
    ASSERT_FALSE(window.empty()) << read_file(dir.path() / "stderr");
    const WindowPlace place = window_place(x, window);
    EXPECT_EQ(place.x, 0);
    EXPECT_EQ(place.y, 0);
    EXPECT_EQ(place.width, screen_width);
    EXPECT_EQ(place.height, screen_height);

    // Down the middle of the screen: the four fields of the form, the first
    // with the window's own background above it, none cut off at the bottom.
    std::string shot;
    std::vector<std::pair<int, int>> fields;
    const bool drawn = eventually([&] {
        shot = x.screenshot(dir.path());
        fields.clear();
        for (int y = 0; y < screen_height; ++y) {
            if (!is_field(x.pixel(shot, screen_width / 2, y))) continue;
            if (fields.empty() || fields.back().second != y - 1) fields.emplace_back(y, y);
            fields.back().second = y;
        }
        return fields.size() >= 4;
    });
    ASSERT_TRUE(drawn) << "the login form's fields are not on the screen";
    EXPECT_TRUE(is_window_background(x.pixel(shot, screen_width / 2, fields.front().first - 1)))
        << "the first field is cut off at the top";
    EXPECT_LT(fields.back().second, screen_height - 1);
    // The status bar's Keyboard button, in the display's bottom right corner.
    bool keyboard_button = false;
    for (int y = screen_height - 40; y < screen_height - 5; ++y) {
        for (int x_at = screen_width - 60; x_at < screen_width - 5; ++x_at) {
            keyboard_button = keyboard_button || is_button(x.pixel(shot, x_at, y));
        }
    }
    EXPECT_TRUE(keyboard_button) << "no Keyboard button in the bottom right corner";
    EXPECT_TRUE(app->running());
}

} // namespace
} // namespace kelp
