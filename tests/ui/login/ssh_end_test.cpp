/*
 * Checks which screen follows each way a session can end, and what happens when the deadline on
 * such a screen passes. The harness hands session events to the app and records in started the
 * sessions the app asks for. Attempts begin either with connect(), from the typed form, or with
 * connect_saved(), from the remembered login, and the same end can lead to different screens for
 * the two. Time is the harness clock, moved by hand, so deadlines are compared exactly.
 */
#include "ui/login/ssh_harness.hpp"

#include <gtest/gtest.h>

namespace kelp {
namespace {

using testing::ssh_config;
using testing::SshHarness;
using testing::TempConfigHome;

// What is expected after a session end, shared by both tables. Lost, Interrupted, Reconnecting and
// Exit occur only in the table for sessions that had run.
enum class Next { Login, Lost, Interrupted, KeyChanged, Reconnecting, Exit };

// The setup has no password in it, so tests that reconnect with it set session_password as well.
kelp::Setup saved_login() {
    return kelp::Setup{.server = "host", .username = "me", .login_shell = false, .remember_server = true,
                 .remember_username = true, .pin_hash = std::nullopt};
}

// The pinned mismatch cases use the same new fingerprint, so one check of new_ on the screen
// serves for both kinds of key trouble.
const KeyChange CHANGE{.file = "/kh", .line = 3, .old = "SHA256:old", .new_ = "SHA256:new", .new_key = "ssh-ed25519 AAAA"};

TEST(SshEnd, WhileConnectingFromTheForm) {
    // No Started event is sent in this test, so Exited, Lost and NotFound all mean that the
    // connection failed, and they share one message. None of the ends leads to a screen that
    // retries by itself.
    const struct {
        SessionEnd end;
        Next next;
        std::optional<std::string> message;
        const char* why;
    } cases[] = {
        {SessionEnd::Exited{}, Next::Login, "Connection failed: the server closed the connection", "exit"},
        {SessionEnd::Lost{}, Next::Login, "Connection failed: the server closed the connection", "not Lost"},
        {SessionEnd::NotFound{}, Next::Login, "Connection failed: the server closed the connection", "as Lost"},
        {SessionEnd::Unreachable{"refused"}, Next::Login, "Can't reach host: refused", "trimmed form server"},
        {SessionEnd::AuthFailed{}, Next::Login, "Wrong username or password", "auth"},
        {SessionEnd::HostKeyDeclined{}, Next::Login, "Server not trusted", "declined"},
        {SessionEnd::Failed{"boom"}, Next::Login, "Connection failed: boom", "failed"},
        {SessionEnd::HostKeyChanged{CHANGE}, Next::KeyChanged, std::nullopt, "changed key"},
        {SessionEnd::HostKeyMismatch{"SHA256:new"}, Next::KeyChanged, std::nullopt, "pinned mismatch"},
    };
    for (const auto& c : cases) {
        TempConfigHome home;
        SshHarness h(home, ssh_config());
        // The blanks matter to the Unreachable case, whose message must name the server without
        // them.
        h.app->login.server = " host ";
        h.app->login.username = "me";
        h.app->login.password = "pw";
        h.app->connect();
        h.end(c.end);
        EXPECT_FALSE(h.app->session.has_value()) << c.why;
        switch (c.next) {
        case Next::Login:
            EXPECT_TRUE(h.app->screen.is<Screen::Login>()) << c.why;
            EXPECT_EQ(h.app->login.message, c.message) << c.why;
            // The password is emptied after every end that returns to the form, not just after a
            // wrong one.
            EXPECT_TRUE(h.app->login.password.empty()) << c.why;
            break;
        case Next::KeyChanged: {
            const auto* s = h.app->screen.get_if<Screen::KeyChanged>();
            // ASSERT_NE leaves the test when the pointer is null, which the lines below rely on.
            ASSERT_NE(s, nullptr) << c.why;
            EXPECT_TRUE(s->from_login) << c.why;
            EXPECT_EQ(s->new_, "SHA256:new") << c.why;
            // Only HostKeyChanged brings the old key and its place in a file. A pinned mismatch
            // brings the new fingerprint alone, so change stays empty.
            EXPECT_EQ(s->change.has_value(), c.end.is<SessionEnd::HostKeyChanged>()) << c.why;
            break;
        }
        case Next::Lost:
        case Next::Interrupted:
        case Next::Reconnecting:
        case Next::Exit: FAIL() << c.why;
        }
    }
}

TEST(SshEnd, AfterTheSessionHadRun) {
    using namespace std::chrono_literals;
    // Only the Exited rows vary on_exit. The other ends are tried with Close, and none of them
    // makes the app exit.
    const struct {
        SessionEnd end;
        SshOnExit on_exit;
        Next next;
        std::optional<std::string> message;
        const char* why;
    } cases[] = {
        {SessionEnd::Exited{}, SshOnExit::Close, Next::Exit, std::nullopt, "close keeps the screen"},
        {SessionEnd::Exited{}, SshOnExit::Reinitialize, Next::Reconnecting, std::nullopt, "reinitialize"},
        {SessionEnd::Exited{}, SshOnExit::Login, Next::Login, std::nullopt, "login without a message"},
        {SessionEnd::Lost{}, SshOnExit::Close, Next::Lost, std::nullopt, "lost"},
        {SessionEnd::NotFound{}, SshOnExit::Close, Next::Lost, std::nullopt, "not found counts as lost"},
        {SessionEnd::Unreachable{"x"}, SshOnExit::Close, Next::Interrupted, std::nullopt, "unreachable"},
        {SessionEnd::AuthFailed{}, SshOnExit::Close, Next::Login, "Wrong username or password", "auth"},
        {SessionEnd::Failed{"boom"}, SshOnExit::Close, Next::Login, "Connection failed: boom", "failed"},
        {SessionEnd::HostKeyChanged{CHANGE}, SshOnExit::Close, Next::KeyChanged, std::nullopt, "changed key"},
    };
    for (const auto& c : cases) {
        TempConfigHome home;
        Config config = ssh_config();
        config.ssh->on_exit = c.on_exit;
        // The two waits differ so that a deadline taken from the wrong setting shows: Lost must
        // give now + 5 s and Interrupted now + 3 s.
        config.ssh->reinit_after_secs = 5;
        config.ssh->resume_every_secs = 3;
        SshHarness h(home, config);
        h.app->setup = saved_login();
        h.app->session_password = Secret("pw");
        h.app->connect_saved(Screen::Reconnecting{});
        // Without this event the session would end while still connecting, which is not the state
        // this table is about.
        h.send(SessionEvent::Started{});
        ASSERT_TRUE(h.app->screen.is<Screen::Running>()) << c.why;
        h.end(c.end);
        // The clock has not moved since the end was handled, so the deadlines below can be
        // compared for equality.
        const auto now = h.clock.clock;
        switch (c.next) {
        case Next::Exit:
            EXPECT_TRUE(h.app->exit_requested) << c.why;
            EXPECT_TRUE(h.app->screen.is<Screen::Running>()) << c.why;
            break;
        case Next::Reconnecting:
            EXPECT_TRUE(h.app->screen.is<Screen::Reconnecting>()) << c.why;
            // The first entry is the session that has just ended. The second shows that the new
            // one was asked for at once, without a deadline.
            EXPECT_EQ(h.started.size(), 2u) << c.why;
            break;
        case Next::Login:
            EXPECT_TRUE(h.app->screen.is<Screen::Login>()) << c.why;
            EXPECT_EQ(h.app->login.message, c.message) << c.why;
            break;
        case Next::Lost:
            EXPECT_EQ(h.app->screen, Screen(Screen::Lost{now + 5s})) << c.why;
            break;
        case Next::Interrupted:
            EXPECT_EQ(h.app->screen, Screen(Screen::Interrupted{now + 3s})) << c.why;
            break;
        case Next::KeyChanged:
            ASSERT_TRUE(h.app->screen.is<Screen::KeyChanged>()) << c.why;
            EXPECT_FALSE(h.app->screen.get_if<Screen::KeyChanged>()->from_login) << c.why;
            break;
        }
    }
}

TEST(SshEnd, AuthFailureForgetsThePassword) {
    TempConfigHome home;
    SshHarness h(home, ssh_config());
    h.app->setup = saved_login();
    // The store's key is user@host:port. The saved server is plain "host", so port 22 is filled
    // in.
    h.app->credentials->set("me@host:22", Secret("old"));
    h.app->session_password = Secret("old");
    h.app->connect_saved(Screen::Reconnecting{});
    h.end(SessionEnd::AuthFailed{});
    // The password was held in two places. It has to go from both, or the next attempt with the
    // remembered login could send the refused password again.
    EXPECT_FALSE(h.app->session_password.has_value());
    EXPECT_FALSE(h.app->credentials->get("me@host:22").has_value());
}

TEST(SshEnd, ChangedKeyAcceptanceDeadline) {
    using namespace std::chrono_literals;
    // A deadline is set only when acceptance is on, the wait is not zero and the end came with a
    // KeyChange. Each row after the first breaks one of these three conditions.
    const struct {
        std::uint64_t after;
        bool accept;
        bool change;
        bool armed;
    } cases[] = {
        {10, true, true, true},    // configured: armed
        {0, true, true, false},    // 0 seconds: never
        {10, false, true, false},  // acceptance off
        {10, true, false, false},  // pinned mismatch: never
    };
    for (const auto& c : cases) {
        TempConfigHome home;
        Config config = ssh_config();
        config.ssh->changed_key_accept_after_secs = c.after;
        config.ssh->changed_key_accept = c.accept;
        SshHarness h(home, config);
        h.app->login.server = "host";
        h.app->login.username = "me";
        h.app->connect();
        if (c.change) {
            h.end(SessionEnd::HostKeyChanged{CHANGE});
        } else {
            h.end(SessionEnd::HostKeyMismatch{"SHA256:new"});
        }
        const auto* s = h.app->screen.get_if<Screen::KeyChanged>();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->accept_at.has_value(), c.armed);
        if (c.armed) {
            EXPECT_EQ(*s->accept_at, h.clock.clock + 10s);
        }
    }
}

TEST(SshDeadlines, ExpiredScreenReconnectsWithTheRememberedLogin) {
    using namespace std::chrono_literals;
    for (const bool lost : {false, true}) {
        TempConfigHome home;
        Config config = ssh_config();
        // Both waits are 5 seconds, so the same clock steps fit Lost, which uses the first, and
        // Interrupted, which uses the second.
        config.ssh->reinit_after_secs = 5;
        config.ssh->resume_every_secs = 5;
        SshHarness h(home, config);
        h.app->setup = saved_login();
        h.app->session_password = Secret("pw");
        h.app->connect_saved(Screen::Reconnecting{});
        h.send(SessionEvent::Started{});
        h.end(lost ? SessionEnd(SessionEnd::Lost{}) : SessionEnd(SessionEnd::Unreachable{"down"}));
        // Copied before the clock moves. The copy includes the deadline, so the comparison further
        // down also shows that no new deadline was set.
        const Screen expired = h.app->screen;

        h.clock.clock += 1300ms; // 3.7 s left
        h.clock.repaint_after.clear();
        h.app->pump_session_events(h.clock);
        // The app asks to be woken after 250 ms or after the time left, whichever is less: of 5000
        // ms, 1300 have passed and 3700 are left, so 250. After another 3580 only 120 are left, so
        // 120.
        EXPECT_EQ(h.clock.repaint_after, std::vector<std::chrono::milliseconds>{250ms});
        h.clock.clock += 3580ms; // 120 ms left
        h.clock.repaint_after.clear();
        h.app->pump_session_events(h.clock);
        EXPECT_EQ(h.clock.repaint_after, std::vector<std::chrono::milliseconds>{120ms});
        EXPECT_EQ(h.started.size(), 1u);

        // 1300 + 3580 + 120 = 5000 ms, exactly the deadline: reaching it is enough, it need not be
        // passed.
        h.clock.clock += 120ms;
        h.clock.repaint_after.clear();
        h.app->pump_session_events(h.clock);
        ASSERT_EQ(h.started.size(), 2u);
        EXPECT_EQ(h.started[1].params.password.view(), "pw");
        EXPECT_EQ(h.started[1].params.username, "me");
        EXPECT_EQ(h.app->screen, expired) << "the expired screen stays while reconnecting";

        // The old deadline is still on the screen and now 10 s past. If it were looked at while a
        // session is held, each pump could start one more.
        h.clock.clock += 10s;
        h.app->pump_session_events(h.clock);
        EXPECT_EQ(h.started.size(), 2u) << "a session is held: the deadline is not looked at";
        EXPECT_TRUE(h.clock.repaint_after.empty());

        h.send(SessionEvent::Started{});
        EXPECT_TRUE(h.app->screen.is<Screen::Running>());
    }
}

TEST(SshDeadlines, ExpiryWithoutAUsableLoginShowsTheForm) {
    TempConfigHome home;
    SshHarness h(home, ssh_config());
    // The deadline equals the current time, so it has already expired at the first pump. Neither a
    // setup nor a session password was put in place, so there is nothing to reconnect with.
    h.app->screen = Screen::Lost{h.clock.clock};
    h.app->pump_session_events(h.clock);
    EXPECT_TRUE(h.app->screen.is<Screen::Login>());
}

TEST(SshDeadlines, AbsurdWaitSaturates) {
    TempConfigHome home;
    Config config = ssh_config();
    // So many seconds added to the clock would overflow its signed count and could give a deadline
    // in the past, which would reconnect without a pause. The sum has to stop at MonoTime::max().
    config.ssh->resume_every_secs = std::numeric_limits<std::uint64_t>::max();
    SshHarness h(home, config);
    h.app->setup = saved_login();
    h.app->session_password = Secret("pw");
    h.app->connect_saved(Screen::Reconnecting{});
    // No Started event came before this end. From the form, Unreachable would lead back to the
    // form with a message, but an attempt with the remembered login goes to Interrupted and waits
    // to try again.
    h.end(SessionEnd::Unreachable{"down"});
    EXPECT_EQ(h.app->screen, Screen(Screen::Interrupted{MonoTime::max()}));
}

} // namespace
} // namespace kelp
