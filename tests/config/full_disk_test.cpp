// Rewriting the state files on a file system that is full: what was there
// before stays whole, and each caller reports the failure its own way.
#include "config/temp_dir.hpp"
#include "support/file_text.hpp"
#include "support/small_file_system.hpp"
#include "session/credentials.hpp"
#include "ui/login/setup.hpp"

#include <gtest/gtest.h>


namespace kelp {
namespace {

namespace fs = std::filesystem;
using testing_support::SmallFileSystem;
using testing_support::TempDir;

using testing_support::read_text;

TEST(FullDisk, RewritingSetupAndCredentialsKeepsThePreviousFilesWhole) {
    TempDir temp;
    SmallFileSystem disk(temp.path());
    // Mounting can be refused by the environment, so that skips the test instead of failing it.
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const fs::path dir = temp.path() / "org.example.Nest";
    const fs::path setup_file = dir / "setup.toml";
    const fs::path credentials_file = dir / "credentials";

    const kelp::Setup before{.server = "example.org", .username = "ann", .login_shell = true,
                       .remember_server = true, .remember_username = true, .pin_hash = std::nullopt};
    // Both files must exist with known content before the disk is filled, because the comparisons
    // at the end are against these first versions.
    ASSERT_TRUE(write_setup(setup_file, before));
    FileCredentials store(credentials_file, {});
    store.set("ann@example.org:22", Secret("an unrelated stored password"));
    const std::string setup_text = read_text(setup_file);
    const std::string credentials_text = read_text(credentials_file);
    disk.fill();

    // Larger than one block, as a partly written file was before.
    kelp::Setup after = before;
    after.username = std::string(6000, 'b');
    EXPECT_FALSE(write_setup(setup_file, after)) << "the caller ignores it, silently";
    ::testing::internal::CaptureStderr();
    // The store gives no result to check here; its failure shows up as one line on stderr, which
    // is why the output is captured around this call.
    store.set(after.username + "@example.org:22", Secret(std::string(6000, 'p')));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "cant write " + credentials_file.string() + ": No space left on device\n");

    // Comparing the raw text catches a truncated or partly replaced file, and reading it again
    // shows that it still parses to the old values.
    EXPECT_EQ(read_text(setup_file), setup_text);
    EXPECT_EQ(read_setup(setup_file), before);
    EXPECT_EQ(read_text(credentials_file), credentials_text);
    const FileCredentials reloaded = FileCredentials::load(credentials_file);
    // One entry means that the 6000-byte password added in memory did not reach the file.
    ASSERT_EQ(reloaded.entries().size(), 1u);
    EXPECT_EQ(reloaded.get("ann@example.org:22")->view(), "an unrelated stored password");
    for (const auto& entry : fs::directory_iterator(dir)) {
        // Neither real file starts with a dot, so a dotted name here would be a leftover from an
        // interrupted rewrite.
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << "left behind: " << entry.path();
    }
}

} // namespace
} // namespace kelp
