/*
 * Runs sessions against a scripted SSH server and checks how each one ends and which requests it
 * sends. Each table row starts a server for its script, then a driver aimed at that server's port.
 * What the server and the driver recorded is compared only after the wait for the session's end.
 * The rows of one test share the runtime and the temporary folder.
 */
#include "session/ssh/ssh_session.hpp"

#include "scripted_server.hpp"
#include "session_driver.hpp"

#include <gtest/gtest.h>

namespace kelp::test {
namespace {

using namespace std::chrono_literals;

class SshScriptedTest : public ::testing::Test {
public:
    SshParams params(std::uint16_t port) const { return scripted_params(dir_.path(), port); }
    // Members are destroyed in reverse order, so the folder is removed only after the runtime is
    // gone.
    TempDir dir_;
    Runtime runtime_;
};

TEST_F(SshScriptedTest, EndsAsTheScriptDemands) {
    struct Row { Script script; SessionEnd end; bool started; const char* why; };
    const Row rows[] = {
        {Script::EndlessKeyboardRounds, SessionEnd::AuthFailed{}, false, "a sixth question is a refusal"},
        {Script::KeyboardSuccessAfterFive, SessionEnd::Exited{}, true, "success after the fifth answer"},
        {Script::RefuseExec, SessionEnd::Failed{"the server refused to start the session"}, true,
         "started, then refused"},
        {Script::ExitZeroThenSignal, SessionEnd::Unreachable{"exited with status 0"}, true,
         "status 0 with a signal is no clean exit"},
        {Script::CloseWithoutStatus, SessionEnd::Unreachable{"session closed"}, true, "no status at all"},
    };
    for (const Row& row : rows) {
        // Built before the driver because its port goes into the session's parameters; declared
        // first, it also outlives the driver.
        ScriptedServer server(dir_.path(), row.script);
        Driver driver(runtime_, params(server.port()));
        const auto end = driver.wait_end(20s);
        // The wait gives an optional. An empty one compares unequal to the row's end, so a
        // time-out fails here as a plain mismatch.
        EXPECT_EQ(end, row.end) << row.why << ": " << describe(end);
        EXPECT_EQ(driver.has("started"), row.started) << row.why;
        if (row.started) {
            EXPECT_EQ(driver.recorded().kinds.front(), "started") << row.why;
        }
        if (row.script == Script::EndlessKeyboardRounds) {
            EXPECT_EQ(server.keyboard_rounds(), 5);
        }
        if (row.script == Script::KeyboardSuccessAfterFive) {
            // The echoed prompt gets the username, the hidden one the password.
            const auto answers = server.answers();
            // Five rounds with two prompts each make ten answers. The assertion also guards the
            // indexed reads below.
            ASSERT_EQ(answers.size(), 10u);
            EXPECT_EQ(answers[0], "alice");
            EXPECT_EQ(answers[1], "s3cret");
        }
        if (row.script == Script::ExitZeroThenSignal) {
            EXPECT_NE(driver.recorded().output.find("bye"), std::string::npos);
        }
    }
}

TEST_F(SshScriptedTest, AsksInTheRightOrder) {
    struct Row {
        Script script;
        std::string password;
        std::optional<std::string> command;
        std::vector<std::string> requests;
        const char* why;
    };
    // The double space in the command would expose any step that split and rejoined the text or
    // collapsed its blanks.
    const Row rows[] = {
        {Script::KeyboardSuccessAfterFive, "", "run  it", {"password:", "keyboard-interactive", "exec:run  it"},
         "an empty password is tried first; the command goes unchanged"},
        {Script::CloseWithoutStatus, "pw", std::nullopt, {"password:pw", "shell"}, "no command: a shell"},
    };
    for (const Row& row : rows) {
        ScriptedServer server(dir_.path(), row.script);
        SshParams p = params(server.port());
        p.password = Secret(row.password);
        p.command = row.command;
        Driver driver(runtime_, std::move(p));
        // Any end will do here, since only the requests are under test. Waiting for it lets the
        // whole exchange finish before the list is compared.
        ASSERT_TRUE(driver.wait_end(20s)) << row.why;
        EXPECT_EQ(server.requests(), row.requests) << row.why;
    }
}

} // namespace
} // namespace kelp::test
