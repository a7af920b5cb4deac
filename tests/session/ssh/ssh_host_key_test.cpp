/*
 * Runs real logins against the test's own sshd and checks how the host key is judged: by pinned
 * fingerprints, by a known_hosts file, or by asking the user. Most tests prepare the file, start a
 * Driver with automatic acceptance off, and compare how the session ended, how often it asked and
 * what the file holds afterwards. Expected values are derived from the server's public key, so
 * they hold for whatever key it has.
 */
#include "session/ssh/host_key.hpp"

#include "ssh_fixture.hpp"

#include <gtest/gtest.h>

namespace kelp::test {
namespace {

// An ed25519 key the server never has.
constexpr std::string_view other_key = "AAAAC3NzaC1lZDI1NTE5AAAAIFDblCjIwmKDOD/g4exHgqGvrM6adJtmVaaORKqAVljx";

class SshHostKeyTest : public SshSessionTest {
public:
    fs::path known_hosts() const { return dir_.path() / "data" / "known_hosts"; }
    // OpenSSH writes a host in brackets with its port when the port is not 22.
    std::string pattern() const { return "[127.0.0.1]:" + std::to_string(sshd_->port()); }
    // The server's key as "type base64".
    std::string server_line() const {
        const std::string line = sshd_->public_key();
        // Cuts at the second space, so "ssh-ed25519 AAAA me@host" becomes "ssh-ed25519 AAAA".
        // Without a comment field the search finds nothing and the whole line is kept.
        return line.substr(0, line.find(' ', line.find(' ') + 1));
    }
    std::string server_fingerprint() const {
        const std::string line = server_line();
        return fingerprint(*decode_key_blob(line.substr(line.find(' ') + 1)));
    }
    // Automatic acceptance is off, so an unknown key raises a prompt; the Driver answers yes
    // unless a test sets its own answer. An empty `file` means there is nowhere to store keys.
    SshParams asking(std::optional<fs::path> file) const {
        SshParams p = params("true");
        p.accept_new_host_keys = false;
        p.known_hosts = std::move(file);
        return p;
    }
    void store(const std::string& text) const {
        fs::create_directories(known_hosts().parent_path());
        write_file(known_hosts(), text);
    }
};

TEST_F(SshHostKeyTest, FirstTimeYesStoresTheKeyAndTheNextConnectionAsksNothing) {
    {
        Driver first(runtime_, asking(known_hosts()));
        EXPECT_EQ(first.wait_end(), SessionEnd(SessionEnd::Exited{}));
        EXPECT_EQ(first.recorded().prompts, 1);
        EXPECT_EQ(first.last_fingerprint_, server_fingerprint());
        // The question comes before the login.
        EXPECT_EQ(first.recorded().kinds.front(), "prompt");
    }
    // Compares the whole file, including the empty line that precedes the entry.
    EXPECT_EQ(read_file(known_hosts()), "\n" + pattern() + " " + server_line() + "\n");
    // OpenSSH's own tool has to find the entry too; -F exits with 0 only when it does.
    EXPECT_EQ(run("ssh-keygen -F '" + pattern() + "' -f " + known_hosts().string() + " >/dev/null"), 0);
    Driver second(runtime_, asking(known_hosts()));
    EXPECT_EQ(second.wait_end(), SessionEnd(SessionEnd::Exited{}));
    EXPECT_EQ(second.recorded().prompts, 0);
}

TEST_F(SshHostKeyTest, NoOrNoAnswerDeclines) {
    const std::vector<std::pair<Driver::PromptAnswer, const char*>> rows = {
        {[](HostKeyPrompt& p) { p.answer.send(false); }, "answered no"},
        {[](HostKeyPrompt& p) { auto dropped = std::move(p.answer); }, "answer sender dropped"},
    };
    // Both rows share one file path. Had the first refusal stored the key, the second row would
    // not be asked at all.
    for (const auto& [answer, why] : rows) {
        Driver driver(runtime_, asking(known_hosts()));
        driver.on_prompt(answer);
        EXPECT_EQ(driver.wait_end(), SessionEnd(SessionEnd::HostKeyDeclined{})) << why;
        EXPECT_FALSE(driver.has("started")) << why;
        EXPECT_FALSE(fs::exists(known_hosts())) << why;
    }
}

TEST_F(SshHostKeyTest, WithoutDataDirectoryEveryConnectionAsks) {
    // The second round shows that a yes is not remembered when there is no file to keep it in.
    for (int round = 0; round < 2; ++round) {
        Driver driver(runtime_, asking(std::nullopt));
        EXPECT_EQ(driver.wait_end(), SessionEnd(SessionEnd::Exited{}));
        EXPECT_EQ(driver.recorded().prompts, 1);
    }
}

TEST_F(SshHostKeyTest, AcceptNewStoresWithoutAQuestion) {
    SshParams p = asking(known_hosts());
    p.accept_new_host_keys = true;
    Driver driver(runtime_, std::move(p));
    EXPECT_EQ(driver.wait_end(), SessionEnd(SessionEnd::Exited{}));
    EXPECT_EQ(driver.recorded().prompts, 0);
    EXPECT_NE(read_file(known_hosts()).find(server_line()), std::string::npos);
}

TEST_F(SshHostKeyTest, PinnedFingerprintsAloneDecide) {
    // A stale stored key has no effect while fingerprints are pinned.
    store(pattern() + " ssh-ed25519 " + std::string(other_key) + "\n");
    SshParams p = asking(known_hosts());
    p.host_keys = {server_fingerprint()};
    Driver match(runtime_, std::move(p));
    EXPECT_EQ(match.wait_end(), SessionEnd(SessionEnd::Exited{}));
    EXPECT_EQ(match.recorded().prompts, 0);

    std::string off = server_fingerprint();
    // Changes one character to a different one whatever it was, so the length stays the same but
    // the fingerprint no longer matches.
    off[10] = off[10] == 'a' ? 'b' : 'a';
    SshParams q = asking(known_hosts());
    q.host_keys = {off};
    Driver mismatch(runtime_, std::move(q));
    // The end carries the fingerprint the server really showed, not the pinned one.
    EXPECT_EQ(mismatch.wait_end(), SessionEnd(SessionEnd::HostKeyMismatch{server_fingerprint()}));
}

TEST_F(SshHostKeyTest, ChangedKeyIsReportedAtItsLineAfterComments) {
    const std::string stored = "# first\n# second\n" + pattern() + " ssh-ed25519 " + std::string(other_key) + "\n";
    store(stored);
    Driver driver(runtime_, asking(known_hosts()));
    const auto end = driver.wait_end();
    // Stops the test here on any other end, since the next line dereferences the result.
    ASSERT_TRUE(end && end->is<SessionEnd::HostKeyChanged>()) << describe(end);
    const KeyChange& change = end->get_if<SessionEnd::HostKeyChanged>()->change;
    EXPECT_EQ(change.file, known_hosts());
    // The entry is the third line of the text, yet the number expected is 1: the two comment lines
    // before it do not count.
    EXPECT_EQ(change.line, 1u);
    EXPECT_EQ(change.old, fingerprint(*decode_key_blob(other_key)));
    EXPECT_EQ(change.new_, server_fingerprint());
    EXPECT_EQ(change.new_key, server_line());
    // A changed key must leave the file as it was; the old entry is neither replaced nor added to.
    EXPECT_EQ(read_file(known_hosts()), stored);
}

TEST_F(SshHostKeyTest, HashedHostNamesMatch) {
    store(pattern() + " " + server_line() + "\n");
    ASSERT_EQ(run("ssh-keygen -q -H -f " + known_hosts().string() + " >/dev/null 2>&1"), 0);
    // Hashed host names start with "|1|". This makes sure the file really was rewritten, or the
    // test would pass on the plain name.
    ASSERT_EQ(read_file(known_hosts()).rfind("|1|", 0), 0u);
    Driver driver(runtime_, asking(known_hosts()));
    EXPECT_EQ(driver.wait_end(), SessionEnd(SessionEnd::Exited{}));
    EXPECT_EQ(driver.recorded().prompts, 0);
}

TEST_F(SshHostKeyTest, PlainHostEntryDoesNotServeAnotherPort) {
    // The key is the right one, but a bare host name stands for port 22, so the server on its
    // other port must still count as unknown.
    store("127.0.0.1 " + server_line() + "\n");
    Driver driver(runtime_, asking(known_hosts()));
    driver.on_prompt([](HostKeyPrompt& p) { p.answer.send(false); });
    EXPECT_EQ(driver.wait_end(), SessionEnd(SessionEnd::HostKeyDeclined{}));
    EXPECT_EQ(driver.recorded().prompts, 1);
}

TEST_F(SshHostKeyTest, OpenQuestionExtendsTheHandshakeDeadline) {
    SshParams p = asking(known_hosts());
    p.connect_timeout = 2s;
    Driver driver(runtime_, std::move(p));
    std::optional<OneShotSender<bool>> held;
    // Moving the sender out keeps the question open. Were it destroyed with the prompt instead,
    // that would count as a refusal.
    driver.on_prompt([&](HostKeyPrompt& prompt) { held.emplace(std::move(prompt.answer)); });
    ASSERT_TRUE(driver.wait_until([&](const Recorded&) { return held.has_value(); }));
    // Two and a half periods: without the extension the deadline had passed.
    std::this_thread::sleep_for(5s);
    held->send(true);
    EXPECT_EQ(driver.wait_end(), SessionEnd(SessionEnd::Exited{}));
}

// The library's default host-key algorithms take no certificates, so a
// server that has one still shows its plain key.
TEST_F(SshHostKeyTest, ServerWithHostCertificateShowsItsPlainKey) {
    const fs::path ca = dir_.path() / "ca";
    ASSERT_EQ(run("ssh-keygen -q -t ed25519 -N '' -f " + ca.string()), 0);
    // Signs the server's public key as a host certificate (-h) and writes it beside the key with
    // the ending -cert.pub, which the option below names.
    ASSERT_EQ(run("ssh-keygen -q -s " + ca.string() + " -I host -h -n 127.0.0.1 " +
                  sshd_->host_key().string() + ".pub"),
              0);
    // Replaces the running sshd, so the parameters are built only afterwards, from the new
    // server's port.
    start({{"HostCertificate " + sshd_->host_key().string() + "-cert.pub"}});
    Driver driver(runtime_, asking(known_hosts()));
    EXPECT_EQ(driver.wait_end(), SessionEnd(SessionEnd::Exited{}));
    // Had the certificate been shown, the fingerprint in the prompt would have to come from
    // something other than this plain key line.
    EXPECT_EQ(driver.last_fingerprint_, server_fingerprint());
}

} // namespace
} // namespace kelp::test
