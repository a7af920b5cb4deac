// The built executables, run with each row of the command-line table.

#include "config/temp_dir.hpp"
#include "process.hpp"
#include "test_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kelp {
namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// These strings are initialised in the order they stand, and unknown_tail and help copy this one,
// so it has to stay above them.
const std::string usage(usage_text);
// What follows the rejected argument on standard error: a blank line, the usage text and a last
// newline.
const std::string unknown_tail = "\n\n" + usage + "\n";

// Compares the files themselves, not the spelling of their paths, so a relative path or a link to
// the default configuration counts as the same. The texts expected below hold for that
// configuration alone.
bool building_the_default_application() {
    return fs::equivalent(KELPDRIFT_APP_CONFIG, KELPDRIFT_DEFAULT_CONFIG);
}

// One command line with the exact exit status and the exact bytes expected on both streams;
// `proves` is the sentence a failure shows.
struct Row {
    const char* proves;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row;
// without it a failing row would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.proves; }

class DefaultApplication : public testing::TestWithParam<Row> {};

TEST_P(DefaultApplication, AnswersItsCommandLine) {
    if (!building_the_default_application()) GTEST_SKIP() << "built for another configuration";
    const Row& row = GetParam();
    // A directory of its own for each row, so that settings of whoever runs the tests cannot
    // change the answers.
    TempDir home;
    const Finished run = run_program(KELPDRIFT_APP, row.args, {{"XDG_CONFIG_HOME", home.path().string()}});
    EXPECT_EQ(run.status, row.status);
    EXPECT_EQ(run.out, row.out);
    EXPECT_EQ(run.err, row.err);
}

const std::string help = "Vorpalnest\n\n" + usage + "\n";
const std::string version = "Vorpalnest 2.3.0 (kelpdrift 0.1.7)\n";
// A key without a value still gets its line, as LICENSE and DEPENDS do here, so a reader can count
// on twelve lines.
const std::string meta =
    "NAME=Vorpalnest\n"
    "ID=net.vorpalnest.Vorpalnest\n"
    "BINARY=vorpalnest-app\n"
    "VERSION=2.3.0\n"
    "DESCRIPTION=Terminal client for the Vorpalnest service\n"
    "LONG_DESCRIPTION=Connects to a Vorpalnest server over SSH and runs its terminal interface in a window.\n"
    "MAINTAINER=Vorpalnest Team <team@vorpalnest.net>\n"
    "LICENSE=\n"
    "HOMEPAGE=https://vorpalnest.net\n"
    "DEPENDS=\n"
    "ICON_SIZE=64x64\n"
    "ANDROID_PACKAGE=net.vorpalnest.app\n";
// One message for two cases: --write-icon as the last argument, and an application that has no
// icon although a FILE is given.
const std::string no_icon = "no icon baked in (or no FILE given)\n";

// Arguments are taken from left to right and the first that answers or fails ends the run, so
// --help before --bogus exits with 0 and the reverse with 2. --kiosk alone lets the next one be
// read. An unknown option gives status 2 with the usage; --write-icon without its FILE gives 1 and
// no usage. The empty argument leaves a space at the end of "unknown option ".
INSTANTIATE_TEST_SUITE_P(
    Rows, DefaultApplication,
    testing::Values(
        Row{"--help", {"--help"}, 0, help, ""},
        Row{"-h is accepted too", {"-h"}, 0, help, ""},
        Row{"--version", {"--version"}, 0, version, ""},
        Row{"--meta prints the twelve lines", {"--meta"}, 0, meta, ""},
        Row{"--kiosk goes on to the next argument", {"--kiosk", "--version"}, 0, version, ""},
        Row{"--kiosk any number of times", {"--kiosk", "--kiosk", "--meta"}, 0, meta, ""},
        Row{"arguments after --help are not looked at", {"--help", "--bogus"}, 0, help, ""},
        Row{"the first unknown argument ends it", {"--bogus", "--help"}, 2, "", "unknown option --bogus" + unknown_tail},
        Row{"an empty argument is unknown", {""}, 2, "", "unknown option " + unknown_tail},
        Row{"options are case-sensitive", {"--HELP"}, 2, "", "unknown option --HELP" + unknown_tail},
        Row{"one dash is not two", {"-help"}, 2, "", "unknown option -help" + unknown_tail},
        Row{"no attached values", {"--help=1"}, 2, "", "unknown option --help=1" + unknown_tail},
        Row{"-v is not --version", {"-v"}, 2, "", "unknown option -v" + unknown_tail},
        Row{"--write-icon needs a FILE", {"--write-icon"}, 1, "", no_icon},
        Row{"--kiosk then --write-icon without FILE", {"--kiosk", "--write-icon"}, 1, "", no_icon}));

// Needs no skip for other configurations: the output is compared with the very file the
// application was built from.
TEST(DefaultApplication, PrintsItsConfigurationByteForByte) {
    const Finished run = run_program(KELPDRIFT_APP, {"--print-config"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, read_file(KELPDRIFT_APP_CONFIG));
    EXPECT_EQ(run.err, "");
}

TEST(DefaultApplication, WritesItsIconAndIgnoresWhatFollows) {
    if (std::string(KELPDRIFT_APP_ICON).empty()) GTEST_SKIP() << "built without an icon";
    TempDir temp;
    const fs::path icon = temp.path() / "icon.png";
    // The child inherits the mask, so it is fixed for the run: a file created with 0666 under 022
    // ends up as 0644, whatever mask the tests were started with. It is put back at once, before
    // any check.
    const mode_t old_mask = ::umask(022);
    const Finished run = run_program(KELPDRIFT_APP, {"--write-icon", icon.string(), "--bogus"});
    ::umask(old_mask);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(read_file(icon), read_file(KELPDRIFT_APP_ICON));
    // An ordinary new file, not an owner-only one.
    EXPECT_EQ(fs::status(icon).permissions() & fs::perms::mask, fs::perms(0644));
}

TEST(DefaultApplication, OverwritesAnExistingFileWithTheIcon) {
    if (std::string(KELPDRIFT_APP_ICON).empty()) GTEST_SKIP() << "built without an icon";
    TempDir temp;
    const fs::path icon = temp.path() / "icon.png";
    // Filler meant to be longer than the icon, so that a write without truncation would leave some
    // of it behind and fail the comparison. The temporary stream is closed at the end of this
    // statement, before the program runs.
    std::ofstream(icon) << std::string(100000, 'x');
    EXPECT_EQ(run_program(KELPDRIFT_APP, {"--write-icon", icon.string()}).status, 0);
    EXPECT_EQ(read_file(icon), read_file(KELPDRIFT_APP_ICON));
}

// The error names the target and the system's reason, and the missing parent directory is not
// created on the way.
TEST(DefaultApplication, ReportsAnIconWriteIntoAMissingDirectory) {
    if (std::string(KELPDRIFT_APP_ICON).empty()) GTEST_SKIP() << "built without an icon";
    TempDir temp;
    const std::string target = (temp.path() / "missing" / "icon.png").string();
    const Finished run = run_program(KELPDRIFT_APP, {"--write-icon", target});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, target + ": No such file or directory\n");
    EXPECT_FALSE(fs::exists(temp.path() / "missing"));
}

// A FILE is given here, so the message can only come from the lack of an icon, and no empty file
// may be left in its place.
TEST(LocalShellApplication, HasNoIconToWrite) {
    TempDir temp;
    const Finished run = run_program(KELPDRIFT_LOCAL_APP, {"--write-icon", (temp.path() / "icon.png").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, no_icon);
    EXPECT_FALSE(fs::exists(temp.path() / "icon.png"));
}

TEST(LocalShellApplication, PrintsItsMetadataAndVersion) {
    const Finished meta_run = run_program(KELPDRIFT_LOCAL_APP, {"--meta"});
    EXPECT_EQ(meta_run.status, 0);
    EXPECT_EQ(meta_run.out,
              "NAME=Kelpdrift Shell\n"
              "ID=org.kelpdrift.Shell\n"
              "BINARY=kelpdrift-shell\n"
              "VERSION=0.1.0\n"
              "DESCRIPTION=A login shell in a kelpdrift window\n"
              "LONG_DESCRIPTION=\n"
              "MAINTAINER=\n"
              "LICENSE=\n"
              "HOMEPAGE=\n"
              "DEPENDS=bash\n"
              "ICON_SIZE=\n"
              "ANDROID_PACKAGE=\n");
    const Finished version_run = run_program(KELPDRIFT_LOCAL_APP, {"--version"});
    EXPECT_EQ(version_run.out, "Kelpdrift Shell 0.1.0 (kelpdrift 0.1.7)\n");
}

// Without a version its separating space goes too: one space stands between the name and the
// bracket, not two.
TEST(MinimalApplication, LeavesOutTheVersionItDoesNotHave) {
    const Finished run = run_program(KELPDRIFT_MINIMAL_APP, {"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Minimal (kelpdrift 0.1.7)\n");
    EXPECT_EQ(run.err, "");
}

TEST(MinimalApplication, WritesNoIcon) {
    TempDir temp;
    const Finished run = run_program(KELPDRIFT_MINIMAL_APP, {"--write-icon", (temp.path() / "i.png").string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, no_icon);
}

// Only NAME, ID and BINARY carry a value here; the other nine keys are printed with nothing after
// the equals sign.
TEST(MinimalApplication, FillsItsMetadataWithDefaults) {
    const Finished run = run_program(KELPDRIFT_MINIMAL_APP, {"--meta"});
    EXPECT_EQ(run.out,
              "NAME=Minimal\nID=org.example.Minimal\nBINARY=kelpdrift\nVERSION=\nDESCRIPTION=\n"
              "LONG_DESCRIPTION=\nMAINTAINER=\nLICENSE=\nHOMEPAGE=\nDEPENDS=\nICON_SIZE=\nANDROID_PACKAGE=\n");
}

TEST(BrokenConfiguration, StopsEveryStartWithItsMessage) {
    // 70000 is above 65535, the largest value 16 bits hold, so the port cannot be read.
    const std::string report =
        "baked config broken, clean and rebuild: invalid value: integer `70000`, expected u16 "
        "(key `ssh.port`, line 6, column 8)\n";
    // The configuration is checked before the arguments: even --help and the unknown --bogus must
    // end in the same report, not in their usual answers.
    const std::vector<std::vector<std::string>> argument_lists{
        {}, {"--help"}, {"-h"}, {"--print-config"}, {"--meta"}, {"--version"}, {"--kiosk"}, {"--bogus"},
        {"--write-icon", "/tmp/never-written.png"}};
    for (const auto& args : argument_lists) {
        // The empty value unsets DISPLAY, so a run without arguments that got past the check would
        // find no X server to open a window on.
        const Finished run = run_program(KELPDRIFT_BROKEN_APP, args, {{"DISPLAY", ""}});
        EXPECT_EQ(run.status, 101) << (args.empty() ? "no arguments" : args[0]);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, report);
    }
}

// Baking goes on where the built application would refuse: the tool warns, exits with 0 and still
// writes the source file. Only the start of the warning is compared, since the rest is the
// parser's own wording.
TEST(BakeData, AConfigurationThatDoesNotReadStillBakesWithAWarning) {
    TempDir temp;
    const fs::path source = temp.path() / "baked.cpp";
    const std::string config = std::string(KELPDRIFT_SOURCE_DIR) + "/tests/app/data/unreadable.toml";
    const Finished run = run_program(KELPDRIFT_BAKE_TOOL, {"source", config, "", source.string(), "0.1.7"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.err.starts_with("warning: " + config + " does not read: ")) << run.err;
    EXPECT_TRUE(fs::exists(source));
    const Finished name = run_program(KELPDRIFT_BAKE_TOOL, {"binary", config});
    EXPECT_EQ(name.out, "kelpdrift") << "nothing of a document with a syntax error is used";
}

} // namespace
} // namespace kelp
