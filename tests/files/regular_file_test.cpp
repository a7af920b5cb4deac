#include "files/regular_file.hpp"

#include "config/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace kelp {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

TEST(ReadRegularFile, ReadsOnlyARegularFileAndNeverWaits) {
    TempDir temp;
    const fs::path file = temp.path() / "setup.toml";
    std::ofstream(file) << "server = \"a\"\n";
    EXPECT_EQ(read_regular_file(file), "server = \"a\"\n");
    EXPECT_EQ(read_regular_file(temp.path() / "missing"), std::nullopt);
    EXPECT_EQ(read_regular_file(temp.path()), std::nullopt) << "a directory";
    const fs::path fifo = temp.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(read_regular_file(fifo), std::nullopt) << "returns at once: no writer is waited for";
    EXPECT_EQ(read_regular_file("/dev/zero"), std::nullopt) << "a device is not read to the end";
}

// The size that the file's status gives is not what reading it gives: a
// file may grow while it is read. A status file of the kernel says it is
// empty, and reading it gives some hundreds of bytes.
TEST(ReadRegularFile, AFileLargerWhenReadThanItsSizeSaidIsStillBounded) {
    const fs::path growing = "/proc/self/status";
    struct stat st{};
    ASSERT_EQ(::stat(growing.c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(st.st_size, 0);
    const auto whole = read_regular_file(growing);
    ASSERT_TRUE(whole.has_value());
    ASSERT_GT(whole->size(), 100u);
    EXPECT_EQ(read_regular_file(growing, 100), std::nullopt);
    EXPECT_TRUE(read_regular_file(growing, 1 << 20).has_value());
}

} // namespace
} // namespace kelp
