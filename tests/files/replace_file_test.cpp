/*
 * Checks write_file_private on real files: the text that lands, the permission bits, the owner and
 * group, and what becomes of links, link loops and a FIFO. A test sets up a fresh TempDir, writes
 * through the function and then looks at the result from outside, with stat, read_text or a walk
 * over the directory. The two tests about ownership skip themselves without root. Where the writer
 * has to act as another user it runs inside as_user, and where it might not return it runs inside
 * in_child.
 */
#include "files/replace_file.hpp"

#include "config/temp_dir.hpp"
#include "support/as_user.hpp"
#include "support/file_text.hpp"
#include "support/in_child.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kelp {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

using testing_support::read_text;

// fs::status follows links, so a link gives its target's bits. The mask is 07777: a comparison
// with 0644 also proves that no set-id or sticky bit is set.
fs::perms bits_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST(WriteFilePrivate, ANewFileIsOwnerOnlyInNewDirectories) {
    TempDir temp;
    const fs::path file = temp.path() / "a" / "b" / "setup.toml";
    // The bits expected of the new directories depend on the umask: 0777 without 022 is 0755. A
    // file made with 0666 would come out as 0644 here, so the 0600 below must be the writer's own
    // choice.
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(write_file_private(file, std::string_view("user = \"me\"\n")));
    ::umask(old_mask);
    EXPECT_EQ(read_text(file), "user = \"me\"\n");
    EXPECT_EQ(bits_of(file), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(bits_of(temp.path() / "a" / "b"), fs::perms::owner_all | fs::perms::group_read |
                                                    fs::perms::group_exec | fs::perms::others_read |
                                                    fs::perms::others_exec);
}

TEST(WriteFilePrivate, AnExistingFileIsReplacedAndKeepsItsBits) {
    TempDir temp;
    const fs::path file = temp.path() / "window.toml";
    // Longer than the new text, so that a tail left over from the old content would show.
    std::ofstream(file) << "a much longer earlier content\n";
    // Set outright, so the umask has no say, and different from the 0600 that a new file gets.
    fs::permissions(file, fs::perms(0644));
    ASSERT_TRUE(write_file_private(file, std::string("short\n")));
    EXPECT_EQ(read_text(file), "short\n");
    EXPECT_EQ(bits_of(file), fs::perms(0644));
}

TEST(WriteFilePrivate, ReportsTheFirstError) {
    TempDir temp;
    std::ofstream(temp.path() / "plain") << "x";
    // The parent of the target is a plain file, so no directory can be made or entered there: the
    // call has to hand back that error and not a later one.
    auto result = write_file_private(temp.path() / "plain" / "window.toml", std::string_view("x"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), std::make_error_code(std::errc::not_a_directory));
}

TEST(WriteFilePrivate, LeavesNoTemporaryFileAndWritesThroughALink) {
    TempDir temp;
    const fs::path real = temp.path() / "kept" / "credentials";
    fs::create_directories(real.parent_path());
    std::ofstream(real) << "old\n";
    const fs::path link = temp.path() / "credentials";
    fs::create_symlink(real, link);
    ASSERT_TRUE(write_file_private(link, std::string_view("new\n")));
    EXPECT_TRUE(fs::is_symlink(link)) << "the link stays a link";
    EXPECT_EQ(read_text(real), "new\n");
    // The link and its target lie in different directories, and a temporary file could be left in
    // either. An entry whose name starts with a dot counts as one.
    for (const auto& dir : {temp.path(), real.parent_path()}) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
        }
    }
}

// Given back to its owner and group, a file keeps its group's bits too.
TEST(WriteFilePrivate, AnExistingFileKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    TempDir temp;
    const fs::path file = temp.path() / "setup.toml";
    std::ofstream(file) << "x\n";
    // Neither id is root's 0, so a replacement that root made and did not give back would show
    // below.
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(file.c_str(), 0664), 0);
    ASSERT_TRUE(write_file_private(file, std::string_view("y\n")));
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(read_text(file), "y\n");
}

// After `sudo chown user setup.toml` its group is still root's, which the
// user cannot give a new file: the file is written and becomes the user's,
// group and all. The bits that the file gave its group go with that group:
// the user's own group is often one that every user shares (`users`).
TEST(WriteFilePrivate, AUsersFileWhoseGroupIsNotTheirsIsWrittenWithoutItsGroupBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    const uid_t user = testing_support::unused_id();
    const gid_t shared = 100; // `users` on Debian, and a group of others' as much
    struct Row {
        gid_t users_group;
        gid_t file_group;
        mode_t bits_before;
        mode_t bits_after;
        const char* why;
    };
    // Where file_group differs from users_group the middle digit of the bits becomes 0 and the
    // rest stays: 0640 gives 0600, and 0664 gives 0604. In the last row both groups are the same,
    // and 0640 stays whole.
    const Row rows[] = {
        {shared, 0, 0640, 0600, "root's group, the user's shared: the group's reading goes"},
        {user, 0, 0640, 0600, "root's group, the user's own"},
        {shared, 0, 0664, 0604, "the others' bits stay"},
        {shared, shared, 0640, 0640, "a group the file keeps keeps its bits"},
    };
    for (const Row& row : rows) {
        TempDir temp;
        const fs::path dir = temp.path() / "data";
        fs::create_directories(dir);
        // The user has to pass through this directory to reach data, whatever bits it was made
        // with.
        ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
        // A new file can only be put beside the old one by someone who may write to the directory,
        // so the user gets data itself.
        ASSERT_EQ(::chown(dir.c_str(), user, row.users_group), 0);
        const fs::path file = dir / "setup.toml";
        std::ofstream(file) << "x\n";
        ASSERT_EQ(::chown(file.c_str(), user, row.file_group), 0);
        ASSERT_EQ(::chmod(file.c_str(), row.bits_before), 0);
        // Only the write runs as the user. The setup before it and the checks after it need root
        // or are indifferent to who runs them.
        EXPECT_TRUE(testing_support::as_user(user, row.users_group, [&] {
            return write_file_private(file, std::string_view("y\n")).has_value();
        })) << row.why;
        EXPECT_EQ(read_text(file), "y\n") << row.why;
        struct stat st{};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, user) << row.why;
        EXPECT_EQ(st.st_gid, row.users_group) << row.why;
        EXPECT_EQ(st.st_mode & 07777, row.bits_after) << row.why;
    }
}

// A chain of links that never ends is refused with the system's own error,
// as opening it would be, and stays as it was. The writer runs in a child
// process, which a loop without end would not let return.
TEST(WriteFilePrivate, ALinkLoopIsRefusedAndStays) {
    struct Row {
        std::vector<std::pair<std::string, std::string>> links; // name, where it points
        const char* why;
    };
    // A relative link is resolved from the directory it lies in: setup.toml leads to sub/l2, whose
    // ../setup.toml leads back to the start.
    const Row rows[] = {
        {{{"setup.toml", "setup.toml"}}, "a link to itself"},
        {{{"setup.toml", "sub/l2"}, {"sub/l2", "../setup.toml"}}, "a loop of two links"},
    };
    for (const Row& row : rows) {
        TempDir temp;
        fs::create_directories(temp.path() / "sub");
        for (const auto& [name, to] : row.links) fs::create_symlink(to, temp.path() / name);
        // Three outcomes stay apart: no value when the child did not finish in ten seconds, an
        // empty text when the loop was wrongly written through, and otherwise the text of the
        // error.
        const auto error = testing_support::in_child(std::chrono::seconds(10), [&] {
            const auto written = write_file_private(temp.path() / "setup.toml", std::string_view("x\n"));
            return written ? std::string() : written.error().message();
        });
        ASSERT_TRUE(error.has_value()) << row.why << ": the writer did not return";
        EXPECT_EQ(*error, "Too many levels of symbolic links") << row.why;
        for (const auto& [name, to] : row.links) EXPECT_TRUE(fs::is_symlink(temp.path() / name)) << row.why;
        // symlink_status looks at the entry itself; following a looping link would end in an
        // error. A regular file here would be a replaced link or a leftover.
        for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
            EXPECT_FALSE(fs::is_regular_file(entry.symlink_status())) << row.why << ": made " << entry.path();
        }
    }
}

TEST(WriteFilePrivate, NeverWaitsOnOrReplacesAFifo) {
    TempDir temp;
    const fs::path fifo = temp.path() / "window.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing waits until a reader comes, and none does here: a writer that
    // simply opened it would hang this test.
    auto result = write_file_private(fifo, std::string_view("width = 1.0\n"));
    ASSERT_FALSE(result);
    EXPECT_TRUE(fs::is_fifo(fifo));
}

} // namespace
} // namespace kelp
