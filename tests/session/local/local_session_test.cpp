/*
 * Runs real programs through spawn_local_session and checks what they send back and what they
 * leave behind. A typical test spawns a short shell script, may write input or resize through the
 * session's handle, then drains the event queue until the channel closes and compares the output
 * and the list of ends. Environment overrides must be in place before the spawn, since the child's
 * variables, working directory and program lookup depend on them. The leak tests count threads,
 * children and descriptors under /proc, so they first wait until earlier sessions have gone
 * entirely. The last group covers how a program name is found and how a failed start is reported.
 */
#include "session/local/local_session.hpp"
#include "session/test_support.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace kelp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::EnvOverride;
using testing::read_text;
using testing::RepaintCounter;
using testing::TempDir;
using testing::write_text;

constexpr auto patience = 30s; // generous: the sanitizer build on a busy machine

// The ends are kept in a list so that a second one would be noticed. If closed is still false, the
// patience ran out before the channel closed.
struct Drained {
    std::string output;
    std::vector<SessionEnd> ends;
    bool closed = false;
};

// Takes every event until both threads are done (the channel reports closed).
Drained drain_until_closed(Session& session) {
    Drained got;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        auto event = session.events.try_receive();
        if (!event) {
            if (event.error() == TryReceiveError::Closed) {
                got.closed = true;
                break;
            }
            // Empty only means nothing has come yet, so this polls again until the deadline.
            std::this_thread::sleep_for(2ms);
            continue;
        }
        // Output is cut wherever a read happened to end, so the pieces are joined before anything
        // is compared. Events other than output and ends are dropped.
        if (auto* output = event->get_if<SessionEvent::Output>()) got.output.append(output->bytes.begin(), output->bytes.end());
        if (auto* ended = event->get_if<SessionEvent::Ended>()) got.ends.push_back(ended->end);
    }
    return got;
}

// Takes output until it holds `needle`; true when it came.
bool wait_for_output(Session& session, std::string_view needle, std::string* seen = nullptr) {
    // Events taken here are gone for a later drain_until_closed, which then sees only what
    // followed.
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        auto event = session.events.try_receive();
        if (!event) {
            if (event.error() == TryReceiveError::Closed) break;
            std::this_thread::sleep_for(2ms);
            continue;
        }
        if (auto* bytes = event->get_if<SessionEvent::Output>()) output.append(bytes->bytes.begin(), bytes->bytes.end());
        // Searches all output so far rather than the last piece, since the needle may be split
        // between two reads.
        if (output.find(needle) != std::string::npos) break;
    }
    // Filled in on failure too, so that a failing test can print what did come.
    if (seen) *seen = output;
    return output.find(needle) != std::string::npos;
}

// Passes the bytes by length, so control bytes and bytes that are not valid text go through as
// they are.
void write_text_to(const Session& session, std::string_view text) {
    session.handle->write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Columns come before rows here, while stty size prints rows first: 90 and 30 show up as "30 90".
LocalProgram shell(std::string script, std::uint16_t cols = 80, std::uint16_t rows = 24) {
    return LocalProgram{"/bin/sh", {"-c", std::move(script)}, "xterm-256color", cols, rows};
}

// Checks before it sleeps, so a condition that already holds costs no wait. The condition runs
// many times and must bear that; one caller even drains the event queue inside it.
template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::size_t entries_in(const char* dir) {
    std::size_t count = 0;
    // A directory that can't be opened counts as having no entries.
    if (DIR* d = ::opendir(dir)) {
        while (const dirent* entry = ::readdir(d)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
        }
        ::closedir(d);
    }
    return count;
}
std::size_t open_fds() { return entries_in("/proc/self/fd") - 1; } // less opendir's own
// The calling thread has an entry of its own, so a process with no other threads gives 1.
std::size_t threads() { return entries_in("/proc/self/task"); }

// Children of this process in any state, zombies included.
std::size_t children() {
    std::size_t count = 0;
    const std::string me = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names under /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto stat = read_text(entry.path() / "stat");
        // The process may have ended between the listing and the read.
        if (!stat) continue;
        // The command name stands in parentheses and may itself hold spaces or a ')', so the
        // fields are counted from the last one. In "12 (a) b) S 7 1" that is the one after b; the
        // state S follows two places on, and the text between the next two spaces, 7, is the
        // parent.
        const auto close = stat->rfind(')');
        if (close == std::string::npos) continue;
        // After ") ": state, then the parent's pid.
        std::size_t start = stat->find(' ', close + 2);
        if (start == std::string::npos) continue;
        const std::size_t end = stat->find(' ', start + 1);
        if (stat->substr(start + 1, end - start - 1) == me) ++count;
    }
    return count;
}

const SessionEnd exited = SessionEnd::Exited{};

// The end is Exited whether the program succeeds, fails or is killed by a signal; the status does
// not reach the reader.
TEST(LocalSession, OutputThenOneExitedWhateverTheStatus) {
    struct Row {
        std::string script;
        std::string output;
        const char* why;
    };
    const Row rows[] = {
        {"printf hello", "hello", "status 0"},
        {"printf failing; exit 7", "failing", "status 7"},
        {"printf killed; kill -KILL $$", "killed", "ended by a signal"},
        {"exit 0", "", "no output at all"},
    };
    for (const auto& row : rows) {
        RepaintCounter counter;
        Session session = spawn_local_session(shell(row.script), counter.repaint());
        const Drained got = drain_until_closed(session);
        EXPECT_TRUE(got.closed) << row.why;
        EXPECT_EQ(got.output, row.output) << row.why;
        ASSERT_EQ(got.ends.size(), 1u) << row.why;
        EXPECT_EQ(got.ends[0], exited) << row.why;
        // No exact count: how many events the output is split into depends on timing.
        EXPECT_GE(counter.count(), 1) << row.why;
    }
}

TEST(LocalSession, LargeOutputArrivesWhole) {
    // Far more than one read holds: at 8192 bytes an event, 100000 bytes need at least 13 events,
    // with the end after them.
    Session session = spawn_local_session(shell("head -c 100000 /dev/zero | tr '\\0' x"), nullptr);
    const Drained got = drain_until_closed(session);
    EXPECT_EQ(got.output, std::string(100000, 'x'));
    EXPECT_EQ(got.ends.size(), 1u);
}

TEST(LocalSession, InputReachesTheProgram) {
    Session session = spawn_local_session(shell("read line; printf '<%s>' \"$line\""), nullptr);
    // A terminal in its default mode turns the carriage return into a newline, which completes the
    // line for read. It also echoes the input, so the check looks for the angle brackets that only
    // the script adds.
    write_text_to(session, "typed text\r");
    const Drained got = drain_until_closed(session);
    EXPECT_NE(got.output.find("<typed text>"), std::string::npos) << got.output;
}

TEST(LocalSession, InputReachesCatIntoAFile) {
    TempDir dir;
    const fs::path file = dir / "typed";
    // Raw mode keeps the terminal from acting on or changing the control bytes, and head stops
    // after exactly 6 bytes, so no end of input is needed. The file name after the script is the
    // script's $0.
    Session session = spawn_local_session(LocalProgram{"sh", {"-c", "stty raw -echo; head -c 6 > \"$0\"", file.string()},
                                                       "xterm", 80, 24},
                                          nullptr);
    // The shell opens the file only after stty has made the terminal raw.
    ASSERT_TRUE(eventually([&] { return fs::exists(file); }));
    // The length is given explicitly: a, 0x01, escape, [, A and 0xff make 6 bytes.
    const std::string bytes("a\x01\x1b[A\xff", 6);
    write_text_to(session, bytes);
    // Closing means the shell has ended, so the file is complete before it is read.
    drain_until_closed(session);
    EXPECT_EQ(read_text(file), bytes);
}

// The most output one Output event carries: the reader's buffer.
constexpr std::size_t one_read = 8192;

TEST(LocalSession, AFloodWaitsWhileTheBacklogIsFull) {
    Session session = spawn_local_session(shell("exec cat /dev/zero"), nullptr);
    // Nothing is taken: the queue fills up to its limit, then stays within
    // one read of it, where an unheld flood grows by hundreds of MiB a second.
    ASSERT_TRUE(eventually([&] { return session.events.queued_output() > OUTPUT_BACKLOG_LIMIT; }))
        << session.events.queued_output() << " bytes queued";
    std::size_t highest = 0;
    const auto until = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < until) {
        highest = std::max(highest, session.events.queued_output());
        std::this_thread::sleep_for(10ms);
    }
    highest = std::max(highest, session.events.queued_output());
    // The read that crosses the limit is still queued whole, so the queue may pass the limit by up
    // to one buffer.
    EXPECT_LE(highest, OUTPUT_BACKLOG_LIMIT + one_read);
    // Taken, it goes on at once, one read at a time.
    std::size_t more = 0;
    std::size_t largest = 0;
    // The condition drains the queue as it runs. Little more than one limit was queued at the
    // start, so getting past two limits shows that the held program really went on.
    EXPECT_TRUE(eventually([&] {
        while (auto event = session.events.try_receive()) {
            if (auto* output = event->get_if<SessionEvent::Output>()) {
                more += output->bytes.size();
                largest = std::max(largest, output->bytes.size());
            }
        }
        return more > 2 * OUTPUT_BACKLOG_LIMIT;
    })) << more;
    EXPECT_LE(largest, one_read);
}

TEST(LocalSession, InputIsHandedOverWithoutWaitingAndWrittenInOrder) {
    TempDir dir;
    const fs::path file = dir / "typed";
    // The program takes its input only after a while; the writes return
    // long before that.
    const std::size_t size = 1u << 20;
    // The touched file tells the test that raw mode is set. The input is collected in a .part file
    // and renamed only when whole, so a .done file is never a partial one.
    Session session = spawn_local_session(
        LocalProgram{"sh", {"-c", "stty raw -echo; touch \"$0\"; sleep 2; head -c " + std::to_string(size) +
                                      " > \"$0.part\" && mv \"$0.part\" \"$0\".done",
                            file.string()},
                     "xterm", 80, 24},
        nullptr);
    ASSERT_TRUE(eventually([&] { return fs::exists(file); }));
    std::string bytes(size, '\0');
    // The i / 4096 term shifts the pattern by one letter in each 4096-byte block, so lost or
    // swapped blocks show up. Byte 4096 is (28672 + 1) % 26 = 21, a 'v', where the plain pattern
    // would have 'u'.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    const auto before = std::chrono::steady_clock::now();
    // 16 writes of 64 KiB, while the program is still asleep and reads nothing. Returning within
    // 1s of its 2s sleep shows that they did not wait for it.
    for (std::size_t at = 0; at < size; at += 65536) write_text_to(session, std::string_view(bytes).substr(at, 65536));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s) << "the writes waited for the program";
    drain_until_closed(session);
    EXPECT_EQ(read_text(fs::path(file.string() + ".done")), bytes);
}

TEST(LocalSession, StartsAtTheGivenSizeAndFollowsResizes) {
    Session session = spawn_local_session(shell("stty size; read line; stty size", 90, 30), nullptr);
    std::string seen;
    ASSERT_TRUE(wait_for_output(session, "30 90", &seen)) << seen;
    // The script is held in read meanwhile. The resize must come before the carriage return, or
    // the second stty could run at the old size.
    session.handle->resize(101, 33);
    write_text_to(session, "\r");
    const Drained got = drain_until_closed(session);
    EXPECT_NE(got.output.find("33 101"), std::string::npos) << got.output;
}

TEST(LocalSession, TermIsTheConfiguredType) {
    LocalProgram program = shell("printf '[%s]' \"$TERM\"");
    program.term = "kelp-test-term";
    // The test's own TERM differs from the configured one, so a value merely inherited would show.
    EnvOverride term("TERM", "dumb");
    Session session = spawn_local_session(program, nullptr);
    EXPECT_EQ(drain_until_closed(session).output, "[kelp-test-term]");
}

TEST(LocalSession, StartsInTheHomeDirectoryWithTheEnvironment) {
    TempDir home;
    EnvOverride home_var("HOME", home.path().string());
    // Names an existing executable, so it is handed on unchanged; the next test covers values that
    // are replaced.
    EnvOverride shell_var("SHELL", "/bin/sh");
    EnvOverride own("KELP_TEST_MARK", "kept");
    Session session = spawn_local_session(shell("printf '[%s][%s][%s]' \"$(pwd)\" \"$SHELL\" \"$KELP_TEST_MARK\""),
                                          nullptr);
    EXPECT_EQ(drain_until_closed(session).output,
              "[" + home.path().string() + "][/bin/sh][kept]");
}

TEST(LocalSession, ShellFallsBackToThePasswordDatabase) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    // Copied at once, because getpwuid returns static storage that a later lookup may overwrite.
    const std::string expected = entry->pw_shell;
    struct Row {
        std::optional<std::string> shell;
        const char* why;
    };
    TempDir dir;
    write_text(dir / "not-executable", "#!/bin/sh\n", 0644);
    // Directories usually have execute bits too, so the /tmp row fails if only the permission is
    // checked and not the kind of file.
    const Row rows[] = {
        {std::nullopt, "unset"},
        {"/nonexistent/shell", "names no file"},
        {(dir / "not-executable").string(), "names a file without execute bits"},
        {"/tmp", "names a directory"},
    };
    for (const auto& row : rows) {
        EnvOverride shell_var("SHELL", row.shell);
        Session session = spawn_local_session(shell("printf '[%s]' \"$SHELL\""), nullptr);
        EXPECT_EQ(drain_until_closed(session).output, "[" + expected + "]") << row.why;
    }
}

TEST(LocalSession, ArgumentsReachTheProgramWithoutAShell) {
    TempDir dir;
    const std::string trap = (dir / "pwned").string();
    // printf applies its format to each further argument in turn, so the ten after "[%s]" come
    // back one per pair of brackets, the empty one as "[]". Had a shell seen them, they would be
    // split or expanded, and the touch commands would create the trap file.
    const std::vector<std::string> args = {"[%s]", "a b", "$HOME", "*", ";", "'q'", "\"dq\"",
                                           "$(touch " + trap + ")", "`touch " + trap + "`", "", "x|y&z>w"};
    Session session = spawn_local_session(LocalProgram{"printf", args, "xterm", 80, 24}, nullptr);
    std::string expected;
    for (std::size_t i = 1; i < args.size(); ++i) expected += "[" + args[i] + "]";
    EXPECT_EQ(drain_until_closed(session).output, expected);
    EXPECT_FALSE(fs::exists(trap));
}

TEST(LocalSession, AProgramTextIsOnlyAFileName) {
    TempDir dir;
    const std::string trap = (dir / "pwned").string();
    // Not a file: nothing runs, whatever a shell would have made of it.
    for (const std::string& text : {"touch " + trap, "true; touch " + trap, "$(touch " + trap + ")",
                                    "/bin/sh -c 'touch " + trap + "'"}) {
        // The whole text is looked up as one file name; it is not split at spaces, and so ends as
        // NotFound.
        Session session = spawn_local_session(LocalProgram{text, {}, "xterm", 80, 24}, nullptr);
        const Drained got = drain_until_closed(session);
        ASSERT_EQ(got.ends.size(), 1u) << text;
        EXPECT_EQ(got.ends[0], SessionEnd(SessionEnd::NotFound{})) << text;
    }
    EXPECT_FALSE(fs::exists(trap));

    // A file with such a name runs as itself, named so in argument 0.
    const fs::path odd = dir / "odd name 'q' \"d\" $(x); ls *";
    // Spaces, quotes and shell syntax are all legal in a file name. The script prints its own $0,
    // which shows that the name arrived unchanged.
    write_text(odd, "#!/bin/sh\nprintf 'ran:%s' \"$0\"\n", 0755);
    Session session = spawn_local_session(LocalProgram{odd.string(), {}, "xterm", 80, 24}, nullptr);
    EXPECT_EQ(drain_until_closed(session).output, "ran:" + odd.string());
}

TEST(LocalSession, ReleasingHangsTheProgramUp) {
    TempDir dir;
    const fs::path mark = dir / "hangup";
    const fs::path pid_file = dir / "pid";
    // sh takes the two file names after the script as $0 and $1.
    Session session = spawn_local_session(
        LocalProgram{"/bin/sh",
                     {"-c",
                      "trap 'echo hup > \"$0\"; exit 0' HUP; echo $$ > \"$1\"; echo ready; "
                      "while :; do sleep 0.05; done",
                      mark.string(), pid_file.string()},
                     "xterm", 80, 24},
        nullptr);
    std::string seen;
    // The script prints ready only after it has set the trap and written its pid, so the hangup
    // can't come too early and the pid file is complete.
    ASSERT_TRUE(wait_for_output(session, "ready", &seen)) << seen;
    const auto pid_text = read_text(pid_file);
    ASSERT_TRUE(pid_text.has_value());
    // The pid serves for the last check: signal 0 still succeeds on a zombie, so ESRCH means that
    // the process was reaped and has not merely ended.
    const pid_t pid = std::stoi(*pid_text);

    { Session released = std::move(session); }
    ASSERT_TRUE(eventually([&] { return read_text(mark) == "hup\n"; }));
    // The waiter reaps it: the process goes away entirely.
    EXPECT_TRUE(eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }));
}

TEST(LocalSession, ReleasingAfterTheProgramEndedIsSilent) {
    RepaintCounter counter;
    Session session = spawn_local_session(shell("printf done"), counter.repaint());
    const Drained got = drain_until_closed(session);
    ASSERT_EQ(got.ends.size(), 1u);
    // Taken after the channel closed. A higher count later could only come from the write, the
    // resize or the release, which must all stay silent.
    const int calls = counter.count();
    const std::uint8_t byte = 'x';
    session.handle->write(std::span(&byte, 1)); // to a terminal nobody reads: ignored
    session.handle->resize(100, 40);
    { Session released = std::move(session); }
    EXPECT_EQ(counter.count(), calls);
}

TEST(LocalSession, ManySessionsLeaveNothingBehind) {
    // Warm up once, so that lazily opened descriptors of the runtime count in
    // the baseline, and let every thread of earlier sessions finish: a thread
    // releases its sink a moment before it ends.
    { Session warm = spawn_local_session(shell("exit 0"), nullptr); drain_until_closed(warm); }
    // One thread is the test itself; waiting for this state keeps leftovers of earlier tests out
    // of the baseline.
    ASSERT_TRUE(eventually([] { return threads() == 1 && children() == 0; }));
    const std::size_t tasks = threads();
    const std::size_t fds = open_fds();
    {
        // The counts do see a running session: its child, its three threads
        // (reader, waiter, writer).
        Session held = spawn_local_session(LocalProgram{"cat", {}, "xterm", 80, 24}, nullptr);
        EXPECT_EQ(children(), 1u);
        EXPECT_EQ(threads(), tasks + 3);
        EXPECT_GT(open_fds(), fds);
    }

    for (int i = 0; i < 500; ++i) {
        Session session = spawn_local_session(LocalProgram{"cat", {}, "xterm", 80, 24}, nullptr);
        // A failed start would give a different kind of handle and leave nothing to clean up, so
        // the loop would prove little without this check.
        ASSERT_NE(dynamic_cast<const LocalSessionHandle*>(session.handle.get()), nullptr);
        // Every fiftieth session, 10 of the 500, is released with input just handed over.
        if (i % 50 == 0) write_text_to(session, "some input\r");
    }

    // Polled, because threads, children and descriptors may take a moment to go after a session is
    // released.
    EXPECT_TRUE(eventually([&] { return threads() == tasks; })) << threads() << " threads, " << tasks << " before";
    EXPECT_TRUE(eventually([&] { return children() == 0; })) << children() << " children left";
    EXPECT_TRUE(eventually([&] { return open_fds() == fds; })) << open_fds() << " fds, " << fds << " before";
}

// Every thread of this process but the calling one is asleep. Once a paste
// larger than the terminal holds is handed over, the writing thread sleeps
// only while it waits on the full terminal.
bool others_asleep() {
    const std::string me = std::to_string(::gettid());
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == me) continue;
        const auto stat = read_text(task.path() / "stat");
        if (!stat) continue; // ended meanwhile
        // The state letter stands two places after the last ')', as in children(). Anything but S,
        // such as a running thread, means not everything is at rest yet.
        const auto close = stat->rfind(')');
        if (close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] != 'S') return false;
    }
    return true;
}

struct UnreadPasteRow {
    const char* why;
    bool released_while_running;
};

// GoogleTest finds this by argument-dependent lookup and prints the reason for a failing row
// instead of its raw bytes.
void PrintTo(const UnreadPasteRow& row, std::ostream* out) { *out << row.why; }

class UnreadPaste : public ::testing::TestWithParam<UnreadPasteRow> {};

// A paste the program never reads keeps the writing thread waiting on the
// terminal; once the program is gone, that thread and its descriptor go too.
TEST_P(UnreadPaste, LeavesNothingBehindOnceTheProgramIsGone) {
    { Session warm = spawn_local_session(shell("exit 0"), nullptr); drain_until_closed(warm); }
    ASSERT_TRUE(eventually([] { return threads() == 1 && children() == 0; }));
    const std::size_t tasks = threads();
    const std::size_t fds = open_fds();

    TempDir dir;
    // The script loops until this file appears, which lets the test choose the moment when the
    // program ends by itself.
    const fs::path end_now = dir / "end now";
    Session session = spawn_local_session(
        LocalProgram{"sh",
                     {"-c", "stty raw -echo; echo ready; while [ ! -e \"$0\" ]; do sleep 0.05; done",
                      end_now.string()},
                     "xterm", 80, 24},
        nullptr);
    std::string seen;
    ASSERT_TRUE(wait_for_output(session, "ready", &seen)) << seen;
    // 1 MiB, much more than a terminal buffers, and the script never reads its input.
    write_text_to(session, std::string(1u << 20, 'p'));
    // Must hold before the program goes, or the writer might not be blocked yet and the case under
    // test would not arise.
    ASSERT_TRUE(eventually(others_asleep)) << "the writer never came to wait on the full terminal";

    if (GetParam().released_while_running) {
        { Session released = std::move(session); } // hangs the program up
    } else {
        write_text(end_now, "");
        // The end still arrives, and the channel still closes, although part of the paste was
        // never written.
        EXPECT_EQ(drain_until_closed(session).ends, std::vector<SessionEnd>{exited});
        { Session released = std::move(session); }
    }
    // Both ways of ending must come back to the same baseline, with the blocked writer and its
    // descriptor gone.
    EXPECT_TRUE(eventually([&] { return children() == 0; })) << children() << " children left";
    EXPECT_TRUE(eventually([&] { return threads() == tasks; })) << threads() << " threads, " << tasks << " before";
    EXPECT_TRUE(eventually([&] { return open_fds() == fds; })) << open_fds() << " fds, " << fds << " before";
}

INSTANTIATE_TEST_SUITE_P(Ends, UnreadPaste,
                         ::testing::Values(UnreadPasteRow{"the program ends by itself", false},
                                         UnreadPasteRow{"the session is released while the program runs", true}));

// ---- lookup through the real executable and environment ----

fs::path running_executable() { return fs::read_symlink("/proc/self/exe"); }

TEST(LocalSessionLookup, AProgramNamedLikeTheExecutableComesFromPath) {
    TempDir dir;
    // The name matches the running test program itself, which must not be started in its place:
    // the script found through PATH has to run.
    const std::string name = running_executable().filename().string();
    write_text(dir / name, "#!/bin/sh\nprintf from-path\n", 0755);
    EnvOverride path("PATH", dir.path().string() + ":/usr/bin:/bin");
    Session session = spawn_local_session(LocalProgram{name, {}, "xterm", 80, 24}, nullptr);
    EXPECT_EQ(drain_until_closed(session).output, "from-path");

    // Without PATH the same name finds nothing, although the test program of that name still
    // exists in its own directory.
    EnvOverride no_path("PATH", std::nullopt);
    Session missing = spawn_local_session(LocalProgram{name, {}, "xterm", 80, 24}, nullptr);
    EXPECT_EQ(drain_until_closed(missing).ends, std::vector<SessionEnd>{SessionEnd::NotFound{}});
}

TEST(LocalSessionLookup, ANonExecutableFileBesideTheExecutableFailsToStart) {
    // The process id in the name keeps runs at the same time from using each other's file.
    const fs::path beside = running_executable().parent_path() /
                            ("kelp-not-executable-" + std::to_string(::getpid()));
    write_text(beside, "#!/bin/sh\necho never\n", 0644);
    // Removes the file even when an ASSERT leaves the test early.
    struct Cleanup {
        fs::path path;
        ~Cleanup() { fs::remove(path); }
    } cleanup{beside};
    Session session = spawn_local_session(LocalProgram{beside.filename().string(), {}, "xterm", 80, 24}, nullptr);
    const Drained got = drain_until_closed(session);
    ASSERT_EQ(got.ends.size(), 1u);
    // The file beside the executable is found by its bare name but can't be run. That is Failed
    // and not NotFound, and the text gives both the reason and the full path.
    const auto* failed = got.ends[0].get_if<SessionEnd::Failed>();
    ASSERT_NE(failed, nullptr) << describe_session_end(got.ends[0]);
    EXPECT_NE(failed->text.find(std::strerror(EACCES)), std::string::npos) << failed->text;
    EXPECT_NE(failed->text.find(beside.string()), std::string::npos) << failed->text;
}

TEST(LocalSessionLookup, WithoutPathAOneComponentProgramIsNotFound) {
    EnvOverride no_path("PATH", std::nullopt);
    RepaintCounter counter;
    Session session = spawn_local_session(LocalProgram{"sh", {}, "xterm", 80, 24}, counter.repaint());
    // The failure is already queued when the spawn returns, with no thread needed to report it,
    // and the session holds the handle of an ended session.
    EXPECT_EQ(counter.count(), 1);
    const Drained got = drain_until_closed(session);
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.ends, std::vector<SessionEnd>{SessionEnd::NotFound{}});
    EXPECT_EQ(dynamic_cast<const EndedSessionHandle*>(session.handle.get()) != nullptr, true);
}

TEST(LocalSessionLookup, AnExecutableThatIsNoProgramFails) {
    TempDir dir;
    // The literal is in two parts because E is a hex digit and would otherwise be read as part of
    // the \x escape.
    write_text(dir / "garbage", "\x7f" "ELF nonsense", 0755);
    Session session = spawn_local_session(LocalProgram{(dir / "garbage").string(), {}, "xterm", 80, 24}, nullptr);
    const Drained got = drain_until_closed(session);
    ASSERT_EQ(got.ends.size(), 1u);
    const auto* failed = got.ends[0].get_if<SessionEnd::Failed>();
    ASSERT_NE(failed, nullptr);
    // The start error is reported as it is; the file is not handed to a shell to be tried as a
    // script.
    EXPECT_NE(failed->text.find(std::strerror(ENOEXEC)), std::string::npos) << failed->text;
}

TEST(LocalSessionLookup, ANulByteInAnArgumentFails) {
    // The explicit length keeps the NUL inside the string. A program receives its arguments as
    // NUL-terminated strings, so echo would see only "a"; the start fails instead, and the empty
    // output shows that echo did not run.
    Session session = spawn_local_session(LocalProgram{"/bin/echo", {std::string("a\0b", 3)}, "xterm", 80, 24}, nullptr);
    const Drained got = drain_until_closed(session);
    ASSERT_EQ(got.ends.size(), 1u);
    EXPECT_TRUE(got.ends[0].is<SessionEnd::Failed>());
    EXPECT_EQ(got.output, "");
}

TEST(LocalSessionLookup, AMissingHomeDirectoryFails) {
    EnvOverride home("HOME", "/nonexistent/home");
    Session session = spawn_local_session(shell("exit 0"), nullptr);
    const Drained got = drain_until_closed(session);
    ASSERT_EQ(got.ends.size(), 1u);
    const auto* failed = got.ends[0].get_if<SessionEnd::Failed>();
    ASSERT_NE(failed, nullptr);
    // The program is not started in some other directory when its home is missing; the text names
    // the directory and the system's reason.
    EXPECT_EQ(failed->text, std::string("cant change to /nonexistent/home: ") + std::strerror(ENOENT));
}

} // namespace
} // namespace kelp
