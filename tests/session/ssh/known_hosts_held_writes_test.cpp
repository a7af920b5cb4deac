// known_hosts writers whose own calls fail or are held at the moment that
// matters: an append that fails after another writer's line has landed, a
// rewrite held at its sync while a learner waits for the lock, and a file
// system that offers no lock at all. The writers' write(2), fsync(2) and
// flock(2) pass through the functions at the bottom of this file: on a
// thread with a plan they do what the plan says, everywhere else they are
// the system calls themselves.

#include "session/ssh/known_hosts.hpp"

#include "sshd_fixture.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace kelp::test {
namespace {

// What the calling thread's writes to one file, its first fsync and its
// flock do instead of the system calls.
struct Plan {
    // The writes to the file with this inode; others pass through.
    dev_t device = 0;
    ino_t inode = 0;
    std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
    std::function<void()> before_first_fsync;
    std::optional<int> flock_error;
};

thread_local Plan* plan = nullptr;

// Puts `p` in force on this thread while it lives.
class InForce {
public:
    explicit InForce(Plan& p) { plan = &p; }
    ~InForce() { plan = nullptr; }
    InForce(const InForce&) = delete;
    InForce& operator=(const InForce&) = delete;
};

ssize_t system_write(int fd, const void* data, std::size_t size) { return ::syscall(SYS_write, fd, data, size); }

bool planned_file(int fd) {
    struct stat st{};
    return plan != nullptr && plan->write && ::fstat(fd, &st) == 0 && st.st_dev == plan->device &&
           st.st_ino == plan->inode;
}

} // namespace
} // namespace kelp::test

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    using namespace kelp::test;
    if (!planned_file(fd)) return system_write(fd, data, size);
    // The plan's own writes (another writer's line) are not planned again.
    Plan* const active = std::exchange(plan, nullptr);
    const ssize_t result = active->write(fd, data, size);
    const int error = errno;
    plan = active;
    errno = error;
    return result;
}

extern "C" int fsync(int fd) {
    using namespace kelp::test;
    if (plan != nullptr && plan->before_first_fsync) std::exchange(plan->before_first_fsync, nullptr)();
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

extern "C" int flock(int fd, int operation) noexcept {
    using namespace kelp::test;
    if (plan != nullptr && plan->flock_error) {
        errno = *plan->flock_error;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_flock, fd, operation));
}

namespace kelp::test {
namespace {

using namespace std::chrono_literals;

const std::string key_a = "AAAAC3NzaC1lZDI1NTE5AAAAILKqtZEMchobUVPuW3FxIT0U5y9ew314Pv6CmD0bPX1A";
const std::string key_b = "AAAAC3NzaC1lZDI1NTE5AAAAIFDblCjIwmKDOD/g4exHgqGvrM6adJtmVaaORKqAVljx";

PublicKey key(const std::string& base64) { return *parse_public_key(*decode_key_blob(base64)); }

std::string line(const std::string& host, const std::string& base64) { return host + " ssh-ed25519 " + base64 + "\n"; }

Plan plan_for(const fs::path& file) {
    struct stat st{};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return Plan{.device = st.st_dev, .inode = st.st_ino, .write = {}, .before_first_fsync = {}, .flock_error = {}};
}

// The learner's write meets the disk filling up, and another writer that
// does not take the lock (OpenSSH through a link to the file) appends a
// line before, between or after the learner's own bytes: whatever the
// learner wrote goes again only while it is still the end of the file.
TEST(KnownHostsHeldWrites, AFailedAppendTakesBackOnlyItsOwnBytesAndOnlyFromTheEnd) {
    enum class Step { other_line, part, fail };
    struct Row {
        std::vector<Step> steps; // what the learner's writes meet, in order
        std::string after;       // after the original lines
        const char* why;
    };
    const std::string other = line("other", key_a);
    const std::string learnt = line("srv", key_b);
    const std::string part = learnt.substr(0, learnt.size() / 2);
    const Row rows[] = {
        {{Step::other_line, Step::fail}, other, "nothing of its own written: nothing is cut"},
        {{Step::part, Step::fail}, "", "its own part at the end: cut"},
        {{Step::part, Step::part, Step::fail}, "", "its own two parts at the end: both cut"},
        {{Step::other_line, Step::part, Step::fail}, other, "the other line before its own part stays"},
        {{Step::part, Step::other_line, Step::fail}, part + other,
         "another line after its own part: the file is left as it is"},
        {{Step::part, Step::other_line, Step::part, Step::fail}, part + other + learnt.substr(part.size(), part.size()),
         "another line between its own parts: no one cut takes back its own alone"},
    };
    const std::string before = line("a", key_a);
    for (const Row& row : rows) {
        TempDir dir;
        const fs::path file = dir.path() / "known_hosts";
        write_file(file, before);
        const int other_writer = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(other_writer, 0);
        Plan p = plan_for(file);
        std::size_t next = 0;
        p.write = [&](int fd, const void* data, std::size_t size) -> ssize_t {
            for (; next < row.steps.size(); ++next) {
                switch (row.steps[next]) {
                case Step::other_line:
                    EXPECT_EQ(system_write(other_writer, other.data(), other.size()),
                              static_cast<ssize_t>(other.size()));
                    continue;
                case Step::part:
                    ++next;
                    return system_write(fd, data, std::min(size, part.size()));
                case Step::fail:
                    ++next;
                    errno = ENOSPC;
                    return -1;
                }
            }
            return system_write(fd, data, size);
        };
        std::expected<void, std::string> learned;
        {
            const InForce in_force(p);
            learned = append_known_host(file, "srv", 22, key(key_b));
        }
        ::close(other_writer);
        ASSERT_FALSE(learned.has_value()) << row.why;
        EXPECT_EQ(learned.error(), "No space left on device") << row.why;
        EXPECT_EQ(read_file(file), before + row.after) << row.why;
    }
}

// A rewrite that holds the lock for longer than a learner waits (a disk
// whose sync takes seconds): the learner gives up without writing, and
// whatever a writer said it stored is in the file afterwards.
TEST(KnownHostsHeldWrites, ALearnerThatCannotHaveTheLockFromARewriteLearnsNothing) {
    TempDir dir;
    const fs::path file = dir.path() / "known_hosts";
    const std::string before = line("srv", key_a) + line("a", key_a);
    write_file(file, before);

    std::promise<void> at_sync;
    std::promise<void> go_on;
    auto rewritten = std::async(std::launch::async, [&] {
        Plan p;
        p.before_first_fsync = [&] {
            at_sync.set_value();
            go_on.get_future().wait();
        };
        const InForce in_force(p);
        return rewrite_known_hosts(file, "srv", 22, key(key_b));
    });
    at_sync.get_future().wait();
    const auto learned = append_known_host(file, "other", 22, key(key_b));
    go_on.set_value();
    const auto rewrite = rewritten.get();

    ASSERT_TRUE(rewrite.has_value()) << rewrite.error();
    EXPECT_FALSE(learned.has_value()) << "the learner wrote without the lock";
    const std::string after = read_file(file);
    EXPECT_EQ(after, line("a", key_a) + line("srv", key_b)) << "the rewrite's file";
    if (learned) {
        EXPECT_NE(after.find(line("other", key_b)), std::string::npos) << "the learner said ok, but its key is lost";
    }
    // The next connection learns the key.
    ASSERT_TRUE(append_known_host(file, "other", 22, key(key_b)));
    EXPECT_EQ(read_file(file), line("a", key_a) + line("srv", key_b) + line("other", key_b));
}

// Where the file system offers no lock at all, no writer of the file can
// hold it: each writes without it rather than never.
TEST(KnownHostsHeldWrites, WhereTheFileSystemOffersNoLockTheWritersWriteWithoutIt) {
    enum class Write { learn, rewrite };
    struct Row {
        Write write;
        int error;
        std::string after;
        const char* why;
    };
    const std::string before = line("srv", key_a) + line("a", key_a);
    const Row rows[] = {
        {Write::learn, EOPNOTSUPP, before + line("srv", key_b), "no flock: learning"},
        {Write::rewrite, EOPNOTSUPP, line("a", key_a) + line("srv", key_b), "no flock: a rewrite"},
        {Write::learn, ENOLCK, before + line("srv", key_b), "no lock records (NFS without a lock manager)"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        const fs::path file = dir.path() / "known_hosts";
        write_file(file, before);
        Plan p;
        p.flock_error = row.error;
        std::expected<void, std::string> written;
        {
            const InForce in_force(p);
            written = row.write == Write::learn ? append_known_host(file, "srv", 22, key(key_b))
                                                : rewrite_known_hosts(file, "srv", 22, key(key_b));
        }
        EXPECT_TRUE(written.has_value()) << row.why << ": " << written.error();
        EXPECT_EQ(read_file(file), row.after) << row.why;
    }
}

} // namespace
} // namespace kelp::test
