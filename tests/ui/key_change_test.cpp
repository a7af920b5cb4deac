/*
 * Tests the replacement of a server's stored key in a known_hosts file. The first two tests call
 * replace_known_host_key on a temporary file and compare the whole content afterwards, so line
 * order, comment lines and line ends all count. The others put a KeyChanged screen into a Harness
 * and go through the app: trust_host_key replaces the key and connects again, or leaves an error
 * on the same screen, and pump_session_events does so by itself once accept_at has passed. Screen,
 * file and started_ssh then show what happened.
 */
#include "ssh_screens.hpp"

#include "ui/key_change.hpp"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kelp {
namespace {

using testing::Harness;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// ED_OLD and ED_NEW have the same algorithm, so one takes the other's place, while ECDSA has
// another and its lines must survive the change.
const std::string ED_OLD = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAILKqtZEMchobUVPuW3FxIT0U5y9ew314Pv6CmD0bPX1A";
const std::string ED_NEW = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFDblCjIwmKDOD/g4exHgqGvrM6adJtmVaaORKqAVljx";
const std::string ECDSA =
    "ecdsa-sha2-nistp256 "
    "AAAAE2VjZHNhLXNoYTItbmlzdHAyNTYAAAAIbmlzdHAyNTYAAABBBM0W0xv92mjRfXfbCHDKkRkM7lpMtBFyNrU6Zd6y4AVSheTd0goK4ECzXId1"
    "YkphWj4ePRkjwabbrXrPEMzBvns=";

TEST(ReplaceKnownHostKey, RewritesOnlyTheKeysOfTheNewAlgorithm) {
    struct Case {
        std::string before;
        std::uint16_t port;
        std::string after;
        const char* why;
    };
    // The new entry goes to the end, not to the place of the old one. A line goes as a whole: in
    // the second case "srv,alias" is dropped and alias loses its key with it, as the new line
    // names srv alone. Port 22 is written as the bare name, port 2222 as [srv]:2222, and the two
    // do not match each other.
    const Case cases[] = {
        {"other " + ED_OLD + "\nsrv " + ED_OLD + "\nsrv " + ECDSA + "\nlast " + ECDSA + "\n", 22,
         "other " + ED_OLD + "\nsrv " + ECDSA + "\nlast " + ECDSA + "\nsrv " + ED_NEW + "\n",
         "only the ed25519 line of the server goes; the rest stays in order"},
        {"srv " + ED_OLD + "\nx " + ECDSA + "\nsrv,alias " + ED_OLD + "\n", 22,
         "x " + ECDSA + "\nsrv " + ED_NEW + "\n", "two stored keys of the algorithm: both go, one comes"},
        {"# mine\n#\nsrv " + ED_OLD + "\n", 22, "# mine\n#\nsrv " + ED_NEW + "\n",
         "comment lines are not counted and stay"},
        {"srv " + ED_OLD + "\n", 22, "\nsrv " + ED_NEW + "\n", "the only line: an empty line, then the new entry"},
        {"# c\r\na " + ECDSA + "\r\nsrv " + ED_OLD + "\n", 22, "# c\na " + ECDSA + "\nsrv " + ED_NEW + "\n",
         "CR LF lines come back with LF"},
        {"[srv]:2222 " + ED_OLD + "\nsrv " + ED_OLD + "\n", 2222, "srv " + ED_OLD + "\n[srv]:2222 " + ED_NEW + "\n",
         "another port: the bracketed pattern"},
        {"a " + ECDSA, 22, "a " + ECDSA + "\nsrv " + ED_NEW + "\n", "no final line feed"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto file = dir.path() / "known_hosts";
        write_file(file, c.before);
        const auto done = replace_known_host_key(file, "srv", c.port, ED_NEW);
        ASSERT_TRUE(done.has_value()) << c.why << ": " << done.error();
        EXPECT_EQ(read_file(file), c.after) << c.why;
    }
}

TEST(ReplaceKnownHostKey, FailuresLeaveTheFileAsItWas) {
    struct Case {
        std::optional<std::string> content; // none: no file
        std::string new_key;
        const char* why;
    };
    // ED_NEW.substr(12) cuts off "ssh-ed25519 ", 11 characters and a space, so the third case
    // pairs the ed25519 blob with the name ssh-rsa. The byte 0xff occurs nowhere in UTF-8, which
    // spoils the last file although its key line is good.
    const Case cases[] = {
        {std::nullopt, ED_NEW, "a missing file cannot be read"},
        {"srv " + ED_OLD + "\n", "ssh-ed25519 not-base64!", "a new key that does not parse"},
        {"srv " + ED_OLD + "\n", "ssh-rsa " + ED_NEW.substr(12), "a type that does not match the key"},
        {"srv ssh-ed25519 AAAA\n", ED_NEW, "a stored key of the server that does not parse"},
        {"srv " + ED_OLD + "\n\xff\n", ED_NEW, "not UTF-8"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const auto file = dir.path() / "known_hosts";
        if (c.content) write_file(file, *c.content);
        const auto done = replace_known_host_key(file, "srv", 22, c.new_key);
        ASSERT_FALSE(done.has_value()) << c.why;
        EXPECT_FALSE(done.error().empty()) << c.why;
        EXPECT_EQ(std::filesystem::exists(file), c.content.has_value()) << c.why;
        if (c.content) {
            EXPECT_EQ(read_file(file), *c.content) << c.why;
        }
    }
}

// The third member is the error, empty until an attempt fails. An empty accept_at means no
// countdown, and from_login tells whose login trust_host_key connects with.
Screen::KeyChanged changed(const std::filesystem::path& file, bool from_login, std::optional<MonoTime> accept_at) {
    return {"SHA256:new", KeyChange{file, 1, "SHA256:old", "SHA256:new", ED_NEW}, std::nullopt, accept_at,
            from_login};
}

TEST(TrustHostKey, SuccessConnectsAgainAsTheKeyWasMet) {
    struct Case {
        bool from_login;
        bool connecting;
        const char* why;
    };
    // Both logins are filled in for each case, ann as the saved one and bob in the form, so the
    // username of the started session shows which of them was used.
    const Case cases[] = {{true, true, "from the form: connect from its contents"},
                          {false, false, "from the saved login: reconnecting"}};
    for (const auto& c : cases) {
        TempDir dir;
        const auto file = dir.path() / "known_hosts";
        write_file(file, "srv " + ED_OLD + "\n");
        Harness h(testing::ssh_config());
        h.app->setup = testing::saved_setup();
        h.app->session_password = Secret("saved-pw");
        h.app->login.username = "bob";
        h.app->login.password = Secret("form-pw");
        h.app->screen = changed(file, c.from_login, std::nullopt);
        h.app->trust_host_key();
        EXPECT_EQ(read_file(file), "\nsrv " + ED_NEW + "\n") << c.why;
        ASSERT_EQ(h.started_ssh.size(), 1u) << c.why;
        const SshParams& params = h.started_ssh[0].params;
        if (c.connecting) {
            EXPECT_TRUE(h.app->screen.is<Screen::Connecting>()) << c.why;
            EXPECT_EQ(params.username, "bob") << c.why;
        } else {
            EXPECT_TRUE(h.app->screen.is<Screen::Reconnecting>()) << c.why;
            EXPECT_EQ(params.username, "ann") << c.why;
        }
        EXPECT_EQ(params.host, "srv") << c.why;
    }
}

TEST(TrustHostKey, FailureShowsTheErrorAndStopsTheCountdown) {
    TempDir dir;
    Harness h(testing::ssh_config());
    h.app->setup = testing::saved_setup();
    h.app->screen = changed(dir.path() / "missing", false, h.frame_context.clock + std::chrono::seconds(5));
    h.app->trust_host_key();
    const auto* screen = h.app->screen.get_if<Screen::KeyChanged>();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->error, std::optional<std::string>("No such file or directory"));
    EXPECT_FALSE(screen->accept_at.has_value());
}

TEST(TrustHostKey, ExpiredAutomaticAcceptanceRunsOnceAndNotBehindADialog) {
    TempDir dir;
    const auto file = dir.path() / "known_hosts";
    write_file(file, "srv " + ED_OLD + "\n");
    Harness h(testing::ssh_config());
    h.app->setup = testing::saved_setup();
    h.app->session_password = Secret("pw");
    // One second before the frame's clock: already due when the first pump runs, so only the
    // dialog holds it back.
    h.app->screen = changed(file, false, h.frame_context.clock - std::chrono::seconds(1));
    h.app->dialog = Dialog{.kind = Dialog::Logout{}, .typed_pin = {}, .wrong_pin = false};
    h.app->pump_session_events(h.frame_context);
    EXPECT_TRUE(h.app->screen.is<Screen::KeyChanged>()) << "waits for the dialog";
    h.app->dialog.reset();
    h.app->pump_session_events(h.frame_context);
    EXPECT_TRUE(h.app->screen.is<Screen::Reconnecting>());
    EXPECT_EQ(read_file(file), "\nsrv " + ED_NEW + "\n");
}

// While it lives, the calling thread is held to files' permissions like any
// user, also as the superuser (the tests run as root in CI): the powers to
// pass them by are dropped from its effective set, and given back after.
class HeldToPermissions {
public:
    // Only the effective set is cut; the permitted set stays whole, and that is what lets the
    // destructor raise the powers again. Each capability number picks a 32-bit word and a bit in
    // it: CAP_DAC_OVERRIDE is 1, so word 0 loses bit 1, mask 0x2.
    HeldToPermissions() {
        ::syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct held[_LINUX_CAPABILITY_U32S_3];
        std::copy(std::begin(saved_), std::end(saved_), held);
        for (const int power : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
            held[power / 32].effective &= ~(1u << (power % 32));
        }
        ::syscall(SYS_capset, &header_, held);
    }
    ~HeldToPermissions() { ::syscall(SYS_capset, &header_, saved_); }
    // A copy's destructor would give the powers back while the original still counts on their
    // absence.
    HeldToPermissions(const HeldToPermissions&) = delete;
    HeldToPermissions& operator=(const HeldToPermissions&) = delete;

private:
    // Pid 0 means the calling thread. Version 3 of the interface splits each set over two 32-bit
    // words, hence the arrays of _LINUX_CAPABILITY_U32S_3 entries here and in the constructor.
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[_LINUX_CAPABILITY_U32S_3]{};
};

// known_hosts is replaced through a new file beside it, so it is its
// directory that must be writable.
TEST(TrustHostKey, ReadOnlyDirectoryKeepsTheScreenWithTheWriteError) {
    TempDir dir;
    const auto file = dir.path() / "known_hosts";
    // The file has to exist before the directory loses its write bit, as an ordinary user can
    // create nothing in it afterwards.
    write_file(file, "srv " + ED_OLD + "\n");
    ::chmod(dir.path().c_str(), 0555);
    const HeldToPermissions held; // given back before the directory goes
    Harness h(testing::ssh_config());
    h.app->setup = testing::saved_setup();
    h.app->screen = changed(file, false, h.frame_context.clock + std::chrono::seconds(5));
    h.app->trust_host_key();
    const auto* screen = h.app->screen.get_if<Screen::KeyChanged>();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->error, std::optional<std::string>("Permission denied"));
    EXPECT_FALSE(screen->accept_at.has_value());
    EXPECT_EQ(read_file(file), "srv " + ED_OLD + "\n");
}

TEST(TrustHostKey, NothingWithoutAChangedKey) {
    Harness h(testing::ssh_config());
    // No KeyChange in the second member: there is no file and no new key to write, so the screen
    // has to come back equal, with no error added.
    const Screen::KeyChanged mismatch{"SHA256:pinned", std::nullopt, std::nullopt, std::nullopt, false};
    h.app->screen = mismatch;
    h.app->trust_host_key();
    EXPECT_EQ(h.app->screen, Screen(mismatch));
}

} // namespace
} // namespace kelp
