// known_hosts on a file system filled to the last block: learning a key and
// accepting a changed one fail without touching the file, and the next
// connection to the real server goes as it went before.

#include "session/ssh/host_key.hpp"
#include "ui/key_change.hpp"

#include "ssh_fixture.hpp"
#include "support/same_bytes.hpp"
#include "support/small_file_system.hpp"

#include <gtest/gtest.h>

namespace kelp::test {
namespace {

class KnownHostsFullDisk : public SshSessionTest {
public:
    void SetUp() override {}

    fs::path data() const { return dir_.path() / "data"; }
    fs::path known_hosts() const { return data() / "known_hosts"; }
    std::string pattern() const { return "[127.0.0.1]:" + std::to_string(sshd_->port()); }

    // Mounts the small file system over the data folder; false where that is
    // not permitted.
    bool mount_small_disk() {
        fs::create_directories(data());
        disk_.emplace(data());
        return disk_->mounted();
    }

    // known_hosts of `size` bytes: entries of other hosts, `last` at the end,
    // and a comment that makes up the size.
    void store(std::size_t size, const std::string& last) const {
        std::string text;
        for (int i = 0; text.size() + 200 + last.size() < size; ++i) {
            text += "host" + std::to_string(i) + ".example.org ssh-ed25519 " + std::string(other_key) + "\n";
        }
        text += "#";
        text += std::string(size - text.size() - last.size() - 1, 'x') + "\n" + last;
        ASSERT_EQ(text.size(), size);
        write_file(known_hosts(), text);
    }

    SshParams asking() const {
        SshParams p = params("true");
        p.accept_new_host_keys = false;
        return p;
    }

    // Only known_hosts and the filler: nothing half-made beside them.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(data())) {
            const std::string name = entry.path().filename().string();
            if (name != "known_hosts" && name != "filler") found.push_back(name);
        }
        return found;
    }

    static constexpr std::string_view other_key =
        "AAAAC3NzaC1lZDI1NTE5AAAAIFDblCjIwmKDOD/g4exHgqGvrM6adJtmVaaORKqAVljx";
    std::optional<testing_support::SmallFileSystem> disk_;
};

TEST_F(KnownHostsFullDisk, LearningAKeyLeavesTheFileAsItWasAndTheNextConnectionAsksAgain) {
    start({});
    if (!mount_small_disk()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    // The file's last block has room for part of the new line only.
    store(4000, "");
    const std::string before = read_file(known_hosts());
    disk_->fill();

    for (int round = 0; round < 2; ++round) {
        Driver driver(runtime_, asking());
        EXPECT_EQ(driver.wait_end(), SessionEnd(SessionEnd::Exited{})) << "round " << round;
        EXPECT_EQ(driver.recorded().prompts, 1) << "round " << round << ": the key is asked for, as at first";
        EXPECT_TRUE(testing_support::same_bytes(read_file(known_hosts()), before)) << "round " << round;
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "round " << round;
    }
}

TEST_F(KnownHostsFullDisk, AcceptingAChangedKeyLeavesTheFileAsItWasAndTheKeyStaysChanged) {
    // The server's new RSA key is longer than the stale one stored for it:
    // the rewritten file needs a block more than the full disk has.
    start({.extra_config = {}, .key_type = "rsa"});
    if (!mount_small_disk()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const fs::path stale = dir_.path() / "stale";
    ASSERT_EQ(run("ssh-keygen -q -t rsa -b 1024 -N '' -f " + stale.string()), 0);
    std::string stale_line = read_file(stale.string() + ".pub");
    stale_line = stale_line.substr(0, stale_line.find(' ', stale_line.find(' ') + 1));
    store(3886, pattern() + " " + stale_line + "\n");
    const std::string before = read_file(known_hosts());
    disk_->fill();

    std::optional<KeyChange> first;
    for (int round = 0; round < 2; ++round) {
        Driver driver(runtime_, asking());
        const auto end = driver.wait_end();
        ASSERT_TRUE(end && end->is<SessionEnd::HostKeyChanged>()) << "round " << round << ": " << describe(end);
        const KeyChange& change = end->get_if<SessionEnd::HostKeyChanged>()->change;
        if (first) {
            EXPECT_EQ(change.line, first->line) << "the same stored key differs";
            EXPECT_EQ(change.old, first->old);
            break;
        }
        first = change;
        const auto accepted = replace_known_host_key(known_hosts(), "127.0.0.1", sshd_->port(), change.new_key);
        ASSERT_FALSE(accepted.has_value()) << "the full disk took the new file";
        EXPECT_EQ(accepted.error(), "No space left on device");
        EXPECT_TRUE(testing_support::same_bytes(read_file(known_hosts()), before));
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

} // namespace
} // namespace kelp::test
