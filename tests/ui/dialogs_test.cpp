/*
 * Feeds made-up keys and clicks to a Harness frame by frame, and checks how the host key question,
 * the PIN dialog and the logout dialog change the application's state. A test puts a dialog or a
 * prompt into the app, draws frames until its window stands, sends input, and reads back the
 * state, the answer channel or the files on disk. Clicks on buttons are aimed at points computed
 * from the window's position and the layout's fixed sizes, so a change of layout has to be
 * repeated in the helpers here. The glyphs that were drawn are measured as well, to check how text
 * is centred.
 */
#include "ssh_screens.hpp"

#include "ui/pin_pad.hpp"

#include <gtest/gtest.h>

namespace kelp {
namespace {

using testing::Harness;
using testing::saved_setup;
using testing::ssh_config;

// PIN 1234 under this salt: sha256("0123456789abcdef0123456789abcdef1234").
constexpr const char* PIN_1234 =
    "0123456789abcdef0123456789abcdef$ae60819222c8c4c5e7a63dd250d88f4913926c0ca96d4fcd0accb1b14b34fc7e";

// The whole list arrives in a single frame, in this order; tests that put digits and Enter into
// one call depend on that.
FrameInput typed(std::vector<InputEvent> events) {
    FrameInput input;
    input.events = std::move(events);
    return input;
}

InputEvent key(Key k) { return {InputEvent::KeyPress{k, true, false, {}}}; }
InputEvent text(std::string t) { return {InputEvent::Text{std::move(t)}}; }

// Starts with nothing typed and no mark of a wrong PIN, so a test that loops can assign it again
// for a clean dialog.
Dialog pin_dialog(PinAction action) { return Dialog{.kind = Dialog::Pin{action}, .typed_pin = {}, .wrong_pin = false}; }
Dialog logout_dialog() { return Dialog{.kind = Dialog::Logout{}, .typed_pin = {}, .wrong_pin = false}; }

// A kiosk with a remembered login guarded by PIN 1234.
std::unique_ptr<Harness> guarded_kiosk() {
    auto h = std::make_unique<Harness>(ssh_config(), true);
    h->app->setup = saved_setup();
    // The saved hash is what makes the logout dialog show a pad too; without it that dialog
    // confirms at a click.
    h->app->setup->pin_hash = PIN_1234;
    return h;
}

// Searches by part of the name, because Dear ImGui builds a child window's full name from its
// parent's name and an id. It also keeps windows that are no longer drawn, so Active tells a pad
// on screen from one left over from an earlier frame. Null when there is no pad.
ImGuiWindow* pin_pad_area() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (std::string_view(w->Name).find("kelp_pin_pad") != std::string_view::npos && w->Active) return w;
    }
    return nullptr;
}

// The centre of the pad's key in `row` and `column` (64 x 48, 8 apart).
Point pad_key(int row, int column) {
    // The pad must be on screen: the pointer is used unchecked. A step is a key plus its gap, 64 +
    // 8 = 72 across and 48 + 8 = 56 down, and 32 and 24 are half a key. Row 3, column 1 is thus
    // 104 right of and 192 below the pad's corner.
    ImGuiWindow* pad = pin_pad_area();
    return {pad->Pos.x + static_cast<float>(column) * 72 + 32, pad->Pos.y + static_cast<float>(row) * 56 + 24};
}

// The centre of button `index` of the logout dialog's row of two.
Point logout_button(const AppState& app, int index) {
    ImGuiWindow* modal = Harness::window("kelp_dialog");
    // 8 is the window's padding, 320 the column and 208 the row of two buttons of 100 with 8
    // between them. The row begins 8 + 56 = 64 from the window's left edge, which puts the centres
    // at 114 for index 0 and 222 for index 1. The height is reckoned from the bottom edge, so the
    // length of the text above does not matter.
    const float row_left = modal->Pos.x + 8 + (320 - 208) / 2;
    return {row_left + static_cast<float>(index) * 108 + 50,
            modal->Pos.y + modal->Size.y - 8 - app.metrics.interact_height / 2};
}

TEST(HostKeyQuestion, AnswersByButtonOrDismissal) {
    enum class Act { Trust, Cancel, Escape, ClickOutside };
    struct Case {
        Act act;
        bool answer;
        const char* why;
    };
    const Case cases[] = {
        {Act::Trust, true, "Trust answers true"},
        {Act::Cancel, false, "Cancel answers false"},
        {Act::Escape, false, "Escape dismisses: false"},
        {Act::ClickOutside, false, "a click outside dismisses: false"},
    };
    Harness h(ssh_config());
    h.app->screen = Screen::Reconnecting{};
    for (const auto& c : cases) {
        // A new channel for each case: its sender moves into the prompt and is used up by the one
        // answer.
        auto [sender, receiver] = oneshot_channel<bool>();
        h.app->host_key_prompt.emplace(HostKeyPrompt{"SHA256:fp", std::move(sender)});
        h.frame();
        // The second frame lets the window settle before its place is read, since Dear ImGui fits
        // an auto-sized window to the content it measured the frame before.
        h.frame();
        EXPECT_FALSE(receiver.poll().has_value()) << "no answer without a click: " << c.why;
        ImGuiWindow* modal = Harness::window("kelp_host_key");
        ASSERT_NE(modal, nullptr);
        ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
        const ImGuiStyle& style = ImGui::GetStyle();
        // A button is as wide as its label plus the padding on both sides. Cancel begins one item
        // spacing after Trust ends, so its click needs this width; both clicks land 5 pixels
        // inside the button's left edge.
        const float trust = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, "Trust").x + 2 * style.FramePadding.x;
        const float y = modal->Pos.y + modal->Size.y - style.WindowPadding.y - 5;
        switch (c.act) {
        case Act::Trust: h.click({modal->Pos.x + style.WindowPadding.x + 5, y}); break;
        case Act::Cancel: h.click({modal->Pos.x + style.WindowPadding.x + trust + style.ItemSpacing.x + 5, y}); break;
        case Act::Escape: h.frame(typed({key(Key::Escape)})); break;
        case Act::ClickOutside: h.click({2, 2}); break;
        }
        EXPECT_FALSE(h.app->host_key_prompt.has_value()) << c.why;
        // The outer optional tells whether something has arrived and the inner one holds the
        // answer, so the expected bool is wrapped twice to demand both.
        EXPECT_EQ(receiver.poll(), std::optional<std::optional<bool>>(c.answer)) << c.why;
        // A frame without a prompt, so that this case's window is gone before the next case opens
        // its own.
        h.frame();
    }
}

TEST(HostKeyQuestion, AnswerToAGoneSessionIsDropped) {
    Harness h(ssh_config());
    auto [sender, receiver] = oneshot_channel<bool>();
    h.app->host_key_prompt.emplace(HostKeyPrompt{"SHA256:fp", std::move(sender)});
    h.frame();
    { auto gone = std::move(receiver); }
    // The receiver has just been destroyed in the scope above, while the question was on screen.
    // Escape still has to clear the prompt although nobody is left to take the answer.
    h.frame(typed({key(Key::Escape)}));
    EXPECT_FALSE(h.app->host_key_prompt.has_value());
}

TEST(HostKeyQuestion, UnderADialogIsAnsweredAfterIt) {
    Harness h(ssh_config());
    h.app->setup = saved_setup();
    h.app->screen = Screen::Reconnecting{};
    h.app->dialog = logout_dialog();
    // The dialog is on screen first and the question arrives under it, which is the order this
    // test is about.
    h.frame();
    auto [sender, receiver] = oneshot_channel<bool>();
    h.app->host_key_prompt.emplace(HostKeyPrompt{"SHA256:fp", std::move(sender)});
    h.frame();
    h.frame();
    for (const char* name : {"kelp_host_key", "kelp_dialog"}) {
        ASSERT_NE(Harness::window(name), nullptr) << name;
        EXPECT_TRUE(Harness::window(name)->Active) << name << " is shown";
    }
    EXPECT_TRUE(h.app->dialog.has_value());

    h.frame(typed({key(Key::Escape)}));
    EXPECT_FALSE(h.app->dialog.has_value()) << "Escape closes the dialog above";
    EXPECT_TRUE(h.app->host_key_prompt.has_value()) << "and leaves the question";
    EXPECT_FALSE(receiver.poll().has_value());
    EXPECT_TRUE(h.app->setup.has_value()) << "no logout";

    // A frame without keys between the two Escapes draws the question with no dialog above it, so
    // that the second Escape is meant for the question.
    h.frame();
    h.frame(typed({key(Key::Escape)}));
    EXPECT_FALSE(h.app->host_key_prompt.has_value());
    EXPECT_EQ(receiver.poll(), std::optional<std::optional<bool>>(false));
}

// The horizontal extent of each line of text drawn in a window, top to
// bottom, from the glyph quads of its draw list.
std::vector<std::pair<float, float>> text_lines(const ImGuiWindow& window) {
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    struct Quad {
        float left, right, top, bottom;
    };
    std::vector<Quad> glyphs;
    const ImVector<ImDrawVert>& v = window.DrawList->VtxBuffer;
    for (int i = 0; i + 3 < v.Size;) {
        // Filled shapes take their colour from the atlas's white pixel, so a vertex there is not
        // text. Shapes have varying numbers of vertices and are skipped one at a time, while a
        // glyph has four and is taken whole.
        if (v[i].uv.x == white.x && v[i].uv.y == white.y) {
            ++i;
            continue;
        }
        // A glyph's vertices run clockwise from its top left, so the first and the third are
        // opposite corners and give the whole box.
        glyphs.push_back({v[i].pos.x, v[i + 2].pos.x, v[i].pos.y, v[i + 2].pos.y});
        i += 4;
    }
    // Draw order need not be screen order, and the grouping below needs the glyphs from top to
    // bottom.
    std::sort(glyphs.begin(), glyphs.end(), [](const Quad& a, const Quad& b) { return a.top < b.top; });
    std::vector<std::pair<float, float>> lines;
    float line_bottom = -FLT_MAX;
    for (const Quad& g : glyphs) {
        // A glyph opens a new line only when it starts at or below the lowest bottom so far. With
        // a first glyph from 10 to 20, one from 13 to 24 joins its line, and one that starts at 26
        // opens the next. The initial -FLT_MAX makes the first glyph open a line, so lines.back()
        // has an element to widen. Labels side by side, like those of two buttons, count as one
        // line.
        if (g.top >= line_bottom) {
            lines.emplace_back(g.left, g.right);
        } else {
            lines.back() = {std::min(lines.back().first, g.left), std::max(lines.back().second, g.right)};
        }
        line_bottom = std::max(line_bottom, g.bottom);
    }
    return lines;
}

TEST(DialogText, WiderThanTheColumnIsWrappedAndCentred) {
    Config config = ssh_config();
    // Measured by its glyphs' outlines, a line that ends in a full stop
    // would look off centre by the stop's empty right side; other glyphs
    // leave up to half a character (7 pixels wide) of such slack.
    config.text.logout_body = "A body text long enough to be wrapped twice in the dialog's column, "
                              "and each of its pieces is centred, the last one as well";
    Harness h(config);
    // Outlines then draw with the white pixel too, and only text does not.
    ImGui::GetStyle().AntiAliasedLinesUseTex = false;
    h.app->dialog = logout_dialog();
    for (int i = 0; i < 3; ++i) h.frame();
    const ImGuiWindow* modal = Harness::window("kelp_dialog");
    ASSERT_NE(modal, nullptr);
    const float left = modal->Pos.x + ImGui::GetStyle().WindowPadding.x;
    const float right = left + 320;
    const auto lines = text_lines(*modal);
    ASSERT_GE(lines.size(), 5u) << "title, three pieces of the body, the buttons";
    for (const auto& [from, to] : lines) {
        EXPECT_GE(from, left - 1);
        EXPECT_LE(to, right + 1);
        // The space left of the line against the space right of it: 50 and 52 pass, 50 and 54 do
        // not.
        EXPECT_NEAR(from - left, right - to, 3.5) << "a line from " << from << " to " << to;
    }
}

TEST(PinPad, KeysKeepDigitsOnly) {
    struct Case {
        std::vector<InputEvent> events;
        std::string pin;
        std::optional<std::size_t> confirmed; // the event after the Enter
        const char* why;
    };
    // The confirmed index is one past the Enter: with "4" at 0 and Enter at 1 it is 2, which may
    // equal the number of events. The last row's literal is split in two because a hex escape
    // would otherwise take the 5 as one more hex digit.
    const Case cases[] = {
        {{text("1"), text("x"), text("23")}, "123", std::nullopt, "a letter among digits is dropped"},
        {{text("12"), key(Key::Backspace), text("3")}, "13", std::nullopt, "backspace removes the last digit"},
        {{key(Key::Backspace)}, "", std::nullopt, "backspace on nothing"},
        {{text("4"), key(Key::Enter)}, "4", 2, "Enter confirms"},
        {{text("4"), key(Key::Enter), text("5"), key(Key::Enter)}, "4", 2, "what follows Enter is not read"},
        {{text("\xd9\xa3" "5")}, "5", std::nullopt, "only ASCII digits"},
    };
    for (const auto& c : cases) {
        Secret pin;
        EXPECT_EQ(pin_pad_keys(typed(c.events), pin), c.confirmed) << c.why;
        EXPECT_EQ(pin.view(), c.pin) << c.why;
    }
    // Seventeen digits, one more than cut_pin leaves; the last 7 goes.
    Secret long_pin("12345678901234567");
    cut_pin(long_pin);
    EXPECT_EQ(long_pin.view(), "1234567890123456");
}

TEST(PinDialog, TypedDigitsAreCutAtSixteen) {
    auto h = guarded_kiosk();
    h->app->dialog = pin_dialog(PinAction::Exit);
    h->frame(typed({text("1"), text("a"), text("23")}));
    ASSERT_TRUE(h->app->dialog.has_value());
    EXPECT_EQ(h->app->dialog->typed_pin.view(), "123");
    // Three digits are there already and fourteen more make seventeen, so the limit applies to the
    // sum over frames and not to one frame's text.
    h->frame(typed({text("45678901234567")}));
    EXPECT_EQ(h->app->dialog->typed_pin.view(), "1234567890123456");
}

TEST(PinDialog, WrongPinIsMarkedAndClearedThenTheRightOneActs) {
    auto h = guarded_kiosk();
    h->app->dialog = pin_dialog(PinAction::Exit);
    h->frame(typed({text("9999"), key(Key::Enter)}));
    ASSERT_TRUE(h->app->dialog.has_value());
    EXPECT_TRUE(h->app->dialog->wrong_pin);
    EXPECT_TRUE(h->app->dialog->typed_pin.empty());
    EXPECT_FALSE(h->app->exit_requested);
    // The right digits without Enter: typing alone does not take the mark away.
    h->frame(typed({text("1234")}));
    EXPECT_TRUE(h->app->dialog->wrong_pin) << "the mark stays until the dialog closes";
    h->frame(typed({key(Key::Enter)}));
    EXPECT_FALSE(h->app->dialog.has_value());
    EXPECT_TRUE(h->app->exit_requested);
}

// A busy machine takes keys typed a while apart in one frame: each Enter
// checks what was typed before it.
TEST(PinDialog, EachEnterOfAFrameChecksTheDigitsBeforeIt) {
    struct Case {
        std::vector<InputEvent> events;
        bool exits;
        std::string left_typed;
        const char* why;
    };
    const Case cases[] = {
        {{text("1234"), key(Key::Enter), text("56")}, true, "", "the digits after the right PIN are not the PIN's"},
        {{text("9999"), key(Key::Enter), text("1234"), key(Key::Enter)}, true, "", "a wrong try, then the right"},
        {{text("9999"), key(Key::Enter), text("12")}, false, "12", "the digits after a wrong try are the next"},
    };
    for (const auto& c : cases) {
        // A new kiosk for each case, since exit_requested from one would show in the next.
        auto h = guarded_kiosk();
        h->app->dialog = pin_dialog(PinAction::Exit);
        h->frame(typed(c.events));
        EXPECT_EQ(h->app->exit_requested, c.exits) << c.why;
        // An accepted PIN closes the dialog, so there is nothing left to read; left_typed counts
        // only for the rows that do not exit.
        if (c.exits) continue;
        ASSERT_TRUE(h->app->dialog.has_value()) << c.why;
        EXPECT_TRUE(h->app->dialog->wrong_pin) << c.why;
        EXPECT_EQ(h->app->dialog->typed_pin.view(), c.left_typed) << c.why;
    }
}

TEST(PinDialog, PadButtonsTypeEraseAndConfirm) {
    auto h = guarded_kiosk();
    h->app->dialog = pin_dialog(PinAction::Exit);
    h->frame();
    h->frame();
    ASSERT_NE(pin_pad_area(), nullptr);
    h->click(pad_key(0, 0)); // 1
    h->click(pad_key(0, 1)); // 2
    h->click(pad_key(3, 1)); // 0
    EXPECT_EQ(h->app->dialog->typed_pin.view(), "120");
    // Takes the 0 off "120", so that 3 and 4 complete 1234.
    h->click(pad_key(3, 0)); // erase
    h->click(pad_key(0, 2)); // 3
    h->click(pad_key(1, 0)); // 4
    EXPECT_EQ(h->app->dialog->typed_pin.view(), "1234");
    h->click(pad_key(3, 2)); // OK
    EXPECT_TRUE(h->app->exit_requested);
}

TEST(PinDialog, DismissalActsOnNothing) {
    auto h = guarded_kiosk();
    // The known_hosts path does not exist, so an attempt to accept the key would fail and leave an
    // error on this screen. That makes an empty error proof that no attempt was made.
    h->app->screen = Screen::KeyChanged{"SHA256:n",
                                        KeyChange{"/nonexistent/known_hosts", 1, "?", "SHA256:n", "ssh-ed25519 x"},
                                        std::nullopt, std::nullopt, false};
    for (PinAction action : {PinAction::Exit, PinAction::AcceptNewKey}) {
        h->app->dialog = pin_dialog(action);
        // The right PIN, but no Enter: the click outside must discard it and not confirm it.
        h->frame(typed({text("1234")}));
        h->click({2, 2});
        EXPECT_FALSE(h->app->dialog.has_value());
        EXPECT_FALSE(h->app->exit_requested);
        EXPECT_FALSE(h->app->screen.get_if<Screen::KeyChanged>()->error.has_value()) << "no acceptance tried";
    }
}

TEST(PinDialog, RightPinAcceptsTheChangedKey) {
    auto h = guarded_kiosk();
    h->app->screen = Screen::KeyChanged{"SHA256:n",
                                        KeyChange{"/nonexistent/known_hosts", 1, "?", "SHA256:n", "ssh-ed25519 x"},
                                        std::nullopt, std::nullopt, false};
    h->app->dialog = pin_dialog(PinAction::AcceptNewKey);
    h->frame(typed({text("1234"), key(Key::Enter)}));
    EXPECT_FALSE(h->app->dialog.has_value());
    // The counterpart of the dismissal test: here the error is the sign that the right PIN set the
    // acceptance going.
    EXPECT_TRUE(h->app->screen.get_if<Screen::KeyChanged>()->error.has_value())
        << "the acceptance ran (and failed on the bad key)";
}

TEST(LogoutDialog, ForgetsOrKeepsTheRememberedLogin) {
    struct Case {
        bool keeps_setup;
        const char* why;
    };
    const Case cases[] = {{false, "setup.toml removed, the login forgotten"},
                          {true, "logout_keeps_setup keeps both"}};
    for (const auto& c : cases) {
        // New for each case, and declared before the harness so that the directory outlives the
        // app that uses it.
        testing::TempDir dir;
        Config config = ssh_config();
        config.ssh->logout_keeps_setup = c.keeps_setup;
        Harness h(config);
        h.app->data_dir = dir.path();
        testing::write_file(dir.path() / "setup.toml", "username = \"ann\"\n");
        h.app->setup = saved_setup();
        testing::give_session(*h.app);
        h.app->screen = Screen::Running{};
        // A mark in the old terminal's first cell; a blank there afterwards shows that the grid
        // was replaced or cleared.
        h.app->term.grid[0][0].ch = U'x';
        h.app->dialog = logout_dialog();
        h.frame();
        h.frame();
        h.click(logout_button(*h.app, 0));
        EXPECT_FALSE(h.app->dialog.has_value()) << c.why;
        EXPECT_FALSE(h.app->session.has_value()) << c.why;
        EXPECT_TRUE(h.app->screen.is<Screen::Login>()) << c.why;
        // The login in memory and the file on disk have to agree: both stay or both go.
        EXPECT_EQ(h.app->setup.has_value(), c.keeps_setup) << c.why;
        EXPECT_EQ(std::filesystem::exists(dir.path() / "setup.toml"), c.keeps_setup) << c.why;
        EXPECT_EQ(h.app->term.grid[0][0].ch, U' ') << "a fresh terminal: " << c.why;
    }
}

TEST(LogoutDialog, ALinkedSetupLosesTheFileItPointsAtAndStaysALink) {
    testing::TempDir dir;
    Harness h(ssh_config());
    h.app->data_dir = dir.path();
    std::filesystem::create_directory(dir.path() / "kept");
    testing::write_file(dir.path() / "kept" / "setup.toml", "username = \"ann\"\n");
    // A relative target is resolved from the link's own directory, so this points into the
    // temporary directory whatever the working directory is.
    std::filesystem::create_symlink("kept/setup.toml", dir.path() / "setup.toml");
    h.app->setup = saved_setup();
    h.app->dialog = logout_dialog();
    h.frame();
    h.frame();
    h.click(logout_button(*h.app, 0));
    EXPECT_TRUE(h.app->screen.is<Screen::Login>());
    // is_symlink looks at the link itself, so it holds even though the link now points at nothing.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "setup.toml"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "kept" / "setup.toml"));
}

TEST(LogoutDialog, CancelAndClickOutsideKeepTheLogin) {
    Harness h(ssh_config());
    h.app->setup = saved_setup();
    h.app->screen = Screen::Running{};
    for (int attempt = 0; attempt < 2; ++attempt) {
        h.app->dialog = logout_dialog();
        h.frame();
        h.frame();
        // The first round presses Cancel, the button at index 1, and the second clicks in the
        // screen's corner, outside the dialog.
        h.click(attempt == 0 ? logout_button(*h.app, 1) : Point{2, 2});
        EXPECT_FALSE(h.app->dialog.has_value());
        EXPECT_TRUE(h.app->setup.has_value());
        EXPECT_TRUE(h.app->screen.is<Screen::Running>());
    }
}

TEST(LogoutDialog, PinGuardsItOnlyWithASavedPin) {
    auto h = guarded_kiosk();
    h->app->screen = Screen::Running{};
    h->app->dialog = logout_dialog();
    h->frame();
    h->frame();
    EXPECT_NE(pin_pad_area(), nullptr);
    // A wrong PIN must leave the dialog open and marked; the next line would fail on a closed one.
    h->frame(typed({text("1111"), key(Key::Enter)}));
    EXPECT_TRUE(h->app->dialog->wrong_pin);
    h->frame(typed({text("1234"), key(Key::Enter)}));
    EXPECT_FALSE(h->app->dialog.has_value());
    EXPECT_TRUE(h->app->screen.is<Screen::Login>());
    h.reset(); // one window context at a time

    Harness plain(ssh_config(), true);
    plain.app->setup = saved_setup();
    plain.app->screen = Screen::Running{};
    plain.app->dialog = logout_dialog();
    plain.frame();
    plain.frame();
    EXPECT_EQ(pin_pad_area(), nullptr) << "no PIN saved: no pad";
    plain.click(logout_button(*plain.app, 0));
    EXPECT_TRUE(plain.app->screen.is<Screen::Login>()) << "confirms at once";
}

} // namespace
} // namespace kelp
