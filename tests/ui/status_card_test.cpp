/*
 * Checks the card that shows a connection's state, along with the other auto-sized windows, at
 * three depths. Some tests set the app's state by hand, call build_status_card and compare the
 * data it returns, without drawing. Others draw frames through the Harness and read what came out:
 * window sizes, vertices, and the repaints and discards asked for. The rest carry out an action,
 * directly or by a click at the point status_button works out, and look at the screen, dialog or
 * connection that follows. A click needs frames drawn before it, since its position is taken from
 * the window's last layout.
 */
#include "ssh_screens.hpp"

#include "ui/status_card.hpp"

#include <gtest/gtest.h>

namespace kelp {
namespace {

using namespace std::chrono_literals;
using testing::Harness;
using testing::give_session;
using testing::saved_setup;
using testing::ssh_config;

// The file, line and two fingerprints reappear in the expected texts below, so a change here has
// to be made there too. No test here goes as far as accepting the key.
KeyChange a_change() {
    return KeyChange{.file = "/kh/known_hosts", .line = 3, .old = "SHA256:old", .new_ = "SHA256:new",
                     .new_key = "ssh-ed25519 AAAA"};
}

// Keeps the order of the entries, so comparing the result checks the order of the buttons as well
// as which ones there are.
std::vector<StatusAction> actions(const StatusCard& card) {
    std::vector<StatusAction> out;
    for (const auto& e : card.entries) out.push_back(e.action);
    return out;
}

TEST(StatusCard, SecondsLeftRoundUp) {
    const MonoTime now{std::chrono::seconds(100)};
    EXPECT_EQ(seconds_left(now + 4200ms, now), 5u);
    // Rounding up keeps a 1 on show until the deadline itself: 50 ms left is still one second, and
    // 0 appears only once nothing is left.
    EXPECT_EQ(seconds_left(now + 50ms, now), 1u);
    EXPECT_EQ(seconds_left(now + 3s, now), 3u);
    EXPECT_EQ(seconds_left(now, now), 0u);
    // A deadline two seconds past gives 0, neither a negative nor a wrapped number.
    EXPECT_EQ(seconds_left(now - 2s, now), 0u);
}

TEST(StatusCard, ContentAndButtonsByScreen) {
    using A = StatusAction;
    // The four flags are the state to set up: a remembered login, a session held by the app, and
    // the two button options of the configuration. What follows is the card expected from it,
    // where an empty `third` means that the card has no third text.
    struct Case {
        Screen screen;
        bool setup;
        bool session;
        bool retry_button;
        bool logout_button;
        std::string title;
        std::string body;
        std::optional<std::string> third;
        bool busy;
        std::vector<StatusAction> actions;
        const char* why;
    };
    // Handed to build_status_card as the current time, so the countdowns below come out exact
    // whatever the real clock says.
    const MonoTime now{std::chrono::seconds(1000)};
    // The last value is from_login. The variants below are copies with one field changed, so a
    // differing row in the table points at that field.
    Screen::KeyChanged from_login{"SHA256:new", a_change(), std::nullopt, std::nullopt, true};
    Screen::KeyChanged saved = from_login;
    saved.from_login = false;
    // Without a KeyChange there is no new key to take over: the card uses the mismatch text and
    // offers no AcceptKey.
    Screen::KeyChanged mismatch{"SHA256:pinned", std::nullopt, std::nullopt, std::nullopt, false};
    Screen::KeyChanged counting = saved;
    // 2500 ms ahead rounds up, which gives "Accepting the new key in 3s".
    counting.accept_at = now + 2500ms;
    // Copied from `counting`, so accept_at is still set: the row shows that the error wins over a
    // countdown that would otherwise be there.
    Screen::KeyChanged failed_accept = counting;
    failed_accept.error = "Permission denied";
    // What key_changed_body, as set below, becomes with a_change() and the server "srv" filled in.
    const std::string body = "srv@/kh/known_hosts:3 SHA256:old>SHA256:new";
    // Neighbouring rows mostly differ in one input, so that a failure names its cause. The two
    // Lost rows differ in both deadline and session: 4200 ms ahead without a session shows 5s and
    // a retry, while a second past with a session shows 0s, the spinner and no retry.
    const Case cases[] = {
        {Screen::Reconnecting{}, true, true, true, true, "Connecting to srv...", "", std::nullopt, true,
         {A::ConfirmLogout}, "reconnecting: the connecting text and Logout"},
        {Screen::Reconnecting{}, false, true, true, true, "Connecting to srv...", "", std::nullopt, true, {},
         "no Logout without a remembered login"},
        {Screen::Interrupted{now + 2s}, true, false, true, true, "Connection Interrupted...", "body {secs}",
         std::nullopt, true, {A::RetryNow, A::ConfirmLogout}, "interrupted body is not filled"},
        {Screen::Interrupted{now + 2s}, true, false, false, true, "Connection Interrupted...", "body {secs}",
         std::nullopt, true, {A::ConfirmLogout}, "retry_button off leaves Logout"},
        {Screen::Interrupted{now + 2s}, false, false, false, true, "Connection Interrupted...", "body {secs}",
         std::nullopt, true, {}, "and nothing without a remembered login"},
        {Screen::Lost{now + 4200ms}, true, false, true, true, "Connection Lost...", "Reinitializing in 5s",
         std::nullopt, false, {A::RetryNow, A::ConfirmLogout}, "countdown rounds up"},
        {Screen::Lost{now - 1s}, true, true, true, true, "Connection Lost...", "Reinitializing in 0s", std::nullopt,
         true, {A::ConfirmLogout}, "attempt running: spinner, no retry"},
        {from_login, true, false, true, true, "WARNING: THE SERVER'S IDENTITY HAS CHANGED", body, std::nullopt,
         false, {A::AcceptKey, A::RetryNow, A::BackToLogin}, "met from the form: Cancel"},
        {saved, true, false, true, true, "WARNING: THE SERVER'S IDENTITY HAS CHANGED", body, std::nullopt, false,
         {A::AcceptKey, A::RetryNow, A::ConfirmLogout}, "met by a reconnection: Logout"},
        {saved, true, false, true, false, "WARNING: THE SERVER'S IDENTITY HAS CHANGED", body, std::nullopt, false,
         {A::AcceptKey, A::RetryNow}, "logout_button off"},
        {mismatch, true, false, true, true, "WARNING: THE SERVER'S IDENTITY HAS CHANGED", "srv !SHA256:pinned",
         std::nullopt, false, {A::RetryNow, A::ConfirmLogout}, "a pinned mismatch is never accepted"},
        {counting, true, false, true, true, "WARNING: THE SERVER'S IDENTITY HAS CHANGED", body,
         "Accepting the new key in 3s", false, {A::AcceptKey, A::RetryNow, A::ConfirmLogout},
         "automatic acceptance counts down"},
        {failed_accept, true, false, true, true, "WARNING: THE SERVER'S IDENTITY HAS CHANGED", body,
         "Permission denied", false, {A::AcceptKey, A::RetryNow, A::ConfirmLogout},
         "a failed acceptance replaces the countdown"},
        {Screen::Failed{"gone"}, false, false, true, true, "", "gone", std::nullopt, false,
         {A::RestartLocal, A::Exit}, "failed: no title, always Retry and Exit"},
    };
    Config config = ssh_config();
    // Short templates make each filled placeholder visible in the result. The {secs} in this one
    // is expected to come out unchanged.
    config.text.interrupted_body = "body {secs}";
    config.text.key_changed_body = "{server}@{file}:{line} {old}>{new}";
    config.text.key_mismatch_body = "{server} !{new}";
    Harness h(config);
    for (const auto& c : cases) {
        h.app->config.ssh->retry_button = c.retry_button;
        h.app->config.ssh->logout_button = c.logout_button;
        // One Harness serves all the rows, so the login and session of the row before must go
        // first; otherwise a row that wants neither would inherit them.
        h.app->setup.reset();
        h.app->session.reset();
        if (c.setup) h.app->setup = saved_setup();
        if (c.session) give_session(*h.app);
        h.app->screen = c.screen;
        // No frame is drawn between setting the screen and building the card, so nothing else gets
        // to move the screen on.
        const StatusCard card = build_status_card(*h.app, now);
        EXPECT_EQ(card.title, c.title) << c.why;
        EXPECT_EQ(card.body, c.body) << c.why;
        EXPECT_EQ(card.third, c.third) << c.why;
        EXPECT_EQ(card.busy, c.busy) << c.why;
        EXPECT_EQ(actions(card), c.actions) << c.why;
    }
}

TEST(StatusCard, ChangedKeyNamesTheFormsServerWhenMetFromTheForm) {
    Config config = ssh_config();
    config.text.key_changed_body = "{server}";
    config.text.key_mismatch_body = "{server}";
    Harness h(config);
    h.app->setup = saved_setup();
    h.app->setup->server = "  saved.example  ";
    // With no server in the configuration, the name can only come from the saved setup. The card
    // shows it without its surrounding spaces. from_login is false here, so it is not what selects
    // that name.
    h.app->config.ssh->server.reset();
    h.app->screen = Screen::KeyChanged{"SHA256:n", a_change(), std::nullopt, std::nullopt, false};
    // The time may be anything, as this screen has no deadline to count down to.
    EXPECT_EQ(build_status_card(*h.app, {}).body, "saved.example");
}

TEST(StatusCard, NoButtonNoCardWhenNotAnSshApplication) {
    Harness h(testing::local_config());
    // This screen has a change that could be accepted, and under an SSH configuration it gets
    // AcceptKey and RetryNow in the table above. Here the configuration alone keeps the buttons
    // away.
    h.app->screen = Screen::KeyChanged{"SHA256:n", a_change(), std::nullopt, std::nullopt, false};
    EXPECT_EQ(actions(build_status_card(*h.app, {})), std::vector<StatusAction>{})
        << "no accept without [ssh], no retry, no logout";
}

TEST(StatusCard, IsAtMostItsWidthAndFourFifthsOfTheArea) {
    struct Case {
        Screen screen;
        float display_width;
        float width;
        const char* why;
    };
    // The 48 is the card's 24-point margin on both sides. In an area of 1000 points four fifths
    // are 800, so the limits of 460 and 720 decide; in one of 400 they are 320, which is below 460
    // and decides instead.
    const Case cases[] = {
        {Screen::Failed{"x"}, 1000, 460 + 48, "460 points of content"},
        {Screen::KeyChanged{"n", a_change(), std::nullopt, std::nullopt, false}, 1000, 720 + 48, "720 for a key"},
        {Screen::Failed{"x"}, 400, 320 + 48, "80 percent of a narrow area"},
    };
    for (const auto& c : cases) {
        Harness h(ssh_config(), false, {c.display_width, 600});
        h.app->screen = c.screen;
        h.frame();
        // A second frame, because the one that first shows an auto-sized window lays it out before
        // its fitting size is known.
        h.frame();
        ImGuiWindow* card = Harness::window("kelp_status");
        ASSERT_NE(card, nullptr) << c.why;
        EXPECT_FLOAT_EQ(card->Size.x, c.width) << c.why;
    }
}

// Frames until one asks for no further frame, at most ten.
int frames_until_settled(Harness& h) {
    for (int frames = 1; frames <= 10; ++frames) {
        // The count of repaints only grows over the frames, so a frame asked for another exactly
        // when the count differs after it. A result of 1 means that the window had already
        // settled.
        const int asked = h.frame_context.repaints;
        h.frame();
        if (h.frame_context.repaints == asked) return frames;
    }
    // One more than the limit, so a window that never settles cannot pass for one that settled in
    // the tenth frame.
    return 11;
}

TEST(AutoSizedWindows, NewContentAsksForTheFramesThatFitIt) {
    struct Case {
        const char* window;
        std::function<void(AppState&)> before;
        std::function<void(AppState&)> after;
        const char* why;
    };
    // The deadline of MonoTime::max() never comes, so the interrupted screen stays until `after`
    // replaces it.
    const Case cases[] = {
        {"kelp_status", [](AppState& app) { app.screen = Screen::Interrupted{MonoTime::max()}; },
         [](AppState& app) {
             app.screen = Screen::KeyChanged{"SHA256:n", a_change(), std::nullopt, std::nullopt, false};
         },
         "the interrupted card becomes the taller changed-key card"},
        {"kelp_banners",
         [](AppState& app) {
             // The second flag tells whether a banner also shows on the login form. Going back to
             // the login therefore takes one of the two away and the strip has to shrink.
             app.banners = {{"shown everywhere", true}, {"not on the login form", false}};
             app.screen = Screen::Reconnecting{};
         },
         [](AppState& app) { app.back_to_login(std::nullopt); }, "the strip loses a banner on the login form"},
    };
    for (const auto& c : cases) {
        Harness h(ssh_config());
        h.app->setup = saved_setup();
        c.before(*h.app);
        for (int i = 0; i < 3; ++i) h.frame();
        c.after(*h.app);
        frames_until_settled(h);
        ImGuiWindow* window = Harness::window(c.window);
        ASSERT_NE(window, nullptr) << c.why;
        // The size at the moment the frames stop being asked for. If the window still changed in
        // the three frames after it, the asking would have stopped too early, and a user would be
        // left looking at a window that does not fit until something else caused a frame.
        const ImVec2 settled = window->Size;
        for (int i = 0; i < 3; ++i) h.frame();
        EXPECT_EQ(window->Size.x, settled.x) << c.why;
        EXPECT_EQ(window->Size.y, settled.y) << c.why;
        EXPECT_EQ(frames_until_settled(h), 1) << "a window that fits asks for nothing: " << c.why;
    }
}

// The frame in which an auto-sized window first shows lays it out unseen: it
// asks for its drawing to be thrown away and drawn again, naming the window,
// and for a frame after it where that is not granted. Once the window fits,
// nothing more is asked.
TEST(AutoSizedWindows, TheFrameThatFirstShowsOneAsksToBeDrawnAgain) {
    struct Case {
        const char* window;
        std::function<void(AppState&)> show;
    };
    const Case cases[] = {
        {"kelp_banners", [](AppState& app) { app.banners = {{"a banner", true}}; }},
        {"kelp_status", [](AppState& app) { app.screen = Screen::Interrupted{MonoTime::max()}; }},
        {"kelp_dialog",
         [](AppState& app) { app.dialog = Dialog{.kind = Dialog::Logout{}, .typed_pin = {}, .wrong_pin = false}; }},
        {"kelp_menu",
         [](AppState& app) {
             app.menu = {.position = {100, 100}, .pivot = MenuPivot::TopLeft, .phase = MenuPhase::Open};
         }},
    };
    for (const auto& c : cases) {
        Harness h(ssh_config());
        h.app->setup = saved_setup();
        for (int i = 0; i < 3; ++i) h.frame();
        // The discards pile up over the frames. Starting from none lets the checks below compare
        // the whole list with a single entry.
        ASSERT_TRUE(h.frame_context.discards.empty()) << c.window;
        c.show(*h.app);
        const int asked = h.frame_context.repaints;
        h.frame();
        const std::vector<std::string> expected{std::string(c.window) + " fits its content"};
        EXPECT_EQ(h.frame_context.discards, expected);
        EXPECT_GT(h.frame_context.repaints, asked) << c.window;
        // Three more frames must add no entry: a window that asked again each time would have its
        // drawing thrown away without end.
        for (int i = 0; i < 3; ++i) h.frame();
        EXPECT_EQ(h.frame_context.discards, expected) << c.window;
    }
}

// How many times a window drew the character with the font's own glyph: the
// glyph's corner in the font atlas is the font's and the character's alone.
int glyphs_drawn(const ImGuiWindow& window, const ImFont& font, ImWchar c) {
    // Without the fallback, a character the font lacks gives null and counts as 0, rather than as
    // the glyph drawn in its place.
    const ImFontGlyph* glyph = font.FindGlyphNoFallback(c);
    if (glyph == nullptr) return 0;
    int drawn = 0;
    for (const ImDrawVert& v : window.DrawList->VtxBuffer) {
        // A glyph is drawn as a rectangle of four vertices, and only one of them has the corner
        // (U0, V0), so each drawn character counts once. The coordinates are copied from the
        // glyph, which is why comparing floats for equality works.
        if (v.uv.x == glyph->U0 && v.uv.y == glyph->V0) ++drawn;
    }
    return drawn;
}

TEST(Fingerprints, FourteenPointMonospaceWhateverTheTerminalSize) {
    // A fingerprint as long as a real one, which the terminal's 20 points
    // would wrap in either column; its characters are of every width in a
    // proportional font.
    const std::string base64 = std::string(15, 'W') + std::string(14, 'i') + std::string(14, 'x');
    // The 15 + 14 + 14 = 43 characters are the length of a 32-byte SHA-256 digest in base64
    // without padding.
    const std::string fingerprint = "SHA256:" + base64;
    struct Drawn {
        std::pair<float, float> size;
        int mono_glyphs = 0; // the fingerprint's own characters, in the 14-point monospace font
    };
    // Builds a new app for each font size and window, and returns plain numbers, since the windows
    // and fonts go with the Harness when the lambda ends.
    const auto drawn_at = [&](float font_size, const char* window) {
        Config config = ssh_config();
        config.terminal.font_size = font_size;
        Harness h(config);
        auto [sender, receiver] = oneshot_channel<bool>();
        // Compared as a string_view, because == on two char pointers would compare addresses.
        if (std::string_view(window) == "kelp_host_key") {
            h.app->screen = Screen::Reconnecting{};
            h.app->host_key_prompt.emplace(HostKeyPrompt{fingerprint, std::move(sender)});
        } else {
            KeyChange change = a_change();
            // Both fingerprints are the long one, so the card has to fit it twice.
            change.old = change.new_ = fingerprint;
            h.app->screen = Screen::KeyChanged{fingerprint, change, std::nullopt, std::nullopt, false};
        }
        for (int i = 0; i < 3; ++i) h.frame();
        const ImGuiWindow& shown = *Harness::window(window);
        // Fourteen points of the terminal's monospace font.
        const ImFont& mono = *h.app->fonts.mono;
        // The ratio is taken from the terminal's loaded font, not from a fixed 14: with the
        // terminal at 20 points, the monospace font must be 0.7 times its size.
        EXPECT_FLOAT_EQ(mono.FontSize, h.app->fonts.terminal->FontSize * 14 / font_size);
        // Dividing by how often each letter occurs in one fingerprint, and taking the smallest,
        // gives the number of complete copies. Two copies draw 30 W, 28 i and 28 x, which makes 2;
        // a copy with a single W in another font has 14 / 15 = 0.
        return Drawn{{shown.Size.x, shown.Size.y},
                     std::min({glyphs_drawn(shown, mono, 'W') / 15, glyphs_drawn(shown, mono, 'i') / 14,
                               glyphs_drawn(shown, mono, 'x') / 14})};
    };
    for (const char* window : {"kelp_host_key", "kelp_status"}) {
        const Drawn at_20 = drawn_at(20, window);
        const Drawn at_14 = drawn_at(14, window);
        EXPECT_EQ(at_20.size, at_14.size) << window;
        // The status card shows the old and the new fingerprint.
        EXPECT_GE(at_20.mono_glyphs, 1) << window << ": not in the monospace font beside a 20-point terminal";
        EXPECT_GE(at_14.mono_glyphs, 1) << window << ": not in the monospace font beside a 14-point terminal";
    }
}

TEST(StatusCardActions, RetryNowOnLostMovesTheDeadlineToNow) {
    Harness h(ssh_config());
    h.app->setup = saved_setup();
    h.app->screen = Screen::Lost{h.frame_context.clock + 5s};
    h.frame();
    // On this screen the action connects nothing itself. It only makes the deadline due, and the
    // next frame acts on it, hence the empty started_ssh below.
    h.app->carry_out(StatusAction::RetryNow);
    const auto* lost = h.app->screen.get_if<Screen::Lost>();
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->reinit_at, h.frame_context.clock);
    EXPECT_TRUE(h.started_ssh.empty());
    // Given only now, so that the connection counted below can come from no earlier frame.
    h.app->session_password = Secret("pw");
    h.frame();
    EXPECT_EQ(h.started_ssh.size(), 1u) << "the next frame connects with the saved login";
    EXPECT_TRUE(h.app->screen.is<Screen::Lost>()) << "the screen stays while the attempt runs";
}

TEST(StatusCardActions, RetryNowOnAChangedKeyConnectsWithoutAccepting) {
    Harness h(ssh_config());
    h.app->setup = saved_setup();
    h.app->session_password = Secret("pw");
    h.app->screen = Screen::KeyChanged{"SHA256:n", a_change(), std::nullopt, std::nullopt, false};
    // Unlike on the lost screen, the connection starts within this call and no frame is needed, so
    // the password has to be there beforehand.
    h.app->carry_out(StatusAction::RetryNow);
    EXPECT_EQ(h.started_ssh.size(), 1u);
    EXPECT_TRUE(h.app->screen.is<Screen::Reconnecting>());
}

TEST(StatusCardActions, ClickOnLogoutOpensTheLogoutDialog) {
    Harness h(ssh_config());
    h.app->setup = saved_setup();
    give_session(*h.app);
    h.app->screen = Screen::Reconnecting{};
    h.frame();
    h.frame();
    // Built again from the same state as the drawn card, because status_button needs the texts of
    // the entries to work out how wide the buttons are.
    const StatusCard card = build_status_card(*h.app, h.frame_context.clock);
    // Logout is the only button of a reconnecting card, so its index is 0.
    h.click(testing::status_button(*h.app, card.entries, 0));
    ASSERT_TRUE(h.app->dialog.has_value());
    EXPECT_TRUE(std::holds_alternative<Dialog::Logout>(h.app->dialog->kind));
    EXPECT_TRUE(h.app->dialog->typed_pin.empty());
    EXPECT_FALSE(h.app->dialog->wrong_pin);
}

TEST(StatusCardActions, AcceptBehindThePinOpensThePinDialog) {
    Harness h(ssh_config(), true);
    h.app->setup = saved_setup();
    // No PIN is typed in this test, so the hash is never matched against one.
    h.app->setup->pin_hash = "salt$hash";
    h.app->screen = Screen::KeyChanged{"SHA256:n", a_change(), std::nullopt, std::nullopt, false};
    h.frame();
    h.frame();
    const StatusCard card = build_status_card(*h.app, h.frame_context.clock);
    // Makes sure that the button at index 0 is the accepting one before it is clicked.
    ASSERT_EQ(card.entries.front().action, StatusAction::AcceptKey);
    h.click(testing::status_button(*h.app, card.entries, 0));
    ASSERT_TRUE(h.app->dialog.has_value());
    const auto* pin = std::get_if<Dialog::Pin>(&h.app->dialog->kind);
    ASSERT_NE(pin, nullptr);
    EXPECT_EQ(pin->action, PinAction::AcceptNewKey);
    EXPECT_TRUE(h.app->screen.is<Screen::KeyChanged>()) << "nothing accepted yet";
}

TEST(StatusCardActions, CancelOnAChangedKeyFromTheFormGoesBackToTheLogin) {
    Harness h(ssh_config());
    // The final true is from_login: it makes the last button BackToLogin, where a change met by a
    // reconnection would have Logout.
    h.app->screen = Screen::KeyChanged{"SHA256:n", a_change(), std::nullopt, std::nullopt, true};
    h.frame();
    h.frame();
    const StatusCard card = build_status_card(*h.app, h.frame_context.clock);
    ASSERT_EQ(card.entries.back().action, StatusAction::BackToLogin);
    h.click(testing::status_button(*h.app, card.entries, card.entries.size() - 1));
    EXPECT_TRUE(h.app->screen.is<Screen::Login>());
}

} // namespace
} // namespace kelp
