// known_hosts writers whose own calls fail at the moment that matters: an
// append that fails after another writer's line has landed. The writers'
// write(2), fsync(2) and flock(2) pass through the functions below: on a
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
#include <optional>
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
        {{Step::other_line, Step::part, Step::fail}, other, "the other line before its own part stays"},
        {{Step::part, Step::other_line, Step::fail}, part + other,
         "another line after its own part: the file is left as it is"},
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

} // namespace
} // namespace kelp::test
