// The real executable of an SSH application against a real sshd, watched the
// way a kiosk is: screenshots with nobody touching the screen, then taps.
#include "e2e_support.hpp"
#include "screen_reading.hpp"

#include "session/base64.hpp"
#include "session/ssh/sshd_fixture.hpp"
#include "support/as_user.hpp"
#include "support/same_bytes.hpp"
#include "support/small_file_system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iostream>
#include <memory>

#include <pwd.h>
#include <sys/stat.h>

namespace kelp {
namespace {

using namespace e2e;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* TITLE = "Kelpdrift E2E SSH";
// The changed-key card's fill and the banner strip's.
PixelTest key_changed_fill() { return colour(60, 8, 8); }
PixelTest banner_fill() { return colour(90, 60, 0); }
// A button's fill under the pointer.
PixelTest hovered() { return colour(66, 150, 250); }

class SshScreens : public ::testing::Test {
protected:
    SshScreens() : user_(sshd_dir_.path() / "home", "pw-Cards.9"), port_(test::free_port()) {}

    fs::path data_dir() const { return dir_.path() / "config" / "org.kelpdrift.E2E.ssh"; }
    std::string server() const { return "127.0.0.1:" + std::to_string(port_); }

    // A remembered login with its password in the unprotected file (Base64
    // twice, as the file keeps it), and optionally a known key of the server.
    void remember_login(const std::string& known_key) {
        fs::create_directories(data_dir());
        test::write_file(data_dir() / "setup.toml", "server = \"" + server() + "\"\nusername = \"" + user_.name() +
                                                        "\"\nlogin_shell = false\n");
        test::write_file(data_dir() / "credentials", "\"" + user_.name() + "@" + server() + "\" = \"" +
                                                         base64_encode(base64_encode(user_.password())) + "\"\n");
        if (!known_key.empty()) {
            test::write_file(data_dir() / "known_hosts",
                             "[127.0.0.1]:" + std::to_string(port_) + " " + known_key + "\n");
        }
    }

    // "type base64" of a fresh key that no server here holds.
    std::string stranger_key() {
        const fs::path key = sshd_dir_.path() / "stranger";
        test::run("ssh-keygen -q -t ed25519 -N '' -f " + key.string());
        const std::string pub = test::read_file(key.string() + ".pub");
        return pub.substr(0, pub.find(' ', pub.find(' ') + 1));
    }

    // The window opens centred at `size`, as the remembered window size asks:
    // without a window manager the computed size would hang over the
    // screen's edges, and a window moved by xdotool leaves SDL with a stale
    // idea of where the pointer is.
    // With `user`, the program runs as that user, with no other group, and
    // the window size is written as that user's file.
    void start_app(std::pair<int, int> size = {1024, 700}, std::optional<uid_t> user = std::nullopt) {
        ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
        fs::create_directories(data_dir());
        const fs::path window_file = data_dir() / "window.toml";
        test::write_file(window_file, "width = " + std::to_string(size.first) +
                                          ".0\nheight = " + std::to_string(size.second) + ".0\n");
        if (user) {
            ASSERT_EQ(::chown(window_file.c_str(), *user, *user), 0);
            const std::string id = std::to_string(*user);
            app_ = launch("/usr/bin/setpriv", x_.display(), dir_.path(), {},
                          {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", E2E_SSH});
        } else {
            app_ = launch(E2E_SSH, x_.display(), dir_.path());
        }
        const std::string search = std::string("xdotool search --name '") + TITLE + "'";
        ASSERT_TRUE(eventually([&] { return !x_.run(search).empty() || !app_->running(); }) && app_->running())
            << read_file(dir_.path() / "stderr");
        window_ = x_.run(search);
        window_ = window_.substr(0, window_.find('\n'));
    }

    void start_sshd() { sshd_.emplace(server_dir_, user_, test::SshdOptions{.extra_config = {}, .port = port_}); }

    // Connections the server took, and those that ended, by its log.
    int log_count(const std::string& line) const {
        const std::string log = test::read_file(sshd_->log());
        int n = 0;
        for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    }
    int connections() const { return log_count("Connection from"); }
    int closed() const { return log_count("Connection closed by 127.0.0.1"); }

    Box window_box() const {
        const WindowPlace p = window_place(x_, window_);
        return {p.x, p.y, p.x + p.width, p.y + p.height};
    }
    // Below the banner strip, where the screens and dialogs lie.
    Box screen_box() const {
        Box b = window_box();
        b.top += 80;
        return b;
    }
    std::string shot() const { return x_.screenshot(dir_.path()); }

    // Input that changes nothing on screen but the hover colour of
    // `button`: the pointer to a bare corner, then onto the button. Once the
    // button shows that colour, the program has drawn after the input.
    void nudge(const Box& button) const {
        const auto lit = [&] {
            const auto p = x_.pixel(shot(), button.left + 3, button.centre_y());
            return p && hovered()(*p);
        };
        const Box w = window_box();
        x_.run("xdotool mousemove " + std::to_string(w.left + 3) + " " + std::to_string(w.bottom - 3));
        EXPECT_TRUE(eventually([&] { return !lit(); })) << "the pointer did not leave " << button;
        x_.run("xdotool mousemove " + std::to_string(button.left + 3) + " " + std::to_string(button.centre_y()));
        EXPECT_TRUE(eventually(lit)) << "no hover colour on " << button;
    }

    // The buttons of the screen once `count` of them are shown, or the ones
    // last seen when that does not happen.
    std::vector<Box> await_buttons(std::size_t count, const std::function<bool(const Box&)>& which = nullptr,
                                   std::chrono::milliseconds limit = PATIENCE) {
        std::vector<Box> found;
        eventually(
            [&] {
                found = buttons(x_, shot(), screen_box());
                if (which) std::erase_if(found, [&](const Box& b) { return !which(b); });
                return found.size() == count;
            },
            limit);
        return found;
    }

    // Height of the banner strip down the window's left edge.
    int strip_height(const std::string& s) const {
        const Box w = window_box();
        int y = w.top;
        while (y < w.bottom && x_.pixel(s, w.left + 2, y) && banner_fill()(*x_.pixel(s, w.left + 2, y))) ++y;
        return y - w.top;
    }

    test::TempDir sshd_dir_;
    test::TempDir server_dir_;
    test::TestUser user_;
    std::uint16_t port_;
    TempDir dir_;
    Xvfb x_;
    std::unique_ptr<Child> app_;
    std::string window_;
    std::optional<test::Sshd> sshd_;
};

// What a changed-key card shows once nothing moves: its outline and its
// three buttons (Accept new key, Retry now, Logout).
struct CardView {
    std::optional<Box> card;
    std::vector<Box> buttons;
};

class ChangedKeyCard : public SshScreens, public ::testing::WithParamInterface<std::pair<int, int>> {
protected:
    CardView view() {
        const std::string s = shot();
        CardView v;
        v.card = extent(x_, s, screen_box(), key_changed_fill());
        if (v.card) v.buttons = buttons(x_, s, *v.card);
        return v;
    }
    // The card once it is complete with no input after it came up (its
    // three buttons, as the next look finds them too), and after input that
    // changes nothing.
    std::pair<CardView, CardView> settled_and_nudged() {
        CardView still;
        EXPECT_TRUE(eventually([&] {
            const CardView before = still;
            still = view();
            return still.buttons.size() == 3 && still.card == before.card && still.buttons == before.buttons;
        })) << "no complete changed-key card without input";
        if (still.buttons.empty()) return {still, still};
        nudge(still.buttons[0]);
        return {still, view()};
    }
};

TEST_P(ChangedKeyCard, CompleteWithoutInputAndBannerStripFollowsLogout) {
    remember_login(stranger_key());
    start_app(GetParam());
    ASSERT_FALSE(HasFatalFailure());
    // The server is away: the interrupted card with Retry now and Logout.
    ASSERT_EQ(await_buttons(2).size(), 2u) << "no interrupted card";
    const int two_banners = strip_height(shot());
    start_sshd();

    auto [still, nudged] = settled_and_nudged();
    EXPECT_EQ(still.buttons.size(), 3u) << "card " << still.card.value_or(Box{}) << " before any input";
    EXPECT_EQ(still.card, nudged.card) << "the card's size waited for input";
    ASSERT_EQ(nudged.buttons.size(), 3u);

    const int before = connections();
    tap(x_, nudged.buttons[1]); // Retry now
    // Over once the server saw the program leave again, at the changed key.
    ASSERT_TRUE(eventually([&] { return connections() > before && closed() >= connections(); }))
        << "Retry now did not connect";
    std::tie(still, nudged) = settled_and_nudged();
    EXPECT_EQ(still.buttons.size(), 3u) << "card " << still.card.value_or(Box{}) << " after Retry now";
    EXPECT_EQ(still.card, nudged.card) << "the card's size waited for input after Retry now";
    ASSERT_EQ(nudged.buttons.size(), 3u);

    tap(x_, nudged.buttons[2]); // Logout
    const auto dialog = await_buttons(2, [](const Box& b) { return std::abs(b.width() - 100) <= 4; });
    ASSERT_EQ(dialog.size(), 2u) << "no logout dialog";
    tap(x_, dialog[0]);
    ASSERT_TRUE(eventually([&] { return !fs::exists(data_dir() / "setup.toml"); })) << "not logged out";
    // The login form shows only the banner meant for it, with no input
    // after the logout (as the next look finds it too). A strip of no height
    // is the dialog's dimming still on screen, not a banner.
    int still_strip = 0;
    EXPECT_TRUE(eventually([&] {
        const int before = still_strip;
        still_strip = strip_height(shot());
        return still_strip > 0 && still_strip < two_banners && still_strip == before;
    })) << "no banner strip below two banners' height without input (last seen " << still_strip << ")";
    const std::vector<Box> connect = await_buttons(1);
    ASSERT_EQ(connect.size(), 1u) << "no Connect button";
    nudge(connect[0]);
    const int nudged_strip = strip_height(shot());
    EXPECT_LT(nudged_strip, two_banners);
    EXPECT_EQ(still_strip, nudged_strip) << "the banner strip's height waited for input";

    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, ChangedKeyCard,
                         ::testing::Values(std::pair(1024, 700), std::pair(700, 450)));

TEST_F(SshScreens, HostKeyQuestionUnderTheLogoutDialogIsAnsweredAfterIt) {
    remember_login("");
    // The server takes the connection but does not answer yet: the program
    // waits in the handshake, up to connect_timeout_secs (20), and its card
    // holds still meanwhile, with one button: Logout.
    start_sshd();
    ASSERT_EQ(::kill(sshd_->pid(), SIGSTOP), 0);
    start_app();
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<Box> card = await_buttons(1);
    ASSERT_EQ(card.size(), 1u) << "no reconnecting card";
    tap(x_, card[0]); // Logout
    const auto is_dialog_button = [](const Box& b) { return std::abs(b.width() - 100) <= 4; };
    std::vector<Box> dialog = await_buttons(2, is_dialog_button);
    ASSERT_EQ(dialog.size(), 2u) << "no logout dialog";

    // The server answers with a key never seen: its question arrives while
    // the dialog is open.
    ASSERT_EQ(::kill(sshd_->pid(), SIGCONT), 0);
    const Box w = window_box();
    const int cx = (w.left + w.right) / 2;
    const int cy = (w.top + w.bottom) / 2;
    // The question's body text sticks out left of the narrower dialog.
    const auto question_beside = [&](const std::string& s) {
        return extent(x_, s, {cx - 262, cy - 90, cx - 180, cy + 90},
                      [](const Xvfb::Pixel& p) { return p.r > 180 && p.g > 180 && p.b > 180; })
            .has_value();
    };
    const auto dialog_buttons = [&](const std::string& s) {
        auto found = buttons(x_, s, screen_box());
        std::erase_if(found, [&](const Box& b) { return !is_dialog_button(b); });
        return found;
    };
    // Both are shown, once each has had its frame to lay itself out unseen.
    std::string s;
    eventually([&] {
        s = shot();
        return question_beside(s) && dialog_buttons(s).size() == 2;
    });
    EXPECT_TRUE(question_beside(s)) << "the host-key question is not shown beside the dialog";
    dialog = dialog_buttons(s);
    ASSERT_EQ(dialog.size(), 2u) << "the logout dialog went";

    tap(x_, dialog[1]); // Cancel
    const auto question = await_buttons(2, [](const Box& b) { return b.width() < 90; });
    ASSERT_EQ(question.size(), 2u) << "the host-key question did not stay";
    tap(x_, question[0]); // Trust
    EXPECT_TRUE(eventually([&] { return fs::exists(sshd_dir_.path() / "home" / "kelp_ran"); }))
        << "the session did not start after Trust";
    const std::string learnt = test::read_file(sshd_->host_key().string() + ".pub").substr(0, 40);
    EXPECT_NE(test::read_file(data_dir() / "known_hosts").find(learnt), std::string::npos) << "the key was not learnt";
    EXPECT_TRUE(fs::exists(data_dir() / "setup.toml")) << "Cancel logged out";

    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait(), 0);
}

// Accepting a changed key when the data directory's disk is full: the card
// stays (no reconnection), known_hosts is as it was with nothing left beside
// it, and the next connection meets the changed key again.
TEST_F(SshScreens, AcceptingAChangedKeyOnAFullDiskKeepsKnownHostsAndTheCard) {
    fs::create_directories(data_dir());
    testing_support::SmallFileSystem disk(data_dir());
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    // A stale short RSA key stored for a server whose RSA key is longer, in
    // a file that fills most of its one block: the new file needs two.
    const fs::path stale = sshd_dir_.path() / "stale";
    ASSERT_EQ(test::run("ssh-keygen -q -t rsa -b 1024 -N '' -f " + stale.string()), 0);
    std::string stale_key = test::read_file(stale.string() + ".pub");
    stale_key = stale_key.substr(0, stale_key.find(' ', stale_key.find(' ') + 1));
    remember_login(stale_key);
    const std::string other_key = stranger_key();
    std::string others;
    while (others.size() < 3700) {
        others += "other" + std::to_string(others.size()) + ".example.org " + other_key + "\n";
    }
    const fs::path known_hosts = data_dir() / "known_hosts";
    const std::string before = others + test::read_file(known_hosts);
    test::write_file(known_hosts, before);
    sshd_.emplace(server_dir_, user_, test::SshdOptions{.extra_config = {}, .key_type = "rsa", .port = port_});
    start_app();
    ASSERT_FALSE(HasFatalFailure());

    std::vector<Box> card = await_buttons(3);
    ASSERT_EQ(card.size(), 3u) << "no changed-key card" << read_file(dir_.path() / "stderr");
    disk.fill();
    const int before_accept = connections();
    // The card's title, and below it the error line once the acceptance failed.
    const auto warning_height = [&] {
        const auto warning = extent(x_, shot(), screen_box(), colour(255, 110, 110));
        return warning ? warning->height() : 0;
    };
    const int title_only = warning_height();
    tap(x_, card[0]); // Accept new key
    EXPECT_TRUE(eventually([&] { return warning_height() > title_only + 20; }, 20s)) << "no error on the card";
    EXPECT_EQ(connections(), before_accept) << "connected again although the key was not stored";
    EXPECT_TRUE(testing_support::same_bytes(test::read_file(known_hosts), before));
    for (const auto& entry : fs::directory_iterator(data_dir())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "left behind: " << entry.path();
    }
    card = await_buttons(3);
    ASSERT_EQ(card.size(), 3u) << "the card went";

    tap(x_, card[1]); // Retry now
    ASSERT_TRUE(eventually([&] { return connections() > before_accept && closed() >= connections(); }))
        << "Retry now did not connect";
    EXPECT_EQ(await_buttons(3).size(), 3u) << "the changed key is met again";
    EXPECT_TRUE(testing_support::same_bytes(test::read_file(known_hosts), before));

    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait(), 0);
}

// An ordinary user's known_hosts whose group is still root's (after `sudo
// chown user known_hosts`): the changed key accepted through the window is
// stored, and the session starts.
TEST_F(SshScreens, AUserAcceptsAChangedKeyIntoAKnownHostsOfAnotherGroup) {
    const uid_t user = testing_support::unused_id();
    remember_login(stranger_key());
    const fs::path known_hosts = data_dir() / "known_hosts";
    // The user's own data directory, in folders the user can pass through.
    fs::permissions(dir_.path(), fs::perms(0755));
    ASSERT_EQ(::chown((dir_.path() / "config").c_str(), user, user), 0);
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "config")) {
        ASSERT_EQ(::chown(entry.path().c_str(), user, user), 0) << entry.path();
    }
    ASSERT_EQ(::chown(known_hosts.c_str(), user, 0), 0);
    start_sshd();
    start_app({1024, 700}, user);
    ASSERT_FALSE(HasFatalFailure());

    const auto card = await_buttons(3);
    ASSERT_EQ(card.size(), 3u) << "no changed-key card\n" << read_file(dir_.path() / "stderr");
    tap(x_, card[0]); // Accept new key
    EXPECT_TRUE(eventually([&] { return fs::exists(sshd_dir_.path() / "home" / "kelp_ran"); }))
        << "the session did not start after the key was accepted\n" << read_file(dir_.path() / "stderr");
    const std::string learnt = test::read_file(sshd_->host_key().string() + ".pub").substr(0, 40);
    EXPECT_NE(test::read_file(known_hosts).find(learnt), std::string::npos) << "the key was not stored";
    struct stat st{};
    ASSERT_EQ(::stat(known_hosts.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user);
    EXPECT_EQ(st.st_gid, user) << "root's group cannot be kept by the user";

    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait(), 0);
}

// A uid without a password-database entry and no HOME, as in a container
// started with an arbitrary uid: no data directory, so the first-time
// question, and then the session runs.
TEST_F(SshScreens, LoginWithoutAHomeThroughTheWindow) {
    uid_t uid = 54321;
    while (::getpwuid(uid) != nullptr) ++uid;
    start_sshd();
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
    const std::string id = std::to_string(uid);
    app_ = launch("/usr/bin/setpriv", x_.display(), dir_.path(), {{"HOME", ""}, {"XDG_CONFIG_HOME", ""}},
                  {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", E2E_SSH});
    const std::string search = std::string("xdotool search --name '") + TITLE + "'";
    ASSERT_TRUE(eventually([&] { return !x_.run(search).empty() || !app_->running(); }) && app_->running())
        << read_file(dir_.path() / "stderr");
    window_ = x_.run(search);
    window_ = window_.substr(0, window_.find('\n'));
    x_.run("xdotool windowfocus --sync " + window_);

    // Typed text reaches the program once its window has the input focus: a
    // letter typed into the server field until it shows there.
    // Server, username and password, from the top.
    std::vector<Box> fields;
    ASSERT_TRUE(eventually([&] { return (fields = boxes(x_, shot(), screen_box(), colour(33, 51, 77))).size() >= 3; }))
        << "no login form";
    // How wide the light text in the field is; the text cursor alone is a
    // line.
    const auto text_width = [&](const Box& field) {
        const auto text = extent(x_, shot(), field, [](const Xvfb::Pixel& p) { return p.r > 150 && p.g > 150; });
        return text ? text->width() : 0;
    };
    bool warm = false;
    for (int attempt = 0; attempt < 20 && !warm; ++attempt) {
        x_.run("xdotool type w");
        warm = eventually([&] { return text_width(fields[0]) > 5; }, 1000ms);
    }
    ASSERT_TRUE(warm) << "no typed text reached the program";
    x_.run("xdotool key --delay 40 ctrl+a BackSpace");
    ASSERT_TRUE(eventually([&] { return text_width(fields[0]) <= 3; }, 10s)) << "the field was not emptied";
    x_.run("xdotool type --delay 40 '" + server() + "'");
    // Each field is typed into once its text cursor shows: a key that comes
    // in the frame that takes the Tab is not this test's matter.
    for (const auto& [field, text] : {std::pair(fields[1], user_.name()), std::pair(fields[2], user_.password())}) {
        x_.run("xdotool key Tab");
        ASSERT_TRUE(eventually([&] { return text_width(field) > 0; }, 10s)) << "the focus did not move on";
        x_.run("xdotool type --delay 40 '" + text + "'");
    }
    x_.run("xdotool key Return");

    const auto question = await_buttons(2, [](const Box& b) { return b.width() < 90; });
    ASSERT_EQ(question.size(), 2u) << "no host-key question\n"
                                   << read_file(dir_.path() / "stderr") << test::read_file(sshd_->log());
    tap(x_, question[0]); // Trust
    EXPECT_TRUE(eventually([&] { return fs::exists(sshd_dir_.path() / "home" / "kelp_ran"); }))
        << "the session did not start\n" << test::read_file(sshd_->log());
    EXPECT_FALSE(fs::exists(dir_.path() / "config")) << "no data directory";

    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait(), 0);
}

// A kiosk's first login with the docked on-screen keyboard: the form above
// it keeps the Connect button and the message within reach.
TEST(KioskLogin, ConnectAndMessageStayAboveTheDockedKeyboard) {
    TempDir dir;
    Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const auto app = launch(E2E_KIOSK, x.display(), dir.path());
    const std::string search = "xdotool search --name 'Kelpdrift E2E Kiosk'";
    ASSERT_TRUE(eventually([&] { return !x.run(search).empty() || !app->running(); }) && app->running())
        << read_file(dir.path() / "stderr");
    std::string window = x.run(search);
    window = window.substr(0, window.find('\n'));
    // Read once the program drew its first frame, when the window has its size.
    Box whole;
    Box bar;
    const auto place = [&] {
        const WindowPlace p = window_place(x, window);
        whole = {p.x, p.y, p.x + p.width, p.y + p.height};
        bar = {whole.left, whole.bottom - 52, whole.right, whole.bottom};
    };

    // The status bar's two buttons; the Keyboard one on the right.
    std::vector<Box> found;
    ASSERT_TRUE(eventually([&] {
        place();
        return (found = buttons(x, x.screenshot(dir.path()), bar)).size() == 2;
    })) << found.size() << " buttons in the status bar " << bar;
    tap(x, found[1]);
    // The keys are 46 high; the form's Connect button is the one lower button above them.
    const auto keyboard_top = [](const std::vector<Box>& all) {
        int top = INT_MAX;
        for (const Box& b : all) {
            if (std::abs(b.height() - 46) <= 2) top = std::min(top, b.top);
        }
        return top;
    };
    const auto connect = [&](const std::vector<Box>& all) {
        std::vector<Box> above;
        for (const Box& b : all) {
            if (b.height() < 44 && b.bottom <= keyboard_top(all)) above.push_back(b);
        }
        return above;
    };
    const Box screen{whole.left, whole.top, whole.right, bar.top};
    ASSERT_TRUE(eventually([&] {
        found = buttons(x, x.screenshot(dir.path()), screen);
        return keyboard_top(found) != INT_MAX && connect(found).size() == 1;
    })) << "no Connect button above the keyboard, keyboard at " << keyboard_top(found);

    // A tap on the password field, the third of the form's edits (280 wide);
    // the form keeps it and Connect above the keyboard.
    const auto fields = [&](const std::string& s) {
        auto all = boxes(x, s, {whole.left, whole.top, whole.right, keyboard_top(found)}, colour(33, 51, 77));
        std::erase_if(all, [](const Box& b) { return std::abs(b.width() - 280) > 4; });
        return all;
    };
    std::vector<Box> edits = fields(x.screenshot(dir.path()));
    ASSERT_GE(edits.size(), 3u) << "server, username and password edits";
    // The tap has been taken once the text cursor, the only light pixels
    // of an empty field, has left the server field at the top for another.
    const auto cursor_in = [&](const std::string& s, const Box& field) {
        return extent(x, s, field, [](const Xvfb::Pixel& p) { return p.r > 150 && p.g > 150; }).has_value();
    };
    tap(x, edits[2]);
    ASSERT_TRUE(eventually([&] {
        const std::string s = x.screenshot(dir.path());
        const std::vector<Box> now = fields(s);
        return !now.empty() && !cursor_in(s, now.front()) &&
               std::ranges::count_if(now, [&](const Box& f) { return cursor_in(s, f); }) == 1;
    })) << "the tap did not give the password field the focus";
    ASSERT_TRUE(eventually([&] { return connect(found = buttons(x, x.screenshot(dir.path()), screen)).size() == 1; }))
        << "Connect went under the keyboard";

    // Connect with nothing typed: the message comes, above the keyboard too,
    // with Connect.
    const Box button = connect(found)[0];
    tap(x, button);
    std::optional<Box> message;
    EXPECT_TRUE(eventually([&] {
        const std::string s = x.screenshot(dir.path());
        message = extent(x, s, {whole.left, whole.top, whole.right, keyboard_top(found)}, colour(255, 110, 110));
        return message && message->width() > 40 && connect(buttons(x, s, screen)).size() == 1;
    })) << "no message, or Connect went under the keyboard";
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(), 0);
}

} // namespace
} // namespace kelp
