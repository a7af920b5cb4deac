/*
 * Drives the whole application state through a test harness, from start-up through size fitting
 * and input to the menu and the banners. A test sets up a Config, runs frames with made-up input
 * or program output, and then looks at the state, at the sessions started and at what each
 * session's record received. Much of it takes effect only inside a frame, so the order of events
 * and frames is part of each test.
 */
#include "harness.hpp"

#include <gtest/gtest.h>

namespace kelp {
namespace {

using testing::Harness;
using testing::local_config;

// Cells of 8.4 x 17 points, as if measured.
void set_cells(Harness& h) {
    // Cells set here before the first frame are kept and not measured again, so the sizes expected
    // below, such as 119 x 35, do not depend on the font.
    h.app->cell_width = 8.4f;
    h.app->row_height = 17;
}

// Fills in only the events; tests add the pointer position and buttons themselves when they need
// them.
FrameInput typed(std::vector<InputEvent> events) {
    FrameInput input;
    input.events = std::move(events);
    return input;
}

// The secondary button going down (or up) at one point.
FrameInput secondary(bool down, Point at = {100, 100}) {
    FrameInput input;
    input.latest_pos = at;
    input.buttons.push_back({PointerButton::Secondary, down, at, {}});
    return input;
}

// No frame has run yet, so 120 x 35 is the size before any fitting to the window.
TEST(AppStateStart, LocalApplicationStartsItsProgramRunning) {
    Harness h(local_config("/bin/prog"));
    ASSERT_EQ(h.started.size(), 1u);
    EXPECT_EQ(h.started[0].program.program, "/bin/prog");
    EXPECT_EQ(h.started[0].program.term, "xterm-256color");
    EXPECT_EQ(h.started[0].program.cols, 120);
    EXPECT_EQ(h.started[0].program.rows, 35);
    EXPECT_TRUE(h.app->screen.is<Screen::Running>());
    EXPECT_TRUE(h.app->banners.empty());
}

TEST(AppStateStart, ConfiguredSizeAndNoTracking) {
    Config config = local_config();
    // Only the columns are set, so the rows must keep their default of 35.
    config.terminal.cols = 80;
    Harness h(config);
    EXPECT_EQ(h.app->term.cols, 80u);
    EXPECT_EQ(h.app->term.rows, 35u);
    EXPECT_FALSE(h.app->window.has_value());
}

// With neither a local nor an ssh table there is no program to start, and the login screen is what
// remains.
TEST(AppStateStart, NeitherTableStaysOnLogin) {
    Config config = local_config();
    config.local.reset();
    Harness h(config);
    EXPECT_TRUE(h.app->screen.is<Screen::Login>());
    EXPECT_TRUE(h.started.empty());
}

TEST(AppStateStart, MeasuresCellsFromTheTerminalFont) {
    Harness h(local_config());
    h.frame();
    // Noto Sans Mono: 600 units wide, 1362 units from ascent to descent, per
    // 1000-unit em; [terminal] font_size 14 is the em.
    EXPECT_NEAR(h.app->cell_width, 8.4, 0.05);
    // 14 x 1.362 is 19.068, and 14 x 0.6 gives the width of 8.4.
    EXPECT_NEAR(h.app->row_height, 19.07, 0.01);
}

TEST(AppStateFit, OneResizePerChangedSize) {
    Harness h(local_config());
    set_cells(h);
    h.frame();
    // A second frame with the same size must not send another resize.
    h.frame();
    auto& record = *h.started[0].record;
    ASSERT_EQ(record.resizes.size(), 1u);
    EXPECT_EQ(record.resizes[0], (std::pair<std::uint16_t, std::uint16_t>{119, 35}));
    EXPECT_EQ(h.app->term.cols, 119u);

    // 120 columns need 120 x 8.4 = 1008 points, so 1005 changes nothing and 1009 adds one column.
    ImGui::GetIO().DisplaySize = {1005, 600}; // still 119 columns
    h.frame();
    EXPECT_EQ(record.resizes.size(), 1u);
    ImGui::GetIO().DisplaySize = {1009, 600};
    h.frame();
    ASSERT_EQ(record.resizes.size(), 2u);
    EXPECT_EQ(record.resizes[1], (std::pair<std::uint16_t, std::uint16_t>{120, 35}));

    // Only 11 columns and 2 rows would fit here, so the minimum of 20 x 5 applies.
    ImGui::GetIO().DisplaySize = {100, 50};
    h.frame();
    EXPECT_EQ(record.resizes.back(), (std::pair<std::uint16_t, std::uint16_t>{20, 5}));
}

TEST(AppStateFit, WithoutSessionStillFits) {
    Config config = local_config();
    config.local->on_exit = LocalOnExit::Close;
    Harness h(config);
    set_cells(h);
    // The program ends before the first frame, and Close leaves no session behind; the terminal
    // must still take the window's size.
    h.started[0].sink.send(SessionEnd::NotFound{});
    h.frame();
    EXPECT_FALSE(h.app->session.has_value());
    EXPECT_EQ(h.app->term.cols, 119u);
}

TEST(AppStateInput, OneWritePerFrameKeysBeforeMouse) {
    Harness h(local_config());
    set_cells(h);
    h.frame();
    // Turns on button reports and their SGR form, as a program would.
    h.output("\x1b[?1000h\x1b[?1006h");
    FrameInput input = typed({{InputEvent::Text{"a"}}, {InputEvent::Text{"b"}},
                              {InputEvent::KeyPress{Key::Enter, true, false, {}}}});
    input.latest_pos = Point{5, 5};
    input.buttons.push_back({PointerButton::Primary, true, {5, 5}, {}});
    h.frame(std::move(input));
    const auto& writes = h.started[0].record->writes;
    // Three keyboard events and a click must end up in a single write, with the mouse report last.
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], "ab\r\x1b[<0;1;1M");
}

TEST(AppStateInput, DialogBlocksInputAndDropsTheHeldButton) {
    Harness h(local_config());
    set_cells(h);
    h.frame();
    h.output("\x1b[?1000h");
    FrameInput press;
    press.latest_pos = Point{5, 5};
    press.buttons.push_back({PointerButton::Primary, true, {5, 5}, {}});
    h.frame(std::move(press));
    EXPECT_TRUE(h.app->mouse.held);
    auto& writes = h.started[0].record->writes;
    // Drops the report of the press, so that anything found later comes from the frame with the
    // dialog.
    writes.clear();

    // Opened while the button is still held. The release then arrives behind the dialog: it is not
    // reported, and the mouse state goes back to its initial value so that no button stays stuck.
    h.app->dialog = Dialog{.kind = Dialog::Logout{}, .typed_pin = {}, .wrong_pin = false};
    FrameInput release = typed({{InputEvent::Text{"x"}}});
    release.latest_pos = Point{5, 5};
    release.buttons.push_back({PointerButton::Primary, false, {5, 5}, {}});
    h.frame(std::move(release));
    EXPECT_TRUE(writes.empty());
    EXPECT_EQ(h.app->mouse, MouseState{});
}

TEST(AppStateInput, HostKeyQuestionBlocksInput) {
    Harness h(local_config());
    set_cells(h);
    auto [sender, receiver] = oneshot_channel<bool>();
    // The question comes from the session through its sink, and the next frame both picks it up
    // and holds back the x typed in that frame.
    h.started[0].sink.send(HostKeyPrompt{"SHA256:x", std::move(sender)});
    h.frame(typed({{InputEvent::Text{"x"}}}));
    EXPECT_TRUE(h.app->host_key_prompt.has_value());
    EXPECT_TRUE(h.started[0].record->writes.empty());
}

TEST(AppStateMenu, OpensOnSecondaryClickBlocksInputAndClosesOnEscape) {
    Harness h(local_config());
    set_cells(h);
    h.frame();
    h.frame(secondary(true));
    EXPECT_EQ(h.app->menu.phase, MenuPhase::Open);
    ASSERT_NE(Harness::window("kelp_menu"), nullptr);

    h.frame(typed({{InputEvent::Text{"x"}}}));
    EXPECT_TRUE(h.started[0].record->writes.empty()) << "the open menu takes the input";
    EXPECT_EQ(h.app->menu.phase, MenuPhase::Open);

    // Escape closes the menu and is not passed on: the only write at the end is the y typed a
    // frame later.
    h.frame(typed({{InputEvent::KeyPress{Key::Escape, true, false, {}}}}));
    EXPECT_EQ(h.app->menu.phase, MenuPhase::Closed);
    h.frame(typed({{InputEvent::Text{"y"}}}));
    EXPECT_EQ(h.started[0].record->writes, std::vector<std::string>{"y"});
}

TEST(AppStateMenu, PressOutsideClosesAndRestartStartsAgain) {
    Harness h(local_config());
    set_cells(h);
    h.frame();
    h.frame(secondary(true));
    h.frame(); // the opening press does not close it
    EXPECT_EQ(h.app->menu.phase, MenuPhase::Open);
    // Far from the menu, so it closes without choosing an item and nothing is restarted.
    h.click({900, 500});
    EXPECT_EQ(h.app->menu.phase, MenuPhase::Closed);
    EXPECT_EQ(h.started.size(), 1u);

    h.frame(secondary(true));
    // Lets the button go, so that the click below starts with no button down.
    h.frame(secondary(false));
    h.output("hello");
    h.frame();
    // Proves the old terminal held text, without which the later check for a blank cell would mean
    // nothing.
    EXPECT_EQ(h.app->term.grid[0][0].ch, U'h');
    h.click({110, 108}); // on the menu's only button
    EXPECT_EQ(h.app->menu.phase, MenuPhase::Closed);
    ASSERT_EQ(h.started.size(), 2u);
    EXPECT_EQ(h.app->term.grid[0][0].ch, U' ') << "a fresh terminal";
    // The new program starts with the fitted width and not with the 120 columns used at the first
    // start.
    EXPECT_EQ(h.started[1].program.cols, 119);
}

// The items depend on three things: local or ssh, whether a setup exists, and the screen. Local
// always offers a restart; with ssh, every item except Exit needs a setup.
TEST(AppStateMenu, ItemsByApplicationAndScreen) {
    struct Case {
        bool local;
        bool setup;
        Screen screen;
        std::vector<MenuItem> items;
        const char* why;
    };
    const Case cases[] = {
        {true, false, Screen::Running{}, {MenuItem::Restart}, "local: restart only"},
        {true, true, Screen::Failed{"x"}, {MenuItem::Restart}, "local: restart on every screen"},
        {false, false, Screen::Login{}, {MenuItem::Exit}, "ssh login without a setup"},
        {false, true, Screen::Connecting{}, {MenuItem::Logout, MenuItem::Exit}, "ssh login with a setup"},
        {false, true, Screen::Running{}, {MenuItem::Reinitialize, MenuItem::Logout}, "ssh later screens"},
        {false, false, Screen::Reconnecting{}, {}, "ssh later screens without a setup: no menu"},
    };
    for (const auto& c : cases) {
        Config config = local_config();
        // Swaps the local table for an ssh one, since local_config always brings the former.
        if (!c.local) {
            config.local.reset();
            config.ssh = Ssh{};
        }
        Harness h(config);
        // Setup and screen are put in place directly, after construction, so that no login has to
        // be played through.
        if (c.setup) h.app->setup = kelp::Setup{};
        h.app->screen = c.screen;
        EXPECT_EQ(h.app->menu_items(), c.items) << c.why;
    }
}

TEST(AppStateBanners, ShownByScreenAndDismissed) {
    Config config = local_config();
    config.local.reset();
    config.app.binary = "kelpdrift";
    config.ssh = Ssh{};
    config.ssh->credentials = CredentialsMode::Unsafe;
    config.ssh->unsafe_warning = true;
    config.text.unsafe_credentials = "unsafe!";
    Harness h(config);
    // Only the first banner is meant for the login screen; the second, the unsafe one, waits for
    // the later screens.
    ASSERT_EQ(h.app->banners.size(), 2u);
    EXPECT_TRUE(h.app->banners[0].on_login);
    EXPECT_FALSE(h.app->banners[1].on_login);
    EXPECT_TRUE(h.app->unsafe_warning_shown);

    h.frame();
    h.frame(); // the strip fits its content one frame late
    // The pointer is used until the end of the test, which works because ImGui keeps a window
    // object after the window stops being shown.
    ImGuiWindow* strip = Harness::window("kelp_banners");
    ASSERT_NE(strip, nullptr);
    const float login_height = strip->Size.y;

    h.app->screen = Screen::Running{};
    h.frame();
    h.frame();
    EXPECT_GT(strip->Size.y, login_height) << "both banners on the later screens";

    // The first row's dismiss button sits at the strip's inner corner.
    h.click({strip->Pos.x + 8 + 5, strip->Pos.y + 4 + 5});
    // With the first row gone only the unsafe banner is left, and it is not marked for the login
    // screen.
    ASSERT_EQ(h.app->banners.size(), 1u);
    EXPECT_EQ(h.app->banners[0].text, "unsafe!");

    h.app->screen = Screen::Login{};
    h.frame();
    // A window that no code submits during a frame becomes inactive, which is how a strip left out
    // altogether shows up here.
    EXPECT_FALSE(strip->Active) << "no banner left for the login screen";
}

} // namespace
} // namespace kelp
