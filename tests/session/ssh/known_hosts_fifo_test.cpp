// Something other than a regular file in place of known_hosts (a FIFO, a
// folder) is refused at once by every reader and writer: none of them waits.

#include "session/ssh/known_hosts.hpp"
#include "sshd_fixture.hpp"
#include "ui/key_change.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <functional>

namespace kelp::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view key_text =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIFDblCjIwmKDOD/g4exHgqGvrM6adJtmVaaORKqAVljx";

PublicKey key() {
    return *parse_public_key(*decode_key_blob(key_text.substr(key_text.find(' ') + 1)));
}

// Runs `use` on a thread of its own, so that a blocking open fails the test
// instead of hanging it; true when it finished in time.
bool returns_soon(const std::function<void()>& use) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([use, done] {
        use();
        done->store(true);
    }).detach();
    for (int i = 0; i < 100 && !done->load(); ++i) std::this_thread::sleep_for(20ms);
    return done->load();
}

TEST(KnownHostsNotAFile, AFifoOrAFolderIsRefusedWithoutWaiting) {
    TempDir dir;
    const fs::path fifo = dir.path() / "fifo";
    const fs::path folder = dir.path() / "folder";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(folder);
    for (const fs::path& file : {fifo, folder}) {
        std::optional<std::expected<void, std::string>> lookup;
        std::optional<std::expected<void, std::string>> appended;
        std::optional<std::expected<void, std::string>> rewritten;
        std::optional<std::expected<void, std::string>> replaced;
        ASSERT_TRUE(returns_soon([&] {
            lookup = lookup_known_hosts(file, "srv", 22, [](KnownHost&&) {});
            appended = append_known_host(file, "srv", 22, key());
            rewritten = rewrite_known_hosts(file, "srv", 22, key());
            replaced = replace_known_host_key(file, "srv", 22, key_text);
        })) << file << ": a reader or writer waits on it";
        // Not "no entries": a key must not be learned or trusted past it.
        ASSERT_FALSE(lookup->has_value()) << file;
        EXPECT_EQ(lookup->error(), "not a regular file") << file;
        EXPECT_FALSE(appended->has_value()) << file;
        EXPECT_FALSE(rewritten->has_value()) << file;
        EXPECT_FALSE(replaced->has_value()) << file;
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(KnownHostsRewrite, ReadsOnlyUtf8) {
    TempDir dir;
    const fs::path file = dir.path() / "known_hosts";
    const std::string latin1 = "# caf\xE9\nsrv " + std::string(key_text) + "\n";
    write_file(file, latin1);
    const auto bad = rewrite_known_hosts(file, "srv", 22, key());
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "stream did not contain valid UTF-8");
    EXPECT_EQ(read_file(file), latin1);
    write_file(file, "# caf\xC3\xA9\n");
    EXPECT_TRUE(rewrite_known_hosts(file, "srv", 22, key()));
    EXPECT_EQ(read_file(file), "# caf\xC3\xA9\nsrv " + std::string(key_text) + "\n");
}

} // namespace
} // namespace kelp::test
