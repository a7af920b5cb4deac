#include "session/ssh/ssh_session.hpp"

#include "ssh_fixture.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>

namespace kelp::test {
namespace {

using namespace std::chrono_literals;

TEST_F(SshSessionTest, CommandOutputAndErrorArriveAfterStartedAndExitZeroEnds) {
    Driver driver(runtime_, params("echo out-$TERM; echo err-1 >&2; stty size; exit 0"));
    const auto end = driver.wait_end();
    ASSERT_TRUE(end) << driver.recorded().output;
    EXPECT_EQ(*end, SessionEnd(SessionEnd::Exited{})) << describe(end) << driver.recorded().output;
    const auto& kinds = driver.recorded().kinds;
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), "started");
    EXPECT_NE(driver.recorded().output.find("out-xterm-kelp"), std::string::npos);
    EXPECT_NE(driver.recorded().output.find("err-1"), std::string::npos);
    EXPECT_NE(driver.recorded().output.find("27 91"), std::string::npos) << driver.recorded().output;
}


TEST_F(SshSessionTest, ResizeReachesThePseudoTerminal) {
    Driver driver(runtime_, params("stty size; read line; stty size"));
    ASSERT_TRUE(driver.wait_output("27 91")) << driver.recorded().output;
    driver.handle().resize(100, 30);
    driver.write("go\r");
    EXPECT_TRUE(driver.wait_output("30 100")) << driver.recorded().output;
    EXPECT_EQ(driver.wait_end(), SessionEnd(SessionEnd::Exited{}));
}

TEST_F(SshSessionTest, ShellRunsInputAndExitEndsIt) {
    Driver driver(runtime_, params(std::nullopt));
    ASSERT_TRUE(driver.wait_started());
    driver.write("echo hi-$((40+2))\r");
    EXPECT_TRUE(driver.wait_output("hi-42")) << driver.recorded().output;
    driver.write("exit\r");
    const auto end = driver.wait_end();
    EXPECT_EQ(end, SessionEnd(SessionEnd::Exited{})) << describe(end) << driver.recorded().output;
}

// An empty write (a key that makes no bytes) must not hold back what follows;
// the resize after it keeps it a message of its own.
TEST_F(SshSessionTest, InputAfterAnEmptyWriteArrives) {
    Driver driver(runtime_, params("stty size; read line; stty size"));
    ASSERT_TRUE(driver.wait_output("27 91")) << driver.recorded().output;
    driver.write("");
    driver.handle().resize(100, 30);
    driver.write("go\r");
    EXPECT_TRUE(driver.wait_output("30 100")) << driver.recorded().output;
    EXPECT_EQ(driver.wait_end(), SessionEnd(SessionEnd::Exited{}));
}

TEST_F(SshSessionTest, NonZeroExitOnReachableServerIsLost) {
    Driver driver(runtime_, params("exit 3"));
    const auto end = driver.wait_end();
    EXPECT_EQ(end, SessionEnd(SessionEnd::Lost{})) << describe(end);
}

TEST_F(SshSessionTest, NonZeroExitAfterListenerStoppedIsUnreachable) {
    Driver driver(runtime_, params("read line; exit 3"));
    ASSERT_TRUE(driver.wait_started());
    sshd_->kill_listener();
    driver.write("\r");
    const auto end = driver.wait_end();
    EXPECT_EQ(end, SessionEnd(SessionEnd::Unreachable{"exited with status 3"})) << describe(end);
}

TEST_F(SshSessionTest, WrongPasswordTriesKeyboardInteractiveAndFails) {
    SshParams p = params("true");
    p.password = Secret("wrong-password");
    Driver driver(runtime_, std::move(p));
    const auto end = driver.wait_end(std::chrono::seconds(60));
    EXPECT_EQ(end, SessionEnd(SessionEnd::AuthFailed{})) << describe(end);
    EXPECT_FALSE(driver.has("started"));
    const std::string log = read_file(sshd_->log());
    EXPECT_NE(log.find("keyboard-interactive"), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong-password"), std::string::npos);
}

// Keepalives every second, `max` unanswered in a row ending the session.
SshParams counted(SshParams p, std::uint64_t max) {
    p.keepalive_interval = 1s;
    p.keepalive_max = max;
    return p;
}

TEST_F(SshSessionTest, UnansweredKeepalivesEndTheSessionAsLost) {
    Driver driver(runtime_, counted(params("sleep 60"), 2));
    ASSERT_TRUE(driver.wait_started());
    std::this_thread::sleep_for(300ms);
    sshd_->signal_connections(SIGSTOP);
    // Bound: interval x (max + 1) + 2 seconds, plus slack for a busy machine.
    const auto end = driver.wait_end(8s);
    sshd_->signal_connections(SIGCONT);
    EXPECT_EQ(end, SessionEnd(SessionEnd::Lost{})) << describe(end);
}

TEST_F(SshSessionTest, KeepalivesKeepAQuietSessionOpen) {
    Driver driver(runtime_, counted(params("sleep 3; echo done"), 1));
    EXPECT_TRUE(driver.wait_output("done"));
    EXPECT_EQ(driver.wait_end(), SessionEnd(SessionEnd::Exited{}));
}

// The most output one channel data message carries: the largest packet the
// library lets the server send.
constexpr std::size_t largest_message = 32768;

std::vector<std::uint8_t> random_bytes(std::size_t size) {
    std::mt19937 random(18);
    std::vector<std::uint8_t> bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    return bytes;
}

std::string sha256_hex(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[32];
    std::size_t size = 0;
    EVP_Q_digest(nullptr, "SHA256", nullptr, bytes.data(), bytes.size(), digest, &size);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += hex[digest[i] >> 4];
        text += hex[digest[i] & 15];
    }
    return text;
}

// The highest count of queued output over `period`, taken from the queue
// itself while nothing is taken from it.
std::size_t highest_queued(const Driver& driver, std::chrono::milliseconds period) {
    std::size_t highest = 0;
    const auto until = std::chrono::steady_clock::now() + period;
    while (std::chrono::steady_clock::now() < until) {
        highest = std::max(highest, driver.queued_output());
        std::this_thread::sleep_for(10ms);
    }
    return std::max(highest, driver.queued_output());
}

TEST_F(SshSessionTest, AFloodWaitsWhileTheBacklogIsFullAndTheSessionLivesOn) {
    // Held back longer than two seconds, a counted session would be given up.
    Driver driver(runtime_, counted(params("yes"), 2));
    ASSERT_TRUE(driver.wait_output("y"));
    // Nothing is taken for four seconds: the queue fills up to its limit
    // and stops there, where four seconds of an unheld flood over loopback
    // are hundreds of MiB.
    const std::size_t highest = highest_queued(driver, 4s);
    EXPECT_GT(highest, OUTPUT_BACKLOG_LIMIT) << "the flood reached the limit";
    EXPECT_LE(highest, OUTPUT_BACKLOG_LIMIT + largest_message);
    // Taken, it goes on, and the session with it.
    const std::size_t before = driver.recorded().output.size();
    EXPECT_TRUE(driver.wait_until(
        [&](const Recorded& r) { return r.output.size() > before + 4 * OUTPUT_BACKLOG_LIMIT || r.end; }));
    EXPECT_FALSE(driver.recorded().end) << describe(driver.recorded().end);
}

TEST_F(SshSessionTest, InputForAProgramThatDoesNotReadWaitsAndTheOutputKeepsItsLimit) {
    // `yes` floods while nothing reads the terminal, until the test makes
    // the file `go`; then all input is read and summed.
    constexpr std::size_t input_size = 8u << 20;
    Driver driver(runtime_, params("stty raw -echo; yes & while [ ! -e go ]; do sleep 0.1; done; kill $!; "
                                   "head -c " + std::to_string(input_size) + " | sha256sum"));
    ASSERT_TRUE(driver.wait_output("y\ny")) << driver.recorded().output.substr(0, 200);
    // Held from here: the test takes no output until the program reads.
    const auto input = random_bytes(input_size);
    constexpr std::size_t paste = 64u << 10;
    for (std::size_t at = 0; at < input.size(); at += paste) {
        driver.handle().write(std::span(input).subspan(at, std::min(paste, input.size() - at)));
    }
    const std::size_t highest = highest_queued(driver, 4s);
    EXPECT_GT(highest, OUTPUT_BACKLOG_LIMIT) << "the flood reached the limit";
    EXPECT_LE(highest, OUTPUT_BACKLOG_LIMIT + largest_message);

    write_file(dir_.path() / "home" / "go", "");
    const std::string& output = driver.recorded().output;
    EXPECT_TRUE(driver.wait_output(sha256_hex(input), 120s))
        << output.substr(output.size() - std::min<std::size_t>(200, output.size()));
    EXPECT_EQ(driver.wait_end(), SessionEnd(SessionEnd::Exited{}));
}

class SshCipherTest : public SshSessionTest, public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override { start({{"Ciphers " + GetParam()}}); }
};

TEST_P(SshCipherTest, CarriesAWholeSession) {
    Driver driver(runtime_, params("head -c 100000 /dev/zero | base64 -w 76 | wc -c"));
    EXPECT_EQ(driver.wait_end(), SessionEnd(SessionEnd::Exited{}));
    EXPECT_NE(driver.recorded().output.find("135091"), std::string::npos) << driver.recorded().output;
    EXPECT_NE(read_file(sshd_->log()).find("Accepted password"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Ciphers, SshCipherTest,
                         ::testing::Values("chacha20-poly1305@openssh.com", "aes128-gcm@openssh.com",
                                           "aes256-gcm@openssh.com"),
                         [](const auto& info) { return std::to_string(info.index); });

} // namespace
} // namespace kelp::test
