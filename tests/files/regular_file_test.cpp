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

} // namespace
} // namespace kelp
