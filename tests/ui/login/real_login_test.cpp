/*
 * Runs the login form against a real sshd on the loopback address, with a temporary user, home and
 * configuration directory. A test fills in app->login, calls connect() and pumps session events by
 * hand until the connecting screen is left, then looks at the screen and at what was written to
 * disk. Sessions use the runtime's executor, so the runtime is declared before the harness and the
 * app is reset at the end of each test.
 */
#include "ui/login/ssh_harness.hpp"

#include "session/ssh/session_driver.hpp"
#include "session/credentials.hpp"
#include "session/ssh/sshd_fixture.hpp"
#include "support/small_file_system.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kelp {
namespace {

using testing::ssh_config;
using testing::SshHarness;
using testing::slurp;
using testing::TempConfigHome;
using testing_support::SmallFileSystem;

// Pumps until the screen leaves the connecting screen, or gives up.
void await_outcome(SshHarness& h) {
    // The limit is real time, so a server that never answers ends the wait after 30 seconds.
    // Nothing is reported here; the caller's check of the screen fails instead.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (h.app->screen.is<Screen::Connecting>() && std::chrono::steady_clock::now() < give_up) {
        // The app is handed the harness clock and not the system's, so each round copies the real
        // time into it before pumping.
        h.clock.clock = std::chrono::steady_clock::now();
        h.app->pump_session_events(h.clock);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

TEST(RealLogin, FormLogsInToSshdAndRemembersTheLogin) {
    test::TempDir dir;
    test::TestUser user(dir.path() / "home", "pw-Login.3");
    test::Sshd sshd(dir, user);
    test::Runtime runtime;
    TempConfigHome home;
    Config config = ssh_config();
    config.ssh->accept_new_host_keys = true;
    config.ssh->connect_timeout_secs = 10;
    SshHarness h(home, config, false, runtime.executor());

    h.app->login.server = "127.0.0.1:" + std::to_string(sshd.port());
    h.app->login.username = user.name();
    h.app->login.password = "wrong";
    h.app->connect();
    await_outcome(h);
    EXPECT_TRUE(h.app->screen.is<Screen::Login>());
    EXPECT_EQ(h.app->login.message, "Wrong username or password");

    // Only the password is set again: a failed login empties it, while the server and user name
    // are still in the form.
    h.app->login.password = user.password();
    h.app->connect();
    await_outcome(h);
    ASSERT_TRUE(h.app->screen.is<Screen::Running>()) << h.app->login.message.value_or("");
    ASSERT_TRUE(h.app->session_password.has_value());
    EXPECT_EQ(h.app->session_password->view(), user.password());
    const auto saved = read_setup(h.setup_file());
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->username, user.name());
    EXPECT_TRUE(std::filesystem::exists(h.data_dir / "known_hosts")) << "the new key was learnt";
    h.app.reset(); // the session goes before the runtime
}

// Fills in every field, the password included, so it serves for a second login on the same harness
// as well as for the first. Callers must check the screen themselves, since the wait may also have
// run out.
void log_in(SshHarness& h, const test::Sshd& sshd, const test::TestUser& user) {
    h.app->login.server = "127.0.0.1:" + std::to_string(sshd.port());
    h.app->login.username = user.name();
    h.app->login.password = user.password();
    h.app->connect();
    await_outcome(h);
}

// A login that succeeds while the data directory's file system is full: the
// remembered login and the stored passwords stay as they were.
TEST(FullDiskLogin, KeepsTheRememberedLoginAndEveryStoredPassword) {
    test::TempDir dir;
    test::TestUser user(dir.path() / "home", "pw-Full.5");
    test::Sshd sshd(dir, user);
    test::Runtime runtime;
    TempConfigHome home;
    // Comes before the first write under home.root, so that the credentials and the setup both lie
    // on the file system that is filled later.
    SmallFileSystem disk(home.root);
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    Config config = ssh_config();
    config.ssh->accept_new_host_keys = true;
    config.ssh->credentials = CredentialsMode::Unsafe;
    const std::filesystem::path credentials_file = home.root / config.app.id / "credentials";
    // An entry for another host tells a store that was kept whole from one that was rewritten with
    // the current login alone.
    FileCredentials(credentials_file, {}).set("ann@elsewhere.example:22", Secret("unrelated"));
    SshHarness h(home, config, false, runtime.executor());

    log_in(h, sshd, user);
    ASSERT_TRUE(h.app->screen.is<Screen::Running>()) << h.app->login.message.value_or("");
    const std::string setup_text = slurp(h.setup_file());
    const std::string credentials_text = slurp(credentials_file);
    ASSERT_NE(setup_text.find(user.name()), std::string::npos);
    ASSERT_EQ(FileCredentials::load(credentials_file).entries().size(), 2u);

    disk.fill();
    // Makes the login to be remembered differ from the saved one. With equal content, an unchanged
    // setup file would prove nothing.
    h.app->login.login_shell = !h.app->login.login_shell;
    ::testing::internal::CaptureStderr();
    log_in(h, sshd, user);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(h.app->screen.is<Screen::Running>()) << "a failed save does not stop the login";
    EXPECT_EQ(err, "cant write " + credentials_file.string() + ": No space left on device\n")
        << "setup.toml fails silently";
    EXPECT_EQ(slurp(h.setup_file()), setup_text);
    EXPECT_EQ(slurp(credentials_file), credentials_text);
    // Loaded into a new object, so the entries come from the disk and not from the app's memory.
    const FileCredentials reloaded = FileCredentials::load(credentials_file);
    ASSERT_TRUE(reloaded.get("ann@elsewhere.example:22"));
    EXPECT_EQ(reloaded.get("ann@elsewhere.example:22")->view(), "unrelated");
    h.app.reset(); // the session goes before the runtime
}

} // namespace
} // namespace kelp
