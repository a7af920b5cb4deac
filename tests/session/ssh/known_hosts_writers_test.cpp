// known_hosts written by several writers at once, through links, and by a
// user who may write the file but not its directory, or who owns the file
// but not its group.

#include "session/ssh/known_hosts.hpp"

#include "sshd_fixture.hpp"
#include "support/as_user.hpp"
#include "support/in_child.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace kelp::test {
namespace {

using namespace std::chrono_literals;
using testing_support::as_user;
using testing_support::unused_id;

const std::string key_a = "AAAAC3NzaC1lZDI1NTE5AAAAILKqtZEMchobUVPuW3FxIT0U5y9ew314Pv6CmD0bPX1A";
const std::string key_b = "AAAAC3NzaC1lZDI1NTE5AAAAIFDblCjIwmKDOD/g4exHgqGvrM6adJtmVaaORKqAVljx";

PublicKey key(const std::string& base64) { return *parse_public_key(*decode_key_blob(base64)); }

std::string line(const std::string& host, const std::string& base64) { return host + " ssh-ed25519 " + base64 + "\n"; }

struct stat status_of(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

TEST(KnownHostsWriters, TwoProcessesLearningAtOnceLoseNoKey) {
    TempDir dir;
    const fs::path file = dir.path() / "data" / "known_hosts";
    constexpr int each = 300;
    const PublicKey learnt = key(key_a);
    // Both start when the pipe closes.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> learners;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(go[1]);
            char c = 0;
            (void)::read(go[0], &c, 1);
            bool all = true;
            for (int i = 0; i < each; ++i) {
                all = append_known_host(file, "p" + std::to_string(p) + "-" + std::to_string(i), 22, learnt) && all;
            }
            ::_exit(all ? 0 : 1);
        }
        learners.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (const pid_t pid : learners) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a learner failed";
    }

    std::set<std::string> lines;
    std::istringstream text(read_file(file));
    for (std::string l; std::getline(text, l);) lines.insert(l + "\n");
    int missing = 0;
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < each; ++i) {
            missing += lines.count(line("p" + std::to_string(p) + "-" + std::to_string(i), key_a)) == 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(missing, 0) << "of " << 2 * each;
    EXPECT_EQ(lines.size(), 2u * each + 1) << "every line whole, after the empty first one";
}

// Descriptors of this process open on `file`'s inode.
int opened(const struct stat& file) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        struct stat st{};
        if (::stat(entry.path().c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino) ++n;
    }
    return n;
}

// A writer that comes while another holds the lock waits for it, and then
// writes into what the holder left: a line added, or a new file renamed
// over the old one as a rewrite does.
TEST(KnownHostsWriters, AWriterThatWaitedForTheLockWritesIntoWhatItsHolderLeft) {
    enum class Writer { learn, rewrite };
    enum class Holder { appends, renames };
    struct Row {
        Writer writer;
        Holder holder;
        std::string holders_text; // appended, or the new file
        std::string after;
        const char* why;
    };
    const std::string before = line("a", key_a) + line("srv", key_a);
    const Row rows[] = {
        {Writer::learn, Holder::appends, "b ssh-ed25519 " + key_b, before + line("b", key_b) + line("srv", key_b),
         "the end of the file is read under the lock: a line feed goes first"},
        {Writer::learn, Holder::renames, line("c", key_a), line("c", key_a) + line("srv", key_b),
         "the key goes into the file that took the name"},
        {Writer::rewrite, Holder::appends, line("b", key_b), line("a", key_a) + line("b", key_b) + line("srv", key_b),
         "the line added stays"},
        {Writer::rewrite, Holder::renames, line("srv", key_a) + line("a", key_a) + line("d", key_a),
         line("a", key_a) + line("d", key_a) + line("srv", key_b),
         "the lines dropped are the server's in the file that took the name"},
    };
    for (const Row& row : rows) {
        TempDir dir;
        const fs::path file = dir.path() / "known_hosts";
        write_file(file, before);
        const int holder = ::open(file.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        const struct stat held = status_of(file);

        std::promise<std::expected<void, std::string>> done;
        auto result = done.get_future();
        std::thread writer([&] {
            done.set_value(row.writer == Writer::learn ? append_known_host(file, "srv", 22, key(key_b))
                                                       : rewrite_known_hosts(file, "srv", 22, key(key_b)));
        });
        // The writer has opened the file and waits for the lock.
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (opened(held) < 2 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        EXPECT_GE(opened(held), 2) << row.why << ": the writer never opened the file";
        if (row.holder == Holder::appends) {
            ASSERT_EQ(::write(holder, row.holders_text.data(), row.holders_text.size()),
                      static_cast<ssize_t>(row.holders_text.size()));
        } else {
            write_file(dir.path() / "new", row.holders_text);
            ASSERT_EQ(::rename((dir.path() / "new").c_str(), file.c_str()), 0);
        }
        ::close(holder);
        writer.join();
        const auto written = result.get();
        EXPECT_TRUE(written.has_value()) << row.why << ": " << written.error();
        EXPECT_EQ(read_file(file), row.after) << row.why;
    }
}

// A writer that cannot have the lock within its two seconds (its holder is
// stuck, or slower than any disk should be) gives up and writes nothing:
// what it would write in the holder's turn could be lost by it.
// The patience counts in all: a holder that replaces the file halfway
// through the wait (a rewrite renames its new file over the old one) and
// keeps the new one locked gives the writer no second two seconds.
TEST(KnownHostsWriters, AWriterThatCannotHaveTheLockWithinTwoSecondsWritesNothing) {
    enum class Writer { learn, rewrite };
    const std::string before = line("a", key_a) + line("srv", key_a);
    using Clock = std::chrono::steady_clock;
    // A busy machine can only lengthen the wait: the shortest of a few tries
    // is the one held to the patience.
    constexpr auto patience = 2s;
    constexpr auto slack = 300ms;
    for (const bool replaced : {false, true}) {
        for (const Writer writer : {Writer::learn, Writer::rewrite}) {
            const std::string why = std::string(writer == Writer::learn ? "learning" : "a rewrite") +
                                    (replaced ? ", the file replaced while it waits" : "");
            TempDir dir;
            const fs::path file = dir.path() / "known_hosts";
            write_file(file, before);
            int holder = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(::flock(holder, LOCK_EX), 0);
            // The holder puts a new file of the same lines in place, locked,
            // and lets the old one go.
            const auto replace = [&] {
                const fs::path next = dir.path() / "next";
                write_file(next, before);
                const int locked = ::open(next.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(locked, 0);
                ASSERT_EQ(::flock(locked, LOCK_EX), 0);
                ASSERT_EQ(::rename(next.c_str(), file.c_str()), 0);
                ::close(std::exchange(holder, locked));
            };
            Clock::duration shortest = Clock::duration::max();
            for (int attempt = 0; attempt < 3 && shortest >= patience + slack; ++attempt) {
                auto tried = std::async(std::launch::async, [&] {
                    const auto start = Clock::now();
                    auto written = writer == Writer::learn ? append_known_host(file, "srv", 22, key(key_b))
                                                           : rewrite_known_hosts(file, "srv", 22, key(key_b));
                    return std::pair(std::move(written), Clock::now() - start);
                });
                if (replaced && tried.wait_for(patience / 2) == std::future_status::timeout) replace();
                ASSERT_FALSE(HasFatalFailure()) << why;
                // A writer that waits for good is let go by the holder's end.
                if (tried.wait_for(patience + 10s) != std::future_status::ready) ::close(std::exchange(holder, -1));
                const auto [written, took] = tried.get();
                ASSERT_NE(holder, -1) << why << ": the writer waits for a lock that is never given up";
                EXPECT_FALSE(written.has_value()) << why << ": written without the lock";
                if (!written) {
                    EXPECT_EQ(written.error(), "Resource temporarily unavailable") << why;
                }
                EXPECT_GE(took, patience) << why;
                shortest = std::min(shortest, took);
            }
            ::close(holder);
            EXPECT_LT(shortest, patience + slack) << why;
            EXPECT_EQ(read_file(file), before) << why;
        }
    }
}

// A link stays a link, and the file at the end of its chain holds the key:
// created where a dangling link points, with the folders it needs. A chain
// that never ends (a loop, a link to itself) is refused, as the system
// refuses to open it, rather than followed for ever; the writer runs in a
// child process that a loop without end would not let return.
TEST(KnownHostsWriters, LinksAreWrittenThrough) {
    enum class Write { learn, rewrite };
    struct Row {
        Write write;
        std::vector<std::pair<std::string, std::string>> links; // name, where it points
        std::optional<std::string> target_before;              // none: missing
        std::string target;                                     // the file at the end, under the folder
        std::optional<std::string> after;                       // none: refused
        const char* why;
    };
    const Row rows[] = {
        {Write::learn, {{"known_hosts", "keys/kh"}}, std::nullopt, "keys/kh", "\n" + line("srv", key_b),
         "a dangling relative link into a missing folder"},
        {Write::learn, {{"known_hosts", "l2"}, {"l2", "@/real/kh"}}, line("a", key_a), "real/kh",
         line("a", key_a) + line("srv", key_b), "a chain of links, the last one absolute"},
        {Write::rewrite, {{"known_hosts", "../d/real/kh"}}, line("srv", key_a) + line("a", key_a), "real/kh",
         line("a", key_a) + line("srv", key_b), "a rewrite through a link to a file"},
        {Write::rewrite, {{"known_hosts", "l2"}, {"l2", "sub/l3"}, {"sub/l3", "../real/kh"}}, line("srv", key_a),
         "real/kh", "\n" + line("srv", key_b), "a rewrite through a chain of relative links"},
        {Write::learn, {{"known_hosts", "known_hosts"}}, std::nullopt, "", std::nullopt, "learning: a link to itself"},
        {Write::learn, {{"known_hosts", "sub/l2"}, {"sub/l2", "@/known_hosts"}}, std::nullopt, "", std::nullopt,
         "learning: a loop of two links"},
        {Write::rewrite, {{"known_hosts", "known_hosts"}}, std::nullopt, "", std::nullopt,
         "a rewrite: a link to itself"},
        {Write::rewrite, {{"known_hosts", "sub/l2"}, {"sub/l2", "@/known_hosts"}}, std::nullopt, "", std::nullopt,
         "a rewrite: a loop of two links"},
    };
    for (const Row& row : rows) {
        TempDir top;
        const fs::path dir = top.path() / "d";
        fs::create_directories(dir / "sub");
        fs::create_directories(dir / "real");
        for (const auto& [name, to] : row.links) {
            const std::string where = to.starts_with("@") ? (dir.string() + to.substr(1)) : to;
            fs::create_symlink(where, dir / name);
        }
        if (row.target_before) write_file(dir / row.target, *row.target_before);
        const fs::path file = dir / "known_hosts";
        const auto error = testing_support::in_child(10s, [&] {
            const auto written = row.write == Write::learn ? append_known_host(file, "srv", 22, key(key_b))
                                                           : rewrite_known_hosts(file, "srv", 22, key(key_b));
            return written ? std::string() : written.error();
        });
        ASSERT_TRUE(error.has_value()) << row.why << ": the writer did not return";
        for (const auto& [name, to] : row.links) EXPECT_TRUE(fs::is_symlink(dir / name)) << row.why << ": " << name;
        if (row.after) {
            EXPECT_EQ(*error, "") << row.why;
            EXPECT_EQ(read_file(dir / row.target), *row.after) << row.why;
        } else {
            EXPECT_EQ(*error, "Too many levels of symbolic links") << row.why;
            for (const auto& entry : fs::recursive_directory_iterator(dir)) {
                EXPECT_FALSE(fs::is_regular_file(entry.symlink_status())) << row.why << ": made " << entry.path();
            }
        }
    }
}

TEST(KnownHostsWriters, BothNamesOfAHardLinkLearn) {
    TempDir dir;
    const fs::path file = dir.path() / "known_hosts";
    const fs::path other = dir.path() / "other_name";
    write_file(file, line("a", key_a));
    fs::create_hard_link(file, other);
    ASSERT_TRUE(append_known_host(file, "srv", 22, key(key_b)));
    EXPECT_EQ(read_file(file), line("a", key_a) + line("srv", key_b));
    EXPECT_EQ(read_file(other), line("a", key_a) + line("srv", key_b));
}

// An ordinary user's known_hosts that the user may write, where the folder
// is not theirs to write or the file's group not one of theirs (after
// `sudo chown user known_hosts`, say).
TEST(KnownHostsWriters, AUserLearnsAndRewritesWhereTheFolderOrTheGroupIsNotTheirs) {
    enum class Write { learn, rewrite };
    struct Row {
        Write write;
        bool folder_theirs;
        gid_t group_of_file; // 0: root's
        std::string after;
        mode_t bits_after;
        const char* why;
    };
    const uid_t user = unused_id();
    const Row rows[] = {
        {Write::learn, false, user, line("srv", key_a) + line("srv", key_b), 0640, "a folder the user cannot write"},
        {Write::learn, true, 0, line("srv", key_a) + line("srv", key_b), 0640, "root's group"},
        {Write::rewrite, true, 0, "\n" + line("srv", key_b), 0600, "root's group, rewritten"},
    };
    for (const Row& row : rows) {
        TempDir top;
        const fs::path dir = top.path() / "data";
        fs::create_directories(dir);
        const fs::path file = dir / "known_hosts";
        write_file(file, line("srv", key_a));
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        ASSERT_EQ(::chown(file.c_str(), user, row.group_of_file), 0);
        if (row.folder_theirs) {
            ASSERT_EQ(::chown(dir.c_str(), user, user), 0);
        }
        const bool written = as_user(user, [&] {
            return row.write == Write::learn ? append_known_host(file, "srv", 22, key(key_b)).has_value()
                                             : rewrite_known_hosts(file, "srv", 22, key(key_b)).has_value();
        });
        EXPECT_TRUE(written) << row.why;
        EXPECT_EQ(read_file(file), row.after) << row.why;
        const struct stat after = status_of(file);
        EXPECT_EQ(after.st_mode & 07777, row.bits_after) << row.why;
        EXPECT_EQ(after.st_uid, user) << row.why;
        // A rewrite makes a new file, which the user cannot give to a group
        // not their own, and the group's bits go with the group; written in
        // place, the file keeps its group and bits.
        EXPECT_EQ(after.st_gid, row.write == Write::learn ? row.group_of_file : user) << row.why;
    }
}

} // namespace
} // namespace kelp::test
