/*
 * Checks how a window size travels to window.toml and back: its text form, the load and the save.
 * A save is driven by a WindowGeometry, whose pending size moves to saved whether the write
 * succeeds, fails or has no directory to go to. A load gives either a complete size or nothing.
 * The tests that touch files do so in temporary directories of their own, so no state passes
 * between them.
 */
#include "config/window_size.hpp"

#include "config/temp_dir.hpp"
#include "support/file_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sys/stat.h>

namespace kelp {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

void write_text(const fs::path& path, std::string_view text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
}

using testing_support::read_text;

TEST(WindowSizeText, IsTwoLinesOfShortestFloats) {
    EXPECT_EQ(window_size_text({800, 600}), "width = 800.0\nheight = 600.0\n");
    // Shortest means the fewest digits that read back as the same float: 1044.8f is really
    // 1044.800048828125, yet 1044.8 is enough to restore it. Whole numbers keep a ".0", which
    // makes them TOML floats and not integers.
    EXPECT_EQ(window_size_text({1044.8f, 652.1f}), "width = 1044.8\nheight = 652.1\n");
    EXPECT_EQ(window_size_text({0.0f, -0.0f}), "width = 0.0\nheight = -0.0\n");
    constexpr float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(window_size_text({std::nanf(""), -inf}), "width = nan\nheight = -inf\n");
}

TEST(LoadWindowSize, ReadsWhatSaveWrote) {
    TempDir temp;
    WindowGeometry geometry{.dir = temp.path(), .pending = WindowSize{1044.8f, 652.1f}, .changed_at = {}, .saved = {}};
    save_window_size(geometry);
    // Exact comparison is right here, since the shortest text loses no bits.
    EXPECT_EQ(load_window_size(temp.path()), (WindowSize{1044.8f, 652.1f}));
}

TEST(LoadWindowSize, AcceptsIntegersAndIgnoresOtherKeys) {
    TempDir temp;
    write_text(temp.path() / "window.toml", "width = 800\nheight = 600\nmaximised = true\n");
    EXPECT_EQ(load_window_size(temp.path()), (WindowSize{800, 600}));
}

TEST(LoadWindowSize, AnythingUnusableIsNothing) {
    struct Row {
        const char* proves;
        const char* text;
    };
    // The row with bad UTF-8 has a valid width and height, and its stray bytes sit in a comment,
    // so it shows that the whole file is refused, not just the broken line. The doubled key
    // likewise must not fall back to the first or last value.
    const Row rows[] = {
        {"only a width", "width = 800.0\n"},
        {"a width as a string", "width = \"800\"\nheight = 600.0\n"},
        {"a syntax error", "width = \nheight = 600.0\n"},
        {"a key given twice", "width = 1.0\nwidth = 2.0\nheight = 600.0\n"},
        {"text that is not UTF-8", "width = 800.0\nheight = 600.0\n# \xff\xfe\n"},
        {"an empty file", ""},
    };
    for (const Row& row : rows) {
        TempDir temp;
        write_text(temp.path() / "window.toml", row.text);
        EXPECT_FALSE(load_window_size(temp.path())) << row.proves;
    }
    TempDir empty;
    EXPECT_FALSE(load_window_size(empty.path())) << "no file";
    TempDir fifo;
    // Nothing ever opens the other end, so a load that opened the FIFO in the ordinary way would
    // hang the test here instead of failing it.
    ASSERT_EQ(::mkfifo((fifo.path() / "window.toml").c_str(), 0600), 0);
    EXPECT_FALSE(load_window_size(fifo.path())) << "a FIFO, which would block an ordinary read";
    EXPECT_FALSE(load_window_size(std::nullopt)) << "no data directory";
}

TEST(SaveWindowSize, WritesAnOwnerOnlyFileIntoANewDirectory) {
    TempDir temp;
    // Neither level exists yet, so the save has to create the parent as well.
    const fs::path dir = temp.path() / "conf" / "org.example.Nest";
    WindowGeometry geometry{.dir = dir, .pending = WindowSize{800, 600}, .changed_at = {}, .saved = {}};
    // The umask is fixed so that a file created with the usual 0666 would end up as 0644 and fail
    // the check for 0600 below. It belongs to the whole process, hence the restore straight after
    // the save.
    const mode_t old_mask = ::umask(022);
    save_window_size(geometry);
    ::umask(old_mask);
    EXPECT_EQ(read_text(dir / "window.toml"), "width = 800.0\nheight = 600.0\n");
    EXPECT_EQ(fs::status(dir / "window.toml").permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(geometry.pending);
    EXPECT_FALSE(geometry.changed_at);
    EXPECT_EQ(geometry.saved, (WindowSize{800, 600}));
}

TEST(SaveWindowSize, KeepsTheBitsOfAnExistingFile) {
    TempDir temp;
    write_text(temp.path() / "window.toml", "width = 1.0\nheight = 1.0\n");
    // Set explicitly, so the umask has no say, and chosen to differ from the 0600 that a new file
    // gets; otherwise kept bits and fresh ones would look alike.
    fs::permissions(temp.path() / "window.toml", fs::perms(0644));
    WindowGeometry geometry{.dir = temp.path(), .pending = WindowSize{640, 480}, .changed_at = {}, .saved = {}};
    save_window_size(geometry);
    EXPECT_EQ(read_text(temp.path() / "window.toml"), "width = 640.0\nheight = 480.0\n");
    EXPECT_EQ(fs::status(temp.path() / "window.toml").permissions() & fs::perms::mask, fs::perms(0644));
}

TEST(SaveWindowSize, AFailureIsReportedOnceAndCountsAsSaved) {
    TempDir temp;
    write_text(temp.path() / "file", "x");
    // The directory is a regular file here, so the save fails with "Not a directory" even for
    // root, whom permission bits would not stop.
    WindowGeometry geometry{.dir = temp.path() / "file", .pending = WindowSize{800, 600}, .changed_at = {},
                            .saved = {}};
    testing::internal::CaptureStderr();
    save_window_size(geometry);
    save_window_size(geometry); // nothing pending any more: not tried again
    // One line for two calls: the first cleared pending, which leaves the second nothing to do.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "cant save the window size: Not a directory\n");
    EXPECT_EQ(geometry.saved, (WindowSize{800, 600}));
    EXPECT_FALSE(geometry.pending);
}

TEST(SaveWindowSize, WithoutADataDirectoryOnlyRecordsTheSize) {
    WindowGeometry geometry{.dir = std::nullopt, .pending = WindowSize{800, 600}, .changed_at = {}, .saved = {}};
    testing::internal::CaptureStderr();
    save_window_size(geometry);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(geometry.saved, (WindowSize{800, 600}));
}

TEST(SaveWindowSize, NothingPendingWritesNothing) {
    TempDir temp;
    // The saved size starts as a value of its own, so the last check can tell an untouched field
    // from one that was reset.
    WindowGeometry geometry{.dir = temp.path(), .pending = {}, .changed_at = {}, .saved = WindowSize{1, 1}};
    save_window_size(geometry);
    EXPECT_FALSE(fs::exists(temp.path() / "window.toml"));
    EXPECT_EQ(geometry.saved, (WindowSize{1, 1}));
}

} // namespace
} // namespace kelp
