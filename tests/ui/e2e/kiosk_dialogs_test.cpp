// A kiosk guarded by a PIN, driven the way a touch screen drives it: instant
// taps on the PIN pad and the dialogs lying over the on-screen keyboard,
// docked and floating; what shows through the menu and the dialogs over a
// screen full of text; and the size of the symbols on the caps.
#include "e2e_support.hpp"
#include "screen_reading.hpp"

#include "schema/config.hpp"
#include "session/credentials.hpp"
#include "session/secret.hpp"
#include "session/ssh/sshd_fixture.hpp"
#include "ui/login/setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iostream>

namespace kelp {
namespace {

using namespace e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::string_view PIN = "1234";
// The pad's grid: 64 by 48 keys, 8 apart, in the PIN pad's order.
constexpr int PAD_STEP_X = 72;
constexpr int PAD_STEP_Y = 56;
constexpr std::string_view PAD_ORDER = "123456789<0K"; // < erases, K is OK
// The kiosk menu: 240 wide, items 40 high and 10 apart, its bottom-left
// corner at the Menu button's top-left.
constexpr int MENU_WIDTH = 240;
constexpr int MENU_ITEM_HEIGHT = 40;
constexpr int MENU_ITEM_STEP = 50;
// Where the bullets of the typed PIN lie above the pad: their line's top and
// height, and its top when the message of a wrong PIN follows it.
constexpr int BULLETS_ABOVE = 52;
constexpr int WRONG_BULLETS_ABOVE = 75;
constexpr int BULLETS_HEIGHT = 30;
// The colour of the text that the remote command fills the screen with.
constexpr Xvfb::Pixel BRIGHT{255, 0, 255};

// Tinted towards that colour: no pixel of a button or a dialog is, unless
// the text shows through.
bool tinted(const Xvfb::Pixel& p) { return p.r >= p.g + 12 && p.b >= p.g + 12; }

// The PIN pad as one screenshot shows it, found by its first row.
struct Pad {
    std::array<Box, 3> first_row{};

    Box key(char name) const {
        const auto at = static_cast<int>(PAD_ORDER.find(name));
        Box b = first_row[static_cast<std::size_t>(at % 3)];
        b.top += PAD_STEP_Y * (at / 3);
        b.bottom += PAD_STEP_Y * (at / 3);
        return b;
    }
    int top() const { return first_row[0].top; }
    int bottom() const { return key('K').bottom; }
};

std::string binary(std::string_view kind) {
    if (kind == "kept") return E2E_PIN_KEPT;
    return kind == "docked" ? E2E_PIN_DOCKED : E2E_PIN_FLOATING;
}

class PinKiosk : public ::testing::TestWithParam<const char*> {
protected:
    PinKiosk() : user_(sshd_dir_.path() / "home", "Pin-kiosk.7"), sshd_(sshd_dir_, user_) {}

    // The parameter names the kiosk, and after a "/" what the test does there.
    std::string kind() const {
        const std::string_view param = GetParam();
        return std::string(param.substr(0, param.find('/')));
    }
    std::string how() const {
        const std::string_view param = GetParam();
        const std::size_t slash = param.find('/');
        return slash == std::string_view::npos ? "" : std::string(param.substr(slash + 1));
    }
    fs::path data_dir() const { return dir_.path() / "config" / ("org.kelpdrift.E2E.pin" + kind()); }
    std::string server() const { return "127.0.0.1:" + std::to_string(sshd_.port()); }

    // The login of the first kiosk login with PIN 1234; its password
    // in the file the application keeps, or not.
    void remember(bool password, const std::string& known_key = "") {
        fs::create_directories(data_dir());
        const kelp::Setup setup{.server = server(),
                                .username = user_.name(),
                                .login_shell = false,
                                .remember_server = true,
                                .remember_username = true,
                                .pin_hash = make_pin_hash(Secret(PIN))};
        ASSERT_TRUE(write_setup(data_dir() / "setup.toml", setup));
        if (password) {
            FileCredentials::load(data_dir() / "credentials")
                .set(user_.name() + "@" + server(), Secret(user_.password()));
        }
        if (!known_key.empty()) {
            test::write_file(data_dir() / "known_hosts", "[127.0.0.1]:" + std::to_string(sshd_.port()) + " " +
                                                             known_key + "\n");
        }
    }

    void start() {
        ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
        app_ = launch(binary(kind()).c_str(), x_.display(), dir_.path());
        const std::string search = "xdotool search --name 'Kelpdrift E2E PIN " + kind() + "'";
        ASSERT_TRUE(eventually([&] { return !x_.run(search).empty() || !app_->running(); }) && app_->running())
            << read_file(dir_.path() / "stderr");
        window_ = x_.run(search);
        window_ = window_.substr(0, window_.find('\n'));
        x_.run("xdotool windowfocus --sync " + window_);
        // The window's place once its first picture is on the screen: the
        // status bar's two buttons along the bottom of that place.
        ASSERT_TRUE(eventually([&] {
            place_ = window_place(x_, window_);
            whole_ = {place_.x, place_.y, place_.x + place_.width, place_.y + place_.height};
            bar_ = buttons(x_, shot(), status_bar());
            return bar_.size() == 2;
        })) << "no status bar with its two buttons in " << whole_;
    }

    std::string shot() const { return x_.screenshot(dir_.path()); }
    int centre_x() const { return whole_.centre_x(); }
    Box status_bar() const { return {whole_.left, whole_.bottom - STATUS_BAR_HEIGHT, whole_.right, whole_.bottom}; }
    // A bare spot of the status bar, between its two buttons.
    std::optional<Xvfb::Pixel> bar_spot(const std::string& s) const {
        return x_.pixel(s, centre_x(), whole_.bottom - STATUS_BAR_HEIGHT / 2);
    }

    // The Menu and Keyboard buttons, as first seen: a dialog dims them later.
    const std::vector<Box>& bar_buttons() const { return bar_; }

    bool bright_text_shown(const std::string& s) const {
        int n = 0;
        for (int y = whole_.top; y < whole_.top + 100; ++y) {
            for (int px = whole_.left; px < whole_.right; ++px) {
                const auto p = x_.pixel(s, px, y);
                if (p && std::abs(p->r - BRIGHT.r) < 30 && p->g < 40 && std::abs(p->b - BRIGHT.b) < 30) ++n;
            }
        }
        return n > 200;
    }

    // Shows the keyboard and finds its caps.
    std::vector<std::vector<Cap>> show_keyboard() {
        const KeyboardLayout rows = parse_keyboard(default_keyboard());
        std::vector<std::vector<Cap>> caps;
        const auto every_cap_shown = [&] {
            auto seen = all_caps(x_, shot(), place_, rows);
            if (seen) caps = std::move(*seen);
            return seen.has_value();
        };
        toggle_keyboard();
        EXPECT_TRUE(eventually(every_cap_shown, 10s)) << "the on-screen keyboard";
        return caps;
    }
    void toggle_keyboard() {
        const bool shown = keyboard_shown(shot());
        const std::vector<Box> bar = bar_buttons();
        if (bar.size() == 2) tap(x_, bar[1]);
        EXPECT_TRUE(eventually([&] { return keyboard_shown(shot()) != shown; }, 10s)) << "the Keyboard button";
    }
    // The keyboard's bottom row of caps just above the status bar, docked or
    // floating, also dimmed under a dialog.
    bool keyboard_shown(const std::string& s) const {
        int blue = 0;
        for (int px = whole_.left; px < whole_.right; ++px) {
            const auto p = x_.pixel(s, px, status_bar().top - 25);
            if (p && p->b >= 80 && p->b > p->r + 25) ++blue;
        }
        return blue * 5 > whole_.width();
    }

    // The item of the open menu, counted from the bottom one up.
    Box menu_item(int from_bottom) {
        const Box menu = bar_buttons().at(0);
        const int bottom = menu.top - MENU_ITEM_STEP * from_bottom;
        return {menu.left, bottom - MENU_ITEM_HEIGHT, menu.left + MENU_WIDTH, bottom};
    }
    void choose_from_menu(int from_bottom) {
        tap(x_, bar_buttons().at(0));
        // The item's left end, where nothing else is blue.
        const Box item = menu_item(from_bottom);
        EXPECT_TRUE(eventually([&] {
            const auto p = x_.pixel(shot(), item.left + 3, item.centre_y());
            return p && button_blue(*p);
        })) << "no menu";
        tap(x_, item);
    }

    std::optional<Pad> pad(const std::string& s) const {
        auto found = buttons(x_, s, {centre_x() - 120, whole_.top, centre_x() + 120, status_bar().top});
        // Key caps are about as wide, but 46 high.
        std::erase_if(found, [](const Box& b) {
            return std::abs(b.width() - 64) > 2 || std::abs(b.height() - 48) > 1;
        });
        for (std::size_t i = 0; i + 2 < found.size(); ++i) {
            if (std::abs(found[i + 2].top - found[i].top) <= 2 &&
                std::abs(found[i + 1].left - found[i].left - PAD_STEP_X) <= 2) {
                return Pad{{found[i], found[i + 1], found[i + 2]}};
            }
        }
        return std::nullopt;
    }
    Pad await_pad() const {
        std::optional<Pad> found;
        eventually([&] { return (found = pad(shot())).has_value(); }, 10s);
        EXPECT_TRUE(found.has_value()) << "no PIN pad";
        return found.value_or(Pad{});
    }

    // The dialog's row of buttons under the pad.
    std::vector<Box> actions(const std::string& s, const Pad& p) const {
        auto found = buttons(x_, s, {centre_x() - 120, p.bottom() + 4, centre_x() + 120, p.bottom() + 120});
        std::erase_if(found, [](const Box& b) { return std::abs(b.height() - 40) > 4; });
        return found;
    }

    // The bullets of the typed PIN above the pad, one run of light columns
    // each; the line of a wrong PIN's message lies between them and the pad.
    int bullets(const std::string& s, const Pad& p) const {
        const int top = p.top() - (wrong_pin_shown(s, p) ? WRONG_BULLETS_ABOVE : BULLETS_ABOVE);
        int runs = 0;
        bool in_run = false;
        for (int px = centre_x() - 160; px < centre_x() + 160; ++px) {
            bool lit = false;
            for (int y = top; y < top + BULLETS_HEIGHT && !lit; ++y) {
                const auto q = x_.pixel(s, px, y);
                lit = q && q->r > 170 && q->g > 170 && q->b > 170;
            }
            if (lit && !in_run) ++runs;
            in_run = lit;
        }
        return runs;
    }
    bool wrong_pin_shown(const std::string& s, const Pad& p) const {
        return extent(x_, s, {centre_x() - 170, p.top() - 40, centre_x() + 170, p.top()}, colour(255, 110, 110))
            .has_value();
    }

    // The dialog's fill around the pad.
    std::optional<Box> dialog_box(const std::string& s) const {
        return extent(x_, s, {centre_x() - 200, whole_.top, centre_x() + 200, whole_.bottom - STATUS_BAR_HEIGHT},
                      colour(20, 20, 20));
    }
    int tinted_pixels(const std::string& s, const Box& b) const {
        int n = 0;
        for (int y = b.top; y < b.bottom; ++y) {
            for (int px = b.left; px < b.right; ++px) {
                if (const auto p = x_.pixel(s, px, y); p && tinted(*p)) ++n;
            }
        }
        return n;
    }

    // Taps `target`, then waits for the bullets to change from `before`;
    // the count they changed to.
    int tap_and_count(const Box& target, int before) {
        tap(x_, target);
        int now = before;
        eventually(
            [&] {
                const std::string s = shot();
                const auto p = pad(s);
                return p && (now = bullets(s, *p)) != before;
            },
            5s);
        return now;
    }

    // The PIN typed on the pad, each key checked to add one bullet.
    void enter_pin() {
        int count = bullets(shot(), await_pad());
        for (char digit : PIN) {
            const int now = tap_and_count(await_pad().key(digit), count);
            EXPECT_EQ(now, count + 1) << "pad key " << digit;
            count = now;
        }
    }

    // Logins of the test user that the server has accepted so far.
    int logins() const {
        return count_of(test::read_file(sshd_.log()), "Accepted password for " + user_.name());
    }

    void stop() {
        app_->signal(SIGTERM);
        EXPECT_EQ(app_->wait(), 0);
    }

    test::TempDir sshd_dir_;
    test::TestUser user_;
    test::Sshd sshd_;
    TempDir dir_;
    Xvfb x_;
    std::unique_ptr<Child> app_;
    std::string window_;
    WindowPlace place_;
    Box whole_;
    std::vector<Box> bar_;
};

TEST_P(PinKiosk, DialogOverTheKeyboardTakesEachTapOnceAndNothingShowsThrough) {
    remember(true);
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return bright_text_shown(shot()); })) << "no session filling the screen";

    // The menu over the text: its buttons hide what lies under them.
    tap(x_, bar_buttons().at(0));
    std::string s;
    EXPECT_TRUE(eventually([&] {
        s = shot();
        auto found = buttons(x_, s, {whole_.left, whole_.top, whole_.left + MENU_WIDTH + 20, status_bar().top});
        std::erase_if(found, [](const Box& b) { return std::abs(b.width() - MENU_WIDTH) > 4; });
        return found.size() == 2;
    })) << "the menu";
    for (int item = 0; item < 2; ++item) {
        const Box b = menu_item(item);
        EXPECT_EQ(tinted_pixels(s, {b.left + 3, b.top + 3, b.right - 3, b.bottom - 3}), 0)
            << "text shows through menu item " << item << " " << b;
    }
    tap(x_, {centre_x() - 5, status_bar().top + 10, centre_x() + 5, status_bar().top + 20}); // closes it
    EXPECT_TRUE(eventually([&] {
        s = shot();
        return std::ranges::none_of(std::array{0, 1}, [&](int item) {
            const Box b = menu_item(item);
            const auto p = x_.pixel(s, b.left + 3, b.centre_y());
            return p && button_blue(*p);
        });
    })) << "the tap beside the menu did not close it";

    const std::vector<std::vector<Cap>> caps = show_keyboard();
    ASSERT_FALSE(HasFatalFailure());
    const std::optional<Xvfb::Pixel> undimmed = bar_spot(shot());
    choose_from_menu(0); // Logout

    // The first screenshot with the dialog: dimmed behind it, nothing through it.
    std::optional<Pad> shown;
    ASSERT_TRUE(eventually([&] { return (shown = pad(s = shot())).has_value(); }, 10s)) << "no PIN pad";
    const std::optional<Xvfb::Pixel> dimmed = bar_spot(s);
    ASSERT_TRUE(undimmed && dimmed);
    EXPECT_GE(dimmed->r, undimmed->r + 40) << "no dimming behind the dialog when it first shows";
    const std::optional<Box> dialog = dialog_box(s);
    ASSERT_TRUE(dialog.has_value()) << "no dialog fill";
    EXPECT_EQ(tinted_pixels(s, *dialog), 0) << "text shows through the dialog " << *dialog;

    // Every pad key once: one bullet more or less each, none from a cap below.
    int count = bullets(s, *shown);
    EXPECT_EQ(count, 0);
    for (char key : std::string_view("1234567890<")) {
        const int now = tap_and_count(await_pad().key(key), count);
        EXPECT_EQ(now, key == '<' ? count - 1 : count + 1) << "pad key " << key;
        count = now;
    }
    tap(x_, await_pad().key('K')); // a wrong PIN
    EXPECT_TRUE(eventually([&] {
        s = shot();
        const auto p = pad(s);
        return p && wrong_pin_shown(s, *p) && bullets(s, *p) == 0;
    })) << "OK did not check the PIN once";

    // A cap outside the dialog still types into the PIN.
    const Cap one = caps.at(0).at(1);
    ASSERT_TRUE(one.right < dialog->left || one.left > dialog->right);
    EXPECT_EQ(tap_and_count({one.left, one.top, one.right, one.bottom}, 0), 1) << "the keyboard's 1";
    EXPECT_EQ(tap_and_count(await_pad().key('<'), 1), 0);

    // The Menu button beside the dialog opens no menu while the dialog is
    // open: one would lie under the dialog's dimming, out of reach. The tap
    // has been taken once the Backspace key pressed after it has erased a
    // digit (a key closes no menu, where a tap beside it would).
    const Box first_item = menu_item(0);
    const auto menu_spot = [&] { return x_.pixel(shot(), first_item.left + 3, first_item.centre_y()); };
    EXPECT_EQ(tap_and_count(await_pad().key('1'), 0), 1);
    const auto before_menu = menu_spot();
    tap(x_, bar_buttons().at(0));
    x_.run("xdotool key BackSpace");
    EXPECT_TRUE(eventually([&] {
        s = shot();
        const auto p = pad(s);
        return p && bullets(s, *p) == 0;
    })) << "the Backspace key did not erase the digit";
    const auto after_menu = menu_spot();
    ASSERT_TRUE(before_menu && after_menu);
    EXPECT_TRUE(before_menu->r == after_menu->r && before_menu->g == after_menu->g && before_menu->b == after_menu->b)
        << "the Menu button opened a menu under the dialog";

    // Cancel closes the dialog and nothing else.
    s = shot();
    std::vector<Box> row = actions(s, pad(s).value_or(Pad{}));
    ASSERT_EQ(row.size(), 2u) << "Logout and Cancel";
    tap(x_, row[1]);
    EXPECT_TRUE(eventually([&] { return !pad(shot()); })) << "Cancel did not close the dialog";
    // A logout would have come in the frame that closed the dialog.
    EXPECT_TRUE(fs::exists(data_dir() / "setup.toml")) << "Cancel logged out";

    // The right PIN on the pad, then Logout.
    choose_from_menu(0);
    enter_pin();
    s = shot();
    row = actions(s, pad(s).value_or(Pad{}));
    ASSERT_EQ(row.size(), 2u) << "Logout and Cancel";
    tap(x_, row[0]);
    EXPECT_TRUE(eventually([&] { return !fs::exists(data_dir() / "setup.toml"); })) << "the right PIN did not log out";
    stop();
}

INSTANTIATE_TEST_SUITE_P(Keyboard, PinKiosk, ::testing::Values("docked", "floating"));

using PinKioskExit = PinKiosk;

// On the login form the menu offers Exit behind the PIN.
TEST_P(PinKioskExit, RightPinOnThePadOverTheKeyboardExits) {
    remember(false);
    start();
    ASSERT_FALSE(HasFatalFailure());
    toggle_keyboard();
    choose_from_menu(0); // Exit
    enter_pin();
    tap(x_, await_pad().key('K'));
    EXPECT_EQ(app_->wait(10s), 0) << "the right PIN did not exit";
}

INSTANTIATE_TEST_SUITE_P(Keyboard, PinKioskExit, ::testing::Values("floating"));

using PinKioskAccept = PinKiosk;

TEST_P(PinKioskAccept, RightPinOnThePadOverTheKeyboardAcceptsAChangedKey) {
    const fs::path stranger = sshd_dir_.path() / "stranger";
    test::run("ssh-keygen -q -t ed25519 -N '' -f " + stranger.string());
    const std::string pub = test::read_file(stranger.string() + ".pub");
    remember(true, pub.substr(0, pub.find(' ', pub.find(' ') + 1)));
    start();
    ASSERT_FALSE(HasFatalFailure());

    // Accept new key, Retry now and Logout on the card.
    std::vector<Box> card;
    ASSERT_TRUE(eventually([&] {
        const std::string s = shot();
        const auto fill = extent(x_, s, {whole_.left, whole_.top, whole_.right, status_bar().top}, colour(60, 8, 8));
        return fill && (card = buttons(x_, s, *fill)).size() == 3;
    })) << "no changed-key card";
    tap(x_, card[0]);
    await_pad();
    // The keyboard shown under the dialog: the card would lie under the
    // floating one.
    toggle_keyboard();
    enter_pin();
    tap(x_, await_pad().key('K'));
    EXPECT_TRUE(eventually([&] { return fs::exists(sshd_dir_.path() / "home" / "kelp_ran"); }))
        << "the session did not start after the key was accepted";
    const std::string learnt = test::read_file(sshd_.host_key().string() + ".pub").substr(0, 40);
    EXPECT_NE(test::read_file(data_dir() / "known_hosts").find(learnt), std::string::npos) << "the key was not stored";
    stop();
}

INSTANTIATE_TEST_SUITE_P(Keyboard, PinKioskAccept, ::testing::Values("floating"));

using PinKioskTyping = PinKiosk;

// The form that the logout brings back takes a burst typed at once, with
// no input in between: the server, the username and the password all arrive
// whole, as the login they allow shows.
TEST_P(PinKioskTyping, BurstAfterALogoutWithThePinArrivesWhole) {
    remember(true);
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return bright_text_shown(shot()); })) << "no session filling the screen";
    choose_from_menu(0); // Logout
    enter_pin();
    std::string s = shot();
    const std::vector<Box> row = actions(s, pad(s).value_or(Pad{}));
    ASSERT_EQ(row.size(), 2u) << "Logout and Cancel";
    tap(x_, row[0]);
    // The empty form, with its Connect button.
    ASSERT_TRUE(eventually([&] {
        const Box form{whole_.left, whole_.top, whole_.right, status_bar().top};
        return !fs::exists(data_dir() / "setup.toml") && buttons(x_, shot(), form).size() == 1;
    })) << "not logged out";

    const int before = logins();
    type_burst(x_, dir_.path(), server() + "\t" + user_.name() + "\t" + user_.password() + "\n");
    EXPECT_TRUE(eventually([&] { return logins() == before + 1; }, 30s)) << "the burst did not log in";
    stop();
}

INSTANTIATE_TEST_SUITE_P(Keyboard, PinKioskTyping, ::testing::Values("docked"));

using PinKioskLogoutTyping = PinKiosk;

// A busy kiosk takes the logout, and the password typed at once after it,
// in one frame: the program is held still while both are typed. Where the
// logout keeps the remembered login, the form that comes back asks for the
// password alone, and the password with its Enter logs in again (else the
// whole form is typed), however the logout was confirmed: the PIN typed
// and Enter, the PIN tapped on the pad and OK or Logout, the PIN tapped on
// the on-screen keyboard, docked or floating, and Logout.
TEST_P(PinKioskLogoutTyping, PasswordTypedAtOnceLogsInAgain) {
    remember(true);
    start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(eventually([&] { return bright_text_shown(shot()); })) << "no session filling the screen";
    std::vector<std::vector<Cap>> caps;
    if (how() == "keyboard") caps = show_keyboard();
    ASSERT_FALSE(HasFatalFailure());
    choose_from_menu(0); // Logout
    const Pad p = await_pad();
    const std::vector<Box> row = actions(shot(), p);
    ASSERT_EQ(row.size(), 2u) << "Logout and Cancel";

    const int before = logins();
    app_->signal(SIGSTOP);
    if (how() == "enter") {
        x_.run("xdotool type " + std::string(PIN));
        x_.run("xdotool key Return");
    } else if (how() == "keyboard") {
        const KeyboardLayout rows = parse_keyboard(default_keyboard());
        for (char digit : PIN) {
            const std::optional<KeyAt> at = find_key(rows, rows, {LayoutKey::Literal{std::string(1, digit)}});
            ASSERT_TRUE(at.has_value()) << digit;
            const Cap& c = caps.at(at->row).at(at->index);
            tap(x_, {c.left, c.top, c.right, c.bottom});
        }
        tap(x_, row[0]);
    } else {
        for (char digit : PIN) tap(x_, p.key(digit));
        tap(x_, how() == "ok" ? p.key('K') : row[0]);
    }
    // Where the logout forgets the login, the whole form, Tab to Tab.
    const std::string form = kind() == "kept" ? "" : server() + "\t" + user_.name() + "\t";
    const fs::path typed = dir_.path() / "typed";
    test::write_file(typed, form + user_.password());
    x_.run("xdotool type --delay 8 --file " + typed.string());
    x_.run("xdotool key Return");
    app_->signal(SIGCONT);
    EXPECT_TRUE(eventually([&] { return logins() == before + 1; }, 30s)) << "the password did not log in again";
    stop();
}

INSTANTIATE_TEST_SUITE_P(Confirmed, PinKioskLogoutTyping, ::testing::Values("kept/enter", "kept/ok", "kept/button", "kept/keyboard",
                                           "docked/enter", "floating/keyboard"),
                         [](const auto& info) {
                             std::string name = info.param;
                             name[name.find('/')] = '_';
                             return name;
                         });

// The light pixels of a label inside a box.
std::optional<Box> label(const Xvfb& x, const std::string& s, const Box& b) {
    return extent(x, s, {b.left + 3, b.top + 3, b.right - 3, b.bottom - 3},
                  [](const Xvfb::Pixel& p) { return std::min({p.r, p.g, p.b}) > 150; });
}

using PinKioskSymbols = PinKiosk;

// The arrows of the keyboard and the pad's erase arrow are as large as the
// labels beside them: their long side as high as a capital or a digit.
TEST_P(PinKioskSymbols, ArrowsAsLargeAsTheLabelsBesideThem) {
    remember(false);
    start();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<std::vector<Cap>> caps = show_keyboard();
    ASSERT_FALSE(HasFatalFailure());
    const std::string s = shot();
    const KeyboardLayout rows = parse_keyboard(default_keyboard());
    const auto cap_label = [&](const char* name) {
        const std::optional<KeyAt> at = find_key(rows, rows, {LayoutKey::Named{name}});
        EXPECT_TRUE(at.has_value()) << name;
        const Cap& c = caps.at(at->row).at(at->index);
        return label(x_, s, {c.left, c.top, c.right, c.bottom});
    };
    const std::optional<Box> del = cap_label("del");
    ASSERT_TRUE(del.has_value());
    for (const char* arrow : {"up", "down", "left", "right"}) {
        const std::optional<Box> glyph = cap_label(arrow);
        ASSERT_TRUE(glyph.has_value()) << arrow;
        std::cout << arrow << " " << *glyph << ", Del " << *del << "\n";
        EXPECT_LE(std::abs(std::max(glyph->width(), glyph->height()) - del->height()), 2)
            << arrow << " is " << *glyph << " beside Del's " << *del;
    }

    choose_from_menu(0); // Exit, behind the PIN
    const Pad p = await_pad();
    const std::string d = shot();
    const std::optional<Box> erase = label(x_, d, p.key('<'));
    const std::optional<Box> zero = label(x_, d, p.key('0'));
    ASSERT_TRUE(erase && zero);
    std::cout << "erase " << *erase << ", 0 " << *zero << "\n";
    EXPECT_LE(std::abs(std::max(erase->width(), erase->height()) - zero->height()), 2)
        << "the pad's erase arrow is " << *erase << " beside the 0 of " << *zero;
    stop();
}

INSTANTIATE_TEST_SUITE_P(Keyboard, PinKioskSymbols, ::testing::Values("docked"));

} // namespace
} // namespace kelp
