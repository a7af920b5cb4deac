// The real executable driven the way kiosks and fast typists drive it: taps
// that press and release at once on the on-screen keyboard, bursts of typed
// keys, and a status card that nobody touches.
#include "e2e_support.hpp"
#include "screen_reading.hpp"

#include "schema/config.hpp"
#include "schema/keyboard.hpp"
#include "session/credentials.hpp"
#include "session/ssh/sshd_fixture.hpp"
#include "ui/login/setup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <sstream>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

// Last: its macros (None, Bool) would rename what the headers above declare.
#include "pictures.hpp"

namespace kelp {
namespace {

using namespace e2e;
using namespace std::chrono_literals;

constexpr const char* SSH_TITLE = "Kelpdrift E2E ssh";
constexpr const char* SSH_APP_ID = "org.kelpdrift.E2E.inputssh";

// The id of the first window with the title, once one is shown.
std::string await_window(const Xvfb& x, Child& app, const std::string& title, const fs::path& dir) {
    std::string found;
    eventually([&] {
        found = x.run("xdotool search --name '" + title + "'");
        return !found.empty() || !app.running();
    });
    EXPECT_FALSE(found.empty()) << "no window " << title << "\n" << read_file(dir / "stderr");
    return found.substr(0, found.find('\n'));
}

FrameStats stop_and_count(Child& app, const fs::path& dir) {
    app.signal(SIGTERM);
    EXPECT_EQ(app.wait(), 0);
    const std::string err = read_file(dir / "stderr");
    const std::size_t at = err.find("frames:");
    return at == std::string::npos ? FrameStats{} : frame_stats(err.substr(at));
}

TEST(OnScreenKeyboard, InstantTapsFillTheLoginFormAndTabMovesTheFocus) {
    test::TempDir sshd_dir;
    test::TestUser user(sshd_dir.path() / "home", "tapped-pass.word=2024");
    test::Sshd sshd(sshd_dir, user);

    e2e::TempDir dir;
    Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    auto app = launch(E2E_SSH, x.display(), dir.path(), {}, {"--kiosk"});
    const std::string window = await_window(x, *app, SSH_TITLE, dir.path());
    ASSERT_FALSE(window.empty());
    const WindowPlace p = window_place(x, window);

    const KeyboardLayout rows = parse_keyboard(default_keyboard());
    const KeyboardLayout shift_rows = parse_keyboard(default_keyboard_shift());
    const auto tap = [&](int cx, int cy) {
        x.run("xdotool mousemove " + std::to_string(cx) + " " + std::to_string(cy) + " click 1");
    };
    // The keyboard is shown by the status bar's button at its right end,
    // tapped once the first frame is drawn. A tap made again because the
    // first was slow to show would hide the keyboard once both are read.
    const Box bar{p.x, p.y + p.height - STATUS_BAR_HEIGHT, p.x + p.width, p.y + p.height};
    std::vector<Box> bar_buttons;
    ASSERT_TRUE(eventually([&] { return (bar_buttons = buttons(x, x.screenshot(dir.path()), bar)).size() == 2; }))
        << bar_buttons.size() << " buttons in the status bar";
    e2e::tap(x, bar_buttons[1]);
    std::vector<std::vector<Cap>> caps;
    const auto keyboard_shown = [&] {
        auto seen = all_caps(x, x.screenshot(dir.path()), p, rows);
        if (seen) caps = std::move(*seen);
        return seen.has_value();
    };
    ASSERT_TRUE(eventually(keyboard_shown)) << "the on-screen keyboard with its " << rows.size() << " rows";

    std::size_t taps = 0;
    const auto press = [&](const LayoutKey& key) {
        const std::optional<KeyAt> at = find_key(rows, shift_rows, key);
        ASSERT_TRUE(at.has_value());
        if (at->shifted) {
            const std::optional<KeyAt> shift = find_key(rows, shift_rows, {LayoutKey::Named{"shift"}});
            ASSERT_TRUE(shift.has_value());
            const Cap& cap = caps[shift->row][shift->index];
            tap(cap.x(), cap.y());
            ++taps;
        }
        const Cap& cap = caps[at->row][at->index];
        tap(cap.x(), cap.y());
        ++taps;
    };
    const auto type = [&](std::string_view text) {
        for (char c : text) press({LayoutKey::Literal{std::string(1, c)}});
    };
    const auto named = [&](const char* name) { press({LayoutKey::Named{name}}); };

    // The server field has the focus at first; Tab moves it on.
    const std::string server = "127.0.0.1:" + std::to_string(sshd.port());
    type(server);
    named("tab");
    type(user.name());
    named("tab");
    type(user.password());
    named("enter");
    std::cout << "taps: " << taps << "\n";
    ASSERT_GE(server.size() + user.name().size(), 20u);

    const std::string accepted = "Accepted password for " + user.name();
    EXPECT_TRUE(eventually([&] { return test::read_file(sshd.log()).find(accepted) != std::string::npos; }, 60s))
        << "server " << server << ", user " << user.name() << "\nsshd:\n"
        << test::read_file(sshd.log());
    stop_and_count(*app, dir.path());
}

TEST(TypedBurst, ThreeHundredKeysReachTheProgramWithinASecondInFewFrames) {
    e2e::TempDir dir;
    Xvfb x(3840, 2160);
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    auto app = launch(E2E_CLOSE, x.display(), dir.path(),
                      {{"KELP_E2E_SCENARIO", "keys"}, {"KELP_E2E_DIR", dir.path().string()}});
    const std::string window = await_window(x, *app, "Kelpdrift E2E close", dir.path());
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(eventually([&] { return fs::exists(dir.path() / "ready"); }));
    x.run("xdotool windowsize --sync " + window + " 3800 2100");
    x.run("xdotool windowfocus --sync " + window);

    const fs::path keys = dir.path() / "keys";
    ASSERT_TRUE(warm_up_typing(x, keys)) << "no typed text reached the program";
    const std::string before = read_file(keys);

    std::string burst;
    for (int i = 0; i < 300; ++i) burst += static_cast<char>(i % 10 == 9 ? '0' + (i / 10) % 10 : 'a' + i % 26);
    x.run("xdotool type --delay 1 " + burst);
    const auto typed = Clock::now();
    const bool arrived = eventually([&] { return read_file(keys) == before + burst; }, 30s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - typed);
    ASSERT_TRUE(arrived) << "got " << read_file(keys).size() - before.size() << " of 300";
    std::cout << "the last key arrived " << took.count() << " ms after it was typed\n";
    EXPECT_LE(took, 1000ms);

    const FrameStats stats = stop_and_count(*app, dir.path());
    std::cout << "frames: " << stats.frames << "\n";
    ASSERT_GE(stats.frames, 0);
    // Start-up, the resize and the warm-up take a few frames; the burst
    // itself far fewer than its 300 keys.
    EXPECT_LT(stats.frames, 100);
}

// The server fields and the Connect button of the login form, once shown.
struct Form {
    std::vector<Box> fields;
    std::vector<Box> buttons;
};

Form form(const Xvfb& x, const std::string& shot, const Box& window) {
    Form f{boxes(x, shot, window, colour(33, 51, 77)), buttons(x, shot, window)};
    std::erase_if(f.fields, [](const Box& b) { return std::abs(b.width() - 280) > 4; });
    return f;
}

// SDL turns keys into text only once its input context has the focus, which
// can take a while on a busy machine: types a letter into the first field
// until one shows there, then empties the field again.
bool warm_up_form(const Xvfb& x, const fs::path& dir, const Box& window) {
    const auto text_in_first_field = [&] {
        const std::string shot = x.screenshot(dir);
        const Form f = form(x, shot, window);
        if (f.fields.empty()) return false;
        const Box& b = f.fields[0];
        // Wider than the text cursor.
        const auto text = extent(x, shot, {b.left + 2, b.top + 2, b.right - 2, b.bottom - 2},
                                 [](const Xvfb::Pixel& p) { return std::min({p.r, p.g, p.b}) > 150; });
        return text && text->width() >= 4;
    };
    bool warm = false;
    for (int attempt = 0; attempt < 20 && !warm; ++attempt) {
        x.run("xdotool type x");
        warm = eventually(text_in_first_field, 1000ms);
    }
    if (!warm) return false;
    std::this_thread::sleep_for(1s);
    x.run("xdotool key ctrl+a BackSpace");
    return eventually([&] { return !text_in_first_field(); }, 5s);
}

Box window_box(const Xvfb& x, const std::string& window) {
    const WindowPlace p = window_place(x, window);
    return {p.x, p.y, p.x + p.width, p.y + p.height};
}

// Bursts typed into the login form each time it comes back, with no input in
// between: each arrives whole, as the login it allows shows. The form comes
// back after the changed key met from it is cancelled, after a refused
// password and after a logout.
TEST(TypedBurst, ArrivesWholeInTheFormAfterACancelledKeyAFailedLoginAndALogout) {
    test::TempDir sshd_dir;
    test::TestUser user(sshd_dir.path() / "home", "Burst-pass.42");
    test::Sshd sshd(sshd_dir, user);
    const std::string server = "127.0.0.1:" + std::to_string(sshd.port());
    e2e::TempDir dir;
    const fs::path data = dir.path() / "config" / SSH_APP_ID;
    fs::create_directories(data);
    // A key the server does not hold, stored for it: the first login meets a
    // changed key.
    const fs::path stranger = sshd_dir.path() / "stranger";
    test::run("ssh-keygen -q -t ed25519 -N '' -f " + stranger.string());
    const std::string pub = test::read_file(stranger.string() + ".pub");
    test::write_file(data / "known_hosts", "[127.0.0.1]:" + std::to_string(sshd.port()) + " " +
                                               pub.substr(0, pub.find(' ', pub.find(' ') + 1)) + "\n");
    // Centred and inside the screen, where no window manager places it.
    test::write_file(data / "window.toml", "width = 1024.0\nheight = 700.0\n");

    Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    auto app = launch(E2E_SSH, x.display(), dir.path());
    const std::string window = await_window(x, *app, SSH_TITLE, dir.path());
    ASSERT_FALSE(window.empty());
    x.run("xdotool windowfocus --sync " + window);
    const Box whole = window_box(x, window);
    const auto form_shown = [&] { return form(x, x.screenshot(dir.path()), whole).buttons.size() == 1; };
    ASSERT_TRUE(eventually(form_shown)) << "no login form";
    ASSERT_TRUE(warm_up_form(x, dir.path(), whole)) << "no typed text reached the form";

    const std::string accepted = "Accepted password for " + user.name();
    const auto logins = [&] { return count_of(test::read_file(sshd.log()), accepted); };
    const std::string whole_form = server + "\t" + user.name() + "\t";

    // The changed key, cancelled; the password again once the key is forgotten.
    type_burst(x, dir.path(), whole_form + user.password() + "\n");
    std::vector<Box> card;
    ASSERT_TRUE(eventually([&] {
        const std::string shot = x.screenshot(dir.path());
        const auto fill = extent(x, shot, whole, colour(60, 8, 8));
        return fill && (card = buttons(x, shot, *fill)).size() == 3;
    })) << "no changed-key card with Accept new key, Retry now and Cancel";
    tap(x, card[2]);
    ASSERT_TRUE(eventually(form_shown)) << "Cancel did not bring the form back";
    fs::remove(data / "known_hosts");
    type_burst(x, dir.path(), user.password() + "\n");
    ASSERT_TRUE(eventually([&] { return logins() == 1; }, 30s)) << "the password typed after Cancel did not log in";

    // Logout from the session; a wrong password, then the right one.
    ASSERT_TRUE(eventually([&] { return form(x, x.screenshot(dir.path()), whole).buttons.empty(); }))
        << "the session did not start";
    x.run("xdotool mousemove " + std::to_string(whole.centre_x()) + " " + std::to_string(whole.centre_y()) +
          " click 3");
    std::vector<Box> found;
    const auto wide = [&](int width) {
        return eventually([&] {
            found = buttons(x, x.screenshot(dir.path()), whole);
            std::erase_if(found, [&](const Box& b) { return std::abs(b.width() - width) > 4; });
            return found.size() == 2;
        });
    };
    ASSERT_TRUE(wide(170)) << "no menu";
    tap(x, found[1]); // Logout
    ASSERT_TRUE(wide(100)) << "no logout dialog";
    tap(x, found[0]); // Logout
    ASSERT_TRUE(eventually([&] { return !fs::exists(data / "setup.toml") && form_shown(); })) << "not logged out";
    type_burst(x, dir.path(), whole_form + "wrong-" + user.password() + "\n");
    ASSERT_TRUE(eventually([&] {
        return extent(x, x.screenshot(dir.path()), whole, colour(255, 110, 110)).has_value();
    })) << "no message after the wrong password";
    type_burst(x, dir.path(), user.password() + "\n");
    EXPECT_TRUE(eventually([&] { return logins() == 2; }, 30s))
        << "the form typed after the logout and the failed login did not log in";
    stop_and_count(*app, dir.path());
}

// A port that accepts connections and then closes them, or holds them open
// without a word.
class QuietServer {
public:
    QuietServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 16);
        socklen_t size = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~QuietServer() {
        stop_ = true;
        thread_.join();
        for (int held : held_) ::close(held);
        ::close(fd_);
    }
    QuietServer(const QuietServer&) = delete;
    QuietServer& operator=(const QuietServer&) = delete;

    std::uint16_t port() const { return port_; }
    void hold(bool hold) { hold_ = hold; }
    int accepted() const { return accepted_; }

private:
    void serve() {
        while (!stop_) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) continue;
            const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            if (hold_) {
                held_.push_back(connection);
            } else {
                ::close(connection);
            }
            ++accepted_;
        }
    }

    std::uint16_t port_ = 0;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> hold_{true};
    std::atomic<int> accepted_{0};
    std::vector<int> held_;
    std::thread thread_;
};

// The screens that turn a spinner, each held for a while with nobody
// touching the window.
enum class Spinning { Connecting, Reconnecting, Interrupted, LostAtZero };

std::ostream& operator<<(std::ostream& out, Spinning s) {
    switch (s) {
    case Spinning::Connecting: return out << "Connecting";
    case Spinning::Reconnecting: return out << "Reconnecting";
    case Spinning::Interrupted: return out << "Interrupted";
    case Spinning::LostAtZero: return out << "LostAtZero";
    }
    return out;
}

class SpinnerPace : public ::testing::TestWithParam<Spinning> {};

TEST_P(SpinnerPace, AtMostThirtyFiveFramesASecond) {
    constexpr auto HOLD = 5s;
    e2e::TempDir dir;
    QuietServer quiet;
    // Connecting and reconnecting hang at a port that never answers;
    // interrupted retries one where nothing listens; lost needs a server
    // that closed the connection, and hangs once it has counted down.
    const std::uint16_t port = GetParam() == Spinning::Interrupted ? test::free_port() : quiet.port();
    const std::string server = "127.0.0.1:" + std::to_string(port);
    const fs::path data = dir.path() / "config" / SSH_APP_ID;
    fs::create_directories(data);
    test::write_file(data / "window.toml", "width = 1024.0\nheight = 700.0\n");
    if (GetParam() != Spinning::Connecting) {
        ASSERT_TRUE(
            write_setup(data / "setup.toml", kelp::Setup{.server = server, .username = "nobody", .pin_hash = {}}));
        FileCredentials::load(data / "credentials").set("nobody@" + server, Secret("pw"));
    }
    if (GetParam() == Spinning::LostAtZero) quiet.hold(false);

    Xvfb x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    auto app = launch(E2E_SSH, x.display(), dir.path());
    const std::string window = await_window(x, *app, SSH_TITLE, dir.path());
    ASSERT_FALSE(window.empty());
    const Box whole = window_box(x, window);
    PictureCounter pictures(x.display(), std::stoul(window));
    ASSERT_TRUE(pictures) << "no DAMAGE extension on " << x.display();

    // The dimmed terminal, and the card's light text in the middle of the
    // window.
    const auto card_shown = [&] {
        const std::string shot = x.screenshot(dir.path());
        if (!same(x.pixel(shot, whole.left + 20, whole.bottom - 20), 8, 8, 8)) return false;
        int light = 0;
        for (int y = whole.centre_y() - 60; y < whole.centre_y() + 60; ++y) {
            for (int col = whole.centre_x() - 230; col < whole.centre_x() + 230; ++col) {
                const auto px = x.pixel(shot, col, y);
                if (px && px->r > 180 && px->g > 180 && px->b > 180) ++light;
            }
        }
        return light > 100;
    };
    switch (GetParam()) {
    case Spinning::Connecting: {
        x.run("xdotool windowfocus --sync " + window);
        ASSERT_TRUE(eventually([&] { return form(x, x.screenshot(dir.path()), whole).buttons.size() == 1; }));
        ASSERT_TRUE(warm_up_form(x, dir.path(), whole)) << "no typed text reached the form";
        const std::string burst = server + "\tnobody\tpw\n";
        type_burst(x, dir.path(), burst);
        // The form without its Connect button, a spinner in its place.
        ASSERT_TRUE(eventually([&] { return form(x, x.screenshot(dir.path()), whole).buttons.empty(); }));
        break;
    }
    case Spinning::Reconnecting:
    case Spinning::Interrupted: ASSERT_TRUE(eventually(card_shown)) << read_file(dir.path() / "stderr"); break;
    case Spinning::LostAtZero:
        // Closed by the server (the first attempt and the probe that finds
        // it still there): the lost card counts down, then tries again and
        // hangs.
        ASSERT_TRUE(eventually([&] { return quiet.accepted() >= 2; }));
        quiet.hold(true);
        ASSERT_TRUE(eventually([&] { return quiet.accepted() >= 3; })) << "no attempt after the countdown";
        break;
    }
    // The pace is that of the pictures that reach the X server while the
    // spinner turns and nobody touches the window, from the moment it is
    // seen until the program is told to end.
    pictures.take();
    const auto shown = Clock::now();
    std::this_thread::sleep_for(HOLD);
    const int spun = pictures.take();
    const double seconds = std::chrono::duration<double>(Clock::now() - shown).count();
    const FrameStats stats = stop_and_count(*app, dir.path());
    std::cout << GetParam() << ": " << spun << " pictures in " << seconds << " s of spinning; " << stats.frames
              << " frames, " << stats.repaints << " repaints, " << stats.input_batches << " input batches in all\n";
    ASSERT_GE(stats.input_batches, 0);
    EXPECT_LE(static_cast<double>(spun), 35 * seconds);
    EXPECT_GE(spun, 5 * std::chrono::duration_cast<std::chrono::seconds>(HOLD).count()) << "the spinner keeps turning";
    // Besides the first frame, each frame was asked for, or owed to input:
    // two for each taking of it, however a busy machine splits the keys.
    EXPECT_LE(stats.frames, stats.repaints + 2 * stats.input_batches + 1)
        << "no frame beyond those requested or owed to input";
}

INSTANTIATE_TEST_SUITE_P(Screens, SpinnerPace,
                         ::testing::Values(Spinning::Connecting, Spinning::Reconnecting, Spinning::Interrupted,
                                           Spinning::LostAtZero),
                         [](const auto& info) {
                             std::ostringstream name;
                             name << info.param;
                             return name.str();
                         });

} // namespace
} // namespace kelp
