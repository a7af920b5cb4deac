/*
 * Follows a key of the kiosk's on-screen keyboard from its layout to its effect. press_key turns a
 * layout key into latch changes and KeyPress values, dispatch_key_presses hands those to the PIN
 * dialog, the login form or the terminal, and terminal_bytes gives the bytes for the terminal.
 * After tests of these steps alone, others run whole frames in a Harness and click at computed
 * positions, to check the status bar, the docked and floating keyboard and the login form above
 * it. ImGui seeks the window under the pointer among those already drawn, so frames are run before
 * a click.
 */
#include "ssh_screens.hpp"

#include "ui/kiosk_keyboard.hpp"

#include <gtest/gtest.h>

namespace kelp {
namespace {

using testing::Harness;
using testing::local_config;

LayoutKey lit(std::string text) { return {LayoutKey::Literal{std::move(text)}}; }
LayoutKey named(std::string name) { return {LayoutKey::Named{std::move(name)}}; }
KeyPress text_press(std::string t) { return {KeyPress::Text{std::move(t)}}; }
KeyPress ctrl_press(std::string c) { return {KeyPress::Ctrl{std::move(c)}}; }
KeyPress key_press(std::string n) { return {KeyPress::Key{std::move(n)}}; }

TEST(KioskKeyboard, TerminalBytesOfAPress) {
    struct Case {
        KeyPress press;
        std::string bytes;
        const char* why;
    };
    // The expected ctrl bytes are the low five bits of the lowered character: c is 0x63 and gives
    // 0x03, [ is 0x5b and gives 0x1b, space is 0x20 and gives 0. That mask alone would turn the
    // digit 1 (0x31) into 0x11, so the accepted characters are limited as well. NUL is built with
    // a length of 1 because a plain literal would end at its first character and compare as empty.
    const Case cases[] = {
        {text_press("é"), "\xc3\xa9", "a literal is its UTF-8 text"},
        {ctrl_press("c"), "\x03", "ctrl c"},
        {ctrl_press("C"), "\x03", "capitals are lowered first"},
        {ctrl_press("a"), "\x01", "first letter"},
        {ctrl_press("z"), "\x1a", "last letter"},
        {ctrl_press("@"), std::string(1, '\0'), "at sign: NUL"},
        {ctrl_press(" "), std::string(1, '\0'), "space: NUL"},
        {ctrl_press("["), "\x1b", "left bracket: ESC"},
        {ctrl_press("\\"), "\x1c", "backslash"},
        {ctrl_press("]"), "\x1d", "right bracket"},
        {ctrl_press("1"), "", "a digit sends nothing"},
        {ctrl_press("\xc3\xa9"), "", "nor does a non-ASCII character"},
        {key_press("up"), "\x1b[A", "arrows through key_bytes"},
        {key_press("left"), "\x1b[D", "left"},
        {key_press("tab"), "\t", "tab without Shift"},
        {key_press("bksp"), "\x7f", "backspace"},
        {key_press("enter"), "\r", "enter"},
        {key_press("esc"), "\x1b", "escape"},
        {key_press("del"), "\x1b[3~", "delete"},
        {key_press("pgdn"), "\x1b[6~", "page down"},
        {key_press("space"), " ", "space is 0x20"},
        {key_press("f1"), "\x1bOP", "function keys by their capitalised name"},
        {key_press("f12"), "\x1b[24~", "F12"},
    };
    for (const auto& c : cases) EXPECT_EQ(terminal_bytes(c.press), c.bytes) << c.why;
}

TEST(KioskKeyboard, LatchesAndPresses) {
    struct Case {
        std::vector<LayoutKey> keys;
        std::vector<KeyPress> presses;
        bool shift;
        bool ctrl;
        const char* why;
    };
    // In these cases a latch lasts until the next key that is not a latch, and that key clears it
    // even when it makes no use of it, as the arrow after ctrl. Ctrl with "cat" gives one press
    // for "c" and drops the rest.
    const Case cases[] = {
        {{named("shift")}, {}, true, false, "shift latches without a press"},
        {{named("shift"), named("shift")}, {}, false, false, "shift twice clears it"},
        {{named("shift"), lit("A")}, {text_press("A")}, false, false, "a letter clears the shift latch"},
        {{named("ctrl"), lit("cat")}, {ctrl_press("c")}, false, false, "ctrl takes the first character"},
        {{named("ctrl"), named("up")}, {key_press("up")}, false, false, "ctrl then an arrow: the plain arrow"},
        {{named("ctrl"), named("shift")}, {}, true, true, "both latches at once"},
        {{lit("x"), named("bksp")}, {text_press("x"), key_press("bksp")}, false, false, "in order"},
    };
    for (const auto& c : cases) {
        KeyboardState keyboard;
        std::vector<KeyPress> presses;
        for (const LayoutKey& key : c.keys) press_key(keyboard, key, presses);
        EXPECT_EQ(presses, c.presses) << c.why;
        EXPECT_EQ(keyboard.shift, c.shift) << c.why;
        EXPECT_EQ(keyboard.ctrl, c.ctrl) << c.why;
    }
}

TEST(KioskKeyboard, WeightsLabelsAndUnits) {
    EXPECT_EQ(key_weight(named("tab")), 1.5f);
    EXPECT_EQ(key_weight(named("shift")), 1.75f);
    EXPECT_EQ(key_weight(named("space")), 5.0f);
    EXPECT_EQ(key_weight(named("f3")), 1.0f);
    EXPECT_EQ(key_weight(lit("q")), 1.0f);
    EXPECT_EQ(key_label(named("f10")), "F10");
    EXPECT_EQ(key_label(named("shift")), "\xe2\x87\xa7");
    EXPECT_EQ(key_label(named("space")), " ");
    EXPECT_EQ(key_label(lit("@")), "@");

    // The unit is the width less 4 points for each key of the fullest row, divided by the weight
    // of the heaviest row, and the two may be different rows. Here the first row has 3 keys and
    // the second weighs 5: (262 - 12) / 5 = 50. A width of 100 gives 17.6, raised to 24, and 5000
    // gives 997.6, cut to 90.
    const KeyboardLayout rows = {{lit("a"), lit("b"), named("enter")}, {named("space")}};
    // Widest row: weight 5 (space) against 3.75; most keys: 3.
    EXPECT_FLOAT_EQ(keyboard_unit(rows, 262), 50);
    EXPECT_FLOAT_EQ(keyboard_unit(rows, 100), 24) << "narrow: 24-point units, rows overflow";
    EXPECT_FLOAT_EQ(keyboard_unit(rows, 5000), 90) << "wide: capped at 90";
    EXPECT_FLOAT_EQ(keyboard_unit({}, 54), 50) << "no rows: the width less 4";
}

// A kiosk running a local program, its keyboard rows as given.
std::unique_ptr<Harness> kiosk(std::vector<std::string> rows, KeyboardMode mode = KeyboardMode::Shrink) {
    Config config = local_config();
    config.kiosk.keyboard = std::move(rows);
    config.kiosk.keyboard_shift = {"A B"};
    config.kiosk.keyboard_mode = mode;
    auto h = std::make_unique<Harness>(config, true);
    h->app->cell_width = 8.4f;
    h->app->row_height = 17;
    return h;
}

TEST(KioskDispatch, RunningTerminalGetsOneWritePerPress) {
    auto h = kiosk({"a"});
    // Four presses but three writes: ctrl with 1 has no bytes, and such a press must not cause an
    // empty write.
    h->app->dispatch_key_presses({text_press("l"), text_press("s"), key_press("enter"), ctrl_press("1")});
    EXPECT_EQ(h->started[0].record->writes, (std::vector<std::string>{"l", "s", "\r"}));
}

TEST(KioskDispatch, WhereThePressesGo) {
    auto h = kiosk({"a"});
    auto& writes = h->started[0].record->writes;

    h->app->dialog = Dialog{.kind = Dialog::Pin{PinAction::Exit}, .typed_pin = {}, .wrong_pin = false};
    // The PIN starts as 1, x is ignored, 23 makes it 123, and bksp leaves 12. Enter and ctrl c
    // leave the digits alone, and the dialog is still there to be read.
    h->app->dispatch_key_presses({text_press("1"), text_press("x"), text_press("23"), key_press("bksp"),
                                  key_press("enter"), ctrl_press("c")});
    EXPECT_EQ(h->app->dialog->typed_pin.view(), "12") << "digits and bksp only reach the PIN";
    EXPECT_TRUE(writes.empty());
    h->app->dialog.reset();

    h->app->menu.phase = MenuPhase::Open;
    h->app->dispatch_key_presses({text_press("x")});
    EXPECT_TRUE(writes.empty()) << "the open menu swallows presses";
    h->app->menu.phase = MenuPhase::Closed;

    auto [sender, receiver] = oneshot_channel<bool>();
    h->app->host_key_prompt.emplace(HostKeyPrompt{"SHA256:x", std::move(sender)});
    h->app->dispatch_key_presses({text_press("x")});
    EXPECT_TRUE(writes.empty()) << "so does a pending host-key question";
    h->app->host_key_prompt.reset();

    // Nothing puts the running screen back, so this has to stay the last step.
    h->app->screen = Screen::Failed{"gone"};
    h->app->dispatch_key_presses({text_press("x")});
    EXPECT_TRUE(writes.empty()) << "status screens ignore presses";
}

// The Keyboard button sits at the right end of the 52-point bar.
Point keyboard_button(float width, float height) { return {width - 8 - 5, height - 26}; }

TEST(KioskStatusBar, KeyboardButtonShowsTheDockedKeyboardWhichShrinksTheTerminal) {
    auto h = kiosk({"a b c", "{ctrl} {up}"});
    h->frame();
    h->frame();
    ImGuiWindow* bar = Harness::window("kelp_status_bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_FLOAT_EQ(bar->Size.y, 52);
    EXPECT_FLOAT_EQ(bar->Pos.y, 600 - 52);
    // Measured with the bar shown and the keyboard hidden, so both comparisons below are about the
    // keyboard's height alone.
    const std::size_t rows_with_bar = h->app->term.rows;

    h->click(keyboard_button(1000, 600));
    ASSERT_TRUE(h->app->keyboard->visible);
    h->frame();
    ImGuiWindow* keys = Harness::window("kelp_keyboard");
    ASSERT_NE(keys, nullptr);
    ASSERT_TRUE(keys->Active);
    EXPECT_FLOAT_EQ(keys->Pos.y + keys->Size.y, 600 - 52) << "docked right above the bar";
    EXPECT_LT(h->app->term.rows, rows_with_bar) << "the terminal gives up the keyboard's height";

    h->click(keyboard_button(1000, 600));
    h->frame();
    EXPECT_FALSE(h->app->keyboard->visible);
    EXPECT_EQ(h->app->term.rows, rows_with_bar) << "hiding gives the height back";
}

TEST(KioskStatusBar, ClickedKeysReachTheTerminal) {
    auto h = kiosk({"{ctrl} c"});
    h->app->keyboard->visible = true;
    h->frame();
    h->frame();
    ImGuiWindow* keys = Harness::window("kelp_keyboard");
    ASSERT_NE(keys, nullptr);
    // Row of weight 2.5 and 2 keys, centred in the panel's content.
    const float available = keys->Size.x - 16;
    // The same arithmetic as the panel's: the two keys take 2.5 units and 4 points each. If the
    // panel is wide enough for the cap, a unit is 90, the row is 2.5 * 90 + 8 = 233 points, and
    // half of what remains lies on its left.
    const float unit = keyboard_unit({{named("ctrl"), lit("c")}}, available);
    const float row = 2.5f * unit + 8;
    const float left = keys->Pos.x + 8 + (available - row) / 2;
    const float y = keys->Pos.y + 2 + 4 + 23;
    h->click({left + 5, y}); // ctrl
    EXPECT_TRUE(h->app->keyboard->ctrl);
    // Past ctrl's 1.5 units and its 4 points of gap, then 5 points into the key. With a unit of 90
    // that is 144 points from the row's left end.
    h->click({left + 1.5f * unit + 4 + 5, y}); // c
    EXPECT_FALSE(h->app->keyboard->ctrl);
    EXPECT_EQ(h->started[0].record->writes, std::vector<std::string>{"\x03"});
}

TEST(KioskStatusBar, KeysTypeIntoAnOpenPinDialog) {
    auto h = kiosk({"7 x"});
    h->app->setup = testing::saved_setup();
    h->app->setup->pin_hash = "salt$hash";
    h->app->keyboard->visible = true;
    h->app->dialog = Dialog{.kind = Dialog::Pin{PinAction::Exit}, .typed_pin = {}, .wrong_pin = false};
    h->frame();
    h->frame();
    ImGuiWindow* keys = Harness::window("kelp_keyboard");
    ASSERT_NE(keys, nullptr);
    const float available = keys->Size.x - 16;
    const float unit = keyboard_unit({{lit("7"), lit("x")}}, available);
    const float left = keys->Pos.x + 8 + (available - (2 * unit + 8)) / 2;
    const float y = keys->Pos.y + 2 + 4 + 23;
    h->click({left + 5, y});
    h->click({left + unit + 4 + 5, y});
    ASSERT_TRUE(h->app->dialog.has_value()) << "a press on the keyboard does not dismiss the dialog";
    EXPECT_EQ(h->app->dialog->typed_pin.view(), "7") << "the digit reaches the PIN, the letter does not";
    EXPECT_TRUE(h->started[0].record->writes.empty());
}

TEST(KioskStatusBar, MenuButtonOpensTheMenuAboveIt) {
    auto h = kiosk({"a"});
    h->frame();
    h->frame();
    h->click({8 + 5, 600 - 26});
    EXPECT_EQ(h->app->menu.phase, MenuPhase::Open);
    EXPECT_EQ(h->app->menu.pivot, MenuPivot::BottomLeft);
    EXPECT_FLOAT_EQ(h->app->menu.position.x, 8);
}

TEST(KioskStatusBar, FloatingKeyboardLeavesTheTerminalItsSize) {
    auto h = kiosk({"a"}, KeyboardMode::Overlay);
    h->frame();
    h->frame();
    // Compared for equality once the keyboard is shown: a floating keyboard covers rows of the
    // terminal, a docked one takes them away.
    const std::size_t rows = h->app->term.rows;
    h->app->keyboard->visible = true;
    h->frame();
    h->frame();
    ImGuiWindow* keys = Harness::window("kelp_keyboard");
    ASSERT_NE(keys, nullptr);
    EXPECT_FLOAT_EQ(keys->Size.x, 1000 - 16);
    EXPECT_FLOAT_EQ(keys->Pos.y + keys->Size.y, 600 - 52);
    EXPECT_EQ(h->app->term.rows, rows);
}

TEST(KioskStatusBar, NoBarOutsideKioskMode) {
    Harness h(local_config());
    h.frame();
    EXPECT_FALSE(h.app->keyboard.has_value());
    EXPECT_EQ(Harness::window("kelp_status_bar"), nullptr);
}

} // namespace
} // namespace kelp

namespace kelp {
namespace {

std::unique_ptr<Harness> kiosk_login() {
    Config config = testing::ssh_config();
    // Without a configured server or a saved setup the form has its full set of fields: server,
    // username, password and PIN. The form is replaced after the Harness is built, so nothing its
    // start put there remains and the focus is on the server.
    config.ssh->server.reset();
    auto h = std::make_unique<Harness>(config, true);
    h->app->setup.reset();
    h->app->login = LoginForm{};
    return h;
}

TEST(KioskLoginForm, PressesEditTheFocusedField) {
    auto h = kiosk_login();
    LoginForm& form = h->app->login;
    ASSERT_EQ(form.focus, login_field::SERVER);
    // Typing host, erasing one letter and adding a space leaves "hos ", kept untrimmed in the
    // form. Each tab moves one field down; the fourth goes from the PIN back to the server.
    h->app->dispatch_key_presses({text_press("h"), text_press("ost"), key_press("bksp"), key_press("space"),
                                  key_press("tab"), text_press("ann"), ctrl_press("c"), key_press("f5"),
                                  key_press("tab"), text_press("pw"), key_press("tab"), text_press("1234"),
                                  key_press("tab")});
    EXPECT_EQ(form.server, "hos ");
    EXPECT_EQ(form.username, "ann") << "ctrl presses and other keys do nothing";
    EXPECT_EQ(form.password.view(), "pw");
    EXPECT_EQ(form.kiosk_pin.view(), "1234") << "the PIN field of a kiosk's first login";
    EXPECT_EQ(form.focus, login_field::SERVER) << "tab after the last field wraps";
    EXPECT_TRUE(form.focus_pending);
}

TEST(KioskLoginForm, OnlyThePasswordWhenALoginIsSaved) {
    auto h = kiosk_login();
    h->app->config.ssh->server = "srv";
    h->app->setup = testing::saved_setup();
    // Starts from a field that this form does not offer, to show that tab leads to the password
    // from there and then stays.
    h->app->login.focus = login_field::USERNAME;
    h->app->dispatch_key_presses({key_press("tab"), text_press("secret"), key_press("tab")});
    EXPECT_EQ(h->app->login.focus, login_field::PASSWORD) << "tab stays on the password";
    EXPECT_EQ(h->app->login.password.view(), "secret");
    EXPECT_TRUE(h->app->login.username.empty());
}

TEST(KioskLoginForm, EnterConnects) {
    auto h = kiosk_login();
    // No password is typed: an empty one does not keep Enter from connecting, and Enter works from
    // the username field.
    h->app->dispatch_key_presses({text_press("srv"), key_press("tab"), text_press("ann"), key_press("enter")});
    EXPECT_TRUE(h->app->screen.is<Screen::Connecting>());
    ASSERT_EQ(h->started_ssh.size(), 1u);
    EXPECT_EQ(h->started_ssh[0].params.host, "srv");
}

} // namespace
} // namespace kelp

namespace kelp {
namespace {

// Rectangles filled with `colour` in a window's draw list, in drawing order.
std::vector<ImRect> filled_rects(const ImGuiWindow& window, ImU32 colour) {
    // ImGui draws solid shapes with the texture coordinate of one white pixel in the font atlas,
    // which tells a fill's vertices from those of a glyph.
    const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
    const ImVector<ImDrawVert>& v = window.DrawList->VtxBuffer;
    std::vector<ImRect> rects;
    for (int i = 0; i + 3 < v.Size; ++i) {
        const bool fill = v[i].uv.x == white.x && v[i].uv.y == white.y;
        if (!fill || v[i].col != colour || v[i + 2].col != colour) continue;
        // A filled rectangle's vertices run top left, top right, bottom right, bottom left, so the
        // first two share y, the middle two share x, and so do the first and the last.
        if (v[i].pos.y != v[i + 1].pos.y || v[i + 1].pos.x != v[i + 2].pos.x || v[i + 3].pos.x != v[i].pos.x) continue;
        rects.emplace_back(v[i].pos, v[i + 2].pos);
        // With the loop's own step this passes over all four vertices; anything that did not match
        // moves on by one, as other shapes have other vertex counts.
        i += 3;
    }
    return rects;
}

// Gives null when no login form was drawn, so the tests run frames before they dereference it.
// Windows stay in ImGui's list after their last use, hence the check of Active.
ImGuiWindow* login_area() {
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
        if (std::string_view(w->Name).find("kelp_login") != std::string_view::npos && w->Active) return w;
    }
    return nullptr;
}

// Top of the login area's item `rect` in the form's own coordinates.
float form_y(const ImGuiWindow& area, const ImRect& rect) { return rect.Min.y - area.Pos.y + area.Scroll.y; }

TEST(KioskLoginForm, FocusedFieldMessageAndConnectStayAboveTheDockedKeyboard) {
    // Has to equal the colour the form gives its message; otherwise no vertex matches and the
    // glyph count below fails.
    const ImU32 message_colour = IM_COL32(255, 110, 110, 255);
    for (const std::uint8_t focus : {login_field::SERVER, login_field::USERNAME, login_field::PASSWORD,
                                     login_field::KIOSK_PIN}) {
        Config config = testing::ssh_config();
        config.ssh->server.reset();
        Harness h(config, true, {1280, 800});
        h.app->setup.reset();
        h.app->login = LoginForm{};
        h.app->login.server = "srv";
        h.app->login.username = "ann";
        h.app->login.message = "Could not reach the server";
        // Where each field lies in the form, from the whole form without the keyboard.
        for (int i = 0; i < 3; ++i) h.frame();
        std::vector<float> field_at;
        for (const ImRect& r : filled_rects(*login_area(), ImGui::GetColorU32(ImGuiCol_FrameBg))) {
            // The width keeps the text fields and leaves out other frames. The list follows the
            // drawing order, and field_at[focus] relies on the login_field values counting from 0
            // in that same order.
            if (r.GetWidth() == 280) field_at.push_back(form_y(*login_area(), r));
        }
        ASSERT_EQ(field_at.size(), 4u) << "server, username, password and PIN";

        h.app->keyboard->visible = true;
        h.app->login.focus = focus;
        h.app->login.focus_pending = true;
        // Several frames, since a scroll in ImGui takes effect a frame after it is asked for.
        for (int i = 0; i < 4; ++i) h.frame();
        const ImGuiWindow& area = *login_area();
        const float keyboard_top = Harness::window("kelp_keyboard")->Pos.y;
        const auto shown = [&](const ImRect& r) { return r.Min.y >= area.Pos.y && r.Max.y <= keyboard_top; };
        bool field_shown = false;
        for (const ImRect& r : filled_rects(area, ImGui::GetColorU32(ImGuiCol_FrameBg))) {
            // form_y adds the scroll back, so a field has the same position as in the first
            // measurement however far the form has moved, and exact equality finds it. If it is
            // not drawn at all, field_shown stays false.
            if (r.GetWidth() == 280 && form_y(area, r) == field_at[focus]) field_shown = shown(r);
        }
        EXPECT_TRUE(field_shown) << "focused field " << int{focus};
        const auto connect = filled_rects(area, ImGui::GetColorU32(ImGuiCol_Button));
        ASSERT_EQ(connect.size(), 1u) << "the Connect button is drawn, focus " << int{focus};
        EXPECT_TRUE(shown(connect[0])) << "Connect above the keyboard, focus " << int{focus};
        bool message_shown = true;
        // Counted so that a message that was never drawn cannot pass as shown.
        int message_glyphs = 0;
        for (const ImDrawVert& v : area.DrawList->VtxBuffer) {
            if (v.col != message_colour) continue;
            ++message_glyphs;
            message_shown = message_shown && v.pos.y >= area.Pos.y && v.pos.y <= keyboard_top;
        }
        EXPECT_GT(message_glyphs, 0) << "focus " << int{focus};
        EXPECT_TRUE(message_shown) << "the message above the keyboard, focus " << int{focus};

        h.click({connect[0].GetCenter().x, connect[0].GetCenter().y});
        EXPECT_TRUE(h.app->screen.is<Screen::Connecting>()) << "Connect answers a tap, focus " << int{focus};
    }
}

TEST(KioskLoginForm, DraggingTheFormScrollsIt) {
    Config config = testing::ssh_config();
    config.ssh->server.reset();
    Harness h(config, true, {1280, 800});
    h.app->setup.reset();
    h.app->keyboard->visible = true;
    for (int i = 0; i < 4; ++i) h.frame();
    // Read after several frames with the keyboard up, so a scroll that the form makes by itself at
    // the start is not taken for the drag.
    const float before = login_area()->Scroll.y;
    // Down on the margin beside the fields, up by 80, and let go.
    FrameInput down;
    down.latest_pos = Point{100, 300};
    down.buttons.push_back({PointerButton::Primary, true, {100, 300}, {}});
    h.frame(std::move(down));
    for (float y = 290; y >= 220; y -= 10) {
        FrameInput move;
        move.latest_pos = Point{100, y};
        h.frame(std::move(move));
    }
    FrameInput up;
    up.latest_pos = Point{100, 220};
    up.buttons.push_back({PointerButton::Primary, false, {100, 220}, {}});
    h.frame(std::move(up));
    h.frame();
    const float dragged = login_area()->Scroll.y;
    EXPECT_GT(dragged, before) << "the form followed the drag";
    // The focused field must not pull the form back to itself in later frames.
    for (int i = 0; i < 3; ++i) h.frame();
    EXPECT_EQ(login_area()->Scroll.y, dragged) << "and stays where it was put";
    EXPECT_TRUE(h.app->screen.is<Screen::Login>());
}

} // namespace
} // namespace kelp
