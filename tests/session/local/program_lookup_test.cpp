/*
 * Checks how a program text becomes the path of a file to run. The two PathComponents tests treat
 * paths purely as text, while the ProgramLookup fixture builds a small installation in a temporary
 * directory and hands find_program its own executable path and PATH value through LookupPlaces.
 * Relative texts depend on the working directory, which the fixture therefore changes and puts
 * back. The last test reads the same two places from the running process.
 */
#include "session/local/program_lookup.hpp"
#include "session/test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kelp {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

TEST(PathComponents, Counting) {
    struct Row {
        std::string text;
        std::size_t count;
        const char* why;
    };
    // These counts differ from iterating an fs::path, which gives an empty last element for "vim/"
    // and three elements for "a/./b".
    const Row rows[] = {
        {"vim", 1, "a bare name"},
        {"/usr/bin/vim", 4, "the leading / counts"},
        {"/", 1, "the root alone"},
        {"bin/vim", 2, "a directory part"},
        {"./vim", 2, "a leading . counts"},
        {"vim/", 1, "a trailing slash adds nothing"},
        {"a//b", 2, "repeated slashes add nothing"},
        {"a/./b", 2, "an inner . adds nothing"},
        {"../vim", 2, ".. counts"},
        {".", 1, "the working directory"},
        {"", 0, "nothing"},
    };
    for (const auto& row : rows) EXPECT_EQ(path_component_count(row.text), row.count) << row.why;
}

TEST(PathComponents, Sameness) {
    struct Row {
        std::string a, b;
        bool same;
    };
    // The comparison is by text alone, so none of these files need exist. A ".." stays a
    // component: /opt/app/../app/kelp has six with the root, /opt/app/kelp has four.
    const Row rows[] = {
        {"/opt/app/kelp", "/opt/app/kelp", true},
        {"/opt/app/./kelp", "/opt/app/kelp", true},
        {"/opt//app/kelp/", "/opt/app/kelp", true},
        {"/opt/app/../app/kelp", "/opt/app/kelp", false},
        {"/opt/app/kelp2", "/opt/app/kelp", false},
        {"opt/app/kelp", "/opt/app/kelp", false},
    };
    for (const auto& row : rows) EXPECT_EQ(same_path_components(row.a, row.b), row.same) << row.a << " vs " << row.b;
}

// A made-up installation:
//   app/kelp        the running executable
//   app/helper      beside it, a regular file without execute bits
//   app/tools/      a directory beside it
//   p1/prog         not executable
//   p2/prog, p2/kelp, p2/odd name 'q' "d" $(x); ls   executable
//   p2/linked       symbolic link to p2/prog
//   cwd/here, cwd/sub/run   executable, relative to the working directory
class ProgramLookup : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* sub : {"app", "app/tools", "p1", "p2", "cwd", "cwd/sub"}) fs::create_directories(dir / sub);
        write_text(dir / "app/kelp", "#!/bin/sh\n", 0755);
        write_text(dir / "app/helper", "data", 0644);
        write_text(dir / "p1/prog", "#!/bin/sh\n", 0644);
        write_text(dir / "p2/prog", "#!/bin/sh\n", 0755);
        write_text(dir / "p2/kelp", "#!/bin/sh\n", 0700);
        // Only the execute bit for others is set, yet the table expects this file to be found: the
        // bits themselves count, not whether the test's user may run it.
        write_text(dir / odd_name, "#!/bin/sh\n", 0001);
        fs::create_symlink(dir / "p2/prog", dir / "p2/linked");
        write_text(dir / "cwd/here", "#!/bin/sh\n", 0755);
        write_text(dir / "cwd/sub/run", "#!/bin/sh\n", 0755);
        // The working directory belongs to the whole process, so the old one is kept before the
        // change.
        old_cwd = fs::current_path();
        fs::current_path(dir / "cwd");
    }
    // Runs before the members are destroyed, so the process has left cwd/ by the time dir goes
    // away, and later tests start where they would have anyway.
    void TearDown() override { fs::current_path(old_cwd); }

    LookupPlaces places(std::optional<std::string> path_var) const {
        return LookupPlaces{dir / "app/kelp", std::move(path_var)};
    }
    // p1 has to come first: its non-executable prog then shows that the search goes on to p2
    // instead of stopping at the first file of that name.
    std::string path_var() const { return (dir / "p1").string() + ":" + (dir / "p2").string(); }

    TempDir dir;
    fs::path old_cwd;
    const std::string odd_name = "p2/odd name 'q' \"d\" $(x); ls";
};

TEST_F(ProgramLookup, Table) {
    struct Row {
        std::string program;
        std::optional<std::string> path_var; // "<P>" stands for p1:p2
        std::optional<fs::path> found;        // relative to the temp dir, unless it starts with "="
        const char* why;
    };
    const std::optional<std::string> P = "<P>";
    const std::optional<std::string> unset;
    // The row with the NUL byte gives its length, 4 + 1 + 4 = 9. Without it the string would end
    // at the NUL and be plain "prog", which is found in p2.
    const Row rows[] = {
        {"helper", P, fs::path("app/helper"), "beside the executable, without execute bits"},
        {"helper", unset, fs::path("app/helper"), "beside the executable needs no PATH"},
        {"kelp", P, fs::path("p2/kelp"), "the executable itself is skipped, PATH goes on"},
        {"./kelp", P, std::nullopt, "./kelp beside is the executable too; as a path it is not in the working directory"},
        {"prog", P, fs::path("p2/prog"), "non-executable p1/prog is skipped"},
        {"linked", P, fs::path("p2/linked"), "a symbolic link is followed"},
        {"tools", P, std::nullopt, "a directory is no program"},
        {"missing", P, std::nullopt, "nowhere"},
        {"prog", unset, std::nullopt, "PATH unset"},
        {"here", std::string(":") + "/nonexistent", fs::path("=here"), "an empty PATH entry is the working directory"},
        {"here", std::string("/nonexistent:"), fs::path("=here"), "a trailing empty entry too"},
        {"sub/run", unset, fs::path("=sub/run"), "a relative path with a directory part"},
        {"./here", unset, fs::path("=./here"), "a leading ./ makes a path"},
        {"sub/missing", P, std::nullopt, "a path is never looked up on PATH"},
        {"odd name 'q' \"d\" $(x); ls", P, fs::path(odd_name), "blanks, quotes and metacharacters are only a name"},
        {"prog; ls", P, std::nullopt, "no shell splits the text"},
        {std::string("prog\0junk", 9), P, std::nullopt, "a NUL byte never matches"},
        {"", P, std::nullopt, "an empty text"},
    };
    for (const auto& row : rows) {
        std::optional<std::string> path_var = row.path_var;
        // An unset PATH is an empty optional and never equals P, so it stays unset, and literal
        // values pass through as they are. The local variable hides the fixture's method, hence
        // this->.
        if (path_var == P) path_var = this->path_var();
        const auto found = find_program(row.program, places(path_var));
        std::optional<fs::path> expected = row.found;
        if (expected) {
            const std::string text = expected->string();
            // Results from the working directory come back relative, not joined to it: "=here"
            // expects "here", and "=./here" expects "./here", which fs::path holds to be a
            // different path. The other rows expect an absolute path, so "p2/prog" becomes dir /
            // "p2/prog".
            expected = text.starts_with("=") ? fs::path(text.substr(1)) : dir / *expected;
        }
        EXPECT_EQ(found, expected) << row.why;
    }
}

TEST_F(ProgramLookup, AbsolutePaths) {
    const auto with_path = places(path_var());
    // Step 1 joins an absolute text by replacing the directory: any regular
    // file is taken there, execute bits or not.
    EXPECT_EQ(find_program((dir / "p1/prog").string(), with_path), dir / "p1/prog");
    EXPECT_EQ(find_program((dir / "p2/prog").string(), with_path), dir / "p2/prog");
    // Directories usually carry execute bits, so it takes the check for a regular file to turn
    // this one down.
    EXPECT_EQ(find_program((dir / "p2").string(), with_path), std::nullopt);
    EXPECT_EQ(find_program((dir / "nothing").string(), with_path), std::nullopt);
    // The executable named by its own absolute path is skipped; as a path
    // with execute bits it is then taken by the second step.
    EXPECT_EQ(find_program((dir / "app/kelp").string(), with_path), dir / "app/kelp");
}

TEST_F(ProgramLookup, UnknownExecutableSkipsTheFirstStep) {
    // helper lies only in app/, which can't be known without the executable's path, while prog is
    // still found through PATH.
    const LookupPlaces no_executable{std::nullopt, path_var()};
    EXPECT_EQ(find_program("helper", no_executable), std::nullopt);
    EXPECT_EQ(find_program("prog", no_executable), dir / "p2/prog");
}

TEST_F(ProgramLookup, PathWithoutExecuteBitsIsNotFound) {
    // The executable is left out on purpose. With it, the first step would join app/ and
    // ../p1/prog, reach the same regular file and take it without execute bits.
    EXPECT_EQ(find_program((fs::path("..") / "p1/prog").string(), LookupPlaces{std::nullopt, std::nullopt}),
              std::nullopt);
    EXPECT_EQ(find_program((fs::path("..") / "p2/prog").string(), LookupPlaces{std::nullopt, std::nullopt}),
              fs::path("../p2/prog"));
}

TEST(CurrentLookupPlaces, TakesTheRunningExecutableAndPath) {
    const auto places = current_lookup_places();
    ASSERT_TRUE(places.executable.has_value());
    // Compares the files themselves, not the path texts, so it holds however the executable's path
    // is spelled.
    EXPECT_TRUE(fs::equivalent(*places.executable, "/proc/self/exe"));
    testing::EnvOverride no_path("PATH", std::nullopt);
    // Asking a second time shows that PATH is read from the environment on each call, not
    // remembered from the first.
    EXPECT_FALSE(current_lookup_places().path_var.has_value());
}

} // namespace
} // namespace kelp
