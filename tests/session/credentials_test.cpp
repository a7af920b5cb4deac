/*
 * Checks the two stores for remembered passwords, one in memory and one that also keeps a TOML
 * file, and the choice between them. A test typically changes a store with set or remove, looks at
 * the file's exact bytes, and loads a second store from the path to prove that the file alone is
 * enough. Passwords lie in the file and in entries() in their stored form, Base64 applied twice,
 * and get undoes both layers. Failures to write show up as one line on stderr, so many tests
 * capture it; failures to read have to stay silent.
 */
#include "session/credentials.hpp"
#include "config/state_toml.hpp"
#include "session/base64.hpp"
#include "session/credentials_form.hpp"
#include "session/test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

namespace kelp {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;
namespace fs = std::filesystem;

// GoogleTest allows one capture of stderr at a time, so an action must not start another one.
std::string captured_stderr_of(const std::function<void()>& action) {
    ::testing::internal::CaptureStderr();
    action();
    return ::testing::internal::GetCapturedStderr();
}

// Two layers of Base64: "pw" becomes "cHc=" and that becomes "Y0hjPQ==".
std::string stored(std::string_view password) { return base64_encode(base64_encode(password)); }

// ---- memory store ----

TEST(MemoryCredentials, KeepsReplacesAndForgets) {
    MemoryCredentials store;
    EXPECT_FALSE(store.get("ann@h:22").has_value());
    store.set("ann@h:22", Secret("one"));
    // An empty password is a remembered one: get gives a value that is empty, where an unknown
    // login gives no value.
    store.set("bob@h:22", Secret(""));
    EXPECT_EQ(store.get("ann@h:22")->view(), "one");
    EXPECT_EQ(store.get("bob@h:22")->view(), "");
    store.set("ann@h:22", Secret("two"));
    EXPECT_EQ(store.get("ann@h:22")->view(), "two");
    store.remove("ann@h:22");
    store.remove("nobody@h:22");
    EXPECT_FALSE(store.get("ann@h:22").has_value());
    EXPECT_TRUE(store.get("bob@h:22").has_value());
}

// Counts the wipes of the secrets it hands out and notes whether the storage was zero each time.
// all_zero starts as true and would stay so if no wipe came, so it proves something only together
// with the count.
struct WipeCount {
    std::shared_ptr<int> wiped = std::make_shared<int>(0);
    std::shared_ptr<bool> all_zero = std::make_shared<bool>(true);
    Secret watched(std::string_view text) const {
        Secret secret(text);
        // The callback goes with the secret into the store, so it holds its own shares of the
        // counters and doesn't depend on this object.
        auto count = wiped;
        auto zero = all_zero;
        secret.observe_wipes([count, zero](std::span<const unsigned char> storage) {
            ++*count;
            for (unsigned char b : storage) *zero = *zero && b == 0;
        });
        return secret;
    }
};

TEST(MemoryCredentials, ReplacedRemovedAndReleasedSecretsAreWiped) {
    WipeCount replaced, removed, released;
    auto store = std::make_unique<MemoryCredentials>();
    store->set("a@h:22", replaced.watched("first"));
    store->set("b@h:22", removed.watched("second"));
    store->set("c@h:22", released.watched("third"));
    // Handing the secrets over has not counted as a wipe, so each count of 1 below comes from the
    // one step before it.
    EXPECT_EQ(*replaced.wiped + *removed.wiped + *released.wiped, 0);

    store->set("a@h:22", Secret("newer"));
    EXPECT_EQ(*replaced.wiped, 1);
    store->remove("b@h:22");
    EXPECT_EQ(*removed.wiped, 1);
    // Ends the store while its counters are still there to be read.
    store.reset();
    EXPECT_EQ(*released.wiped, 1);
    for (const auto* check : {&replaced, &removed, &released}) EXPECT_TRUE(*check->all_zero);
}

// ---- file store ----

TEST(FileCredentials, RoundTripWritesOneQuotedLine) {
    TempDir dir;
    const fs::path path = dir / "data/credentials";
    FileCredentials store(path, {});
    // The data directory doesn't exist yet: the first set has to make it, without a word on
    // stderr.
    const std::string err = captured_stderr_of([&] { store.set("ann@example.org:22", Secret("pa55 wörd")); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(store.get("ann@example.org:22")->view(), "pa55 wörd");
    EXPECT_EQ(read_text(path), "\"ann@example.org:22\" = \"" + stored("pa55 wörd") + "\"\n");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The umask can only be read by setting it, so the lambda sets 0 and puts the old one back at
    // once. With the mask 022 the expected bits stay 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());

    // A second store, read from the file, shows that the password didn't just come from the first
    // one's memory.
    const FileCredentials reloaded = FileCredentials::load(path);
    EXPECT_EQ(reloaded.get("ann@example.org:22")->view(), "pa55 wörd");
}

TEST(FileCredentials, LinesAreSortedByKeyWithQuotedKeys) {
    TempDir dir;
    FileCredentials store(dir / "credentials", {});
    store.set("zed@h:22", Secret("z"));
    store.set("plain_key-1", Secret("p"));
    store.set("amy@h:2222", Secret("a"));
    store.set("Amy@h:22", Secret("A"));
    // The order is that of the keys' bytes, so "Amy" comes before "amy". Sorting the finished
    // lines would differ: a quote sorts before a letter, which would put the zed line ahead of
    // plain_key-1.
    EXPECT_EQ(read_text(dir / "credentials"),
              "\"Amy@h:22\" = \"" + stored("A") + "\"\n"
              "\"amy@h:2222\" = \"" + stored("a") + "\"\n"
              "plain_key-1 = \"" + stored("p") + "\"\n"
              "\"zed@h:22\" = \"" + stored("z") + "\"\n");
}

TEST(FileCredentials, KeyQuoting) {
    struct Row {
        std::string key;
        std::string written;
        const char* why;
    };
    // The simplest form that fits is taken. Letters, digits, - and _ stay bare. A backslash or a
    // double quote asks for single quotes, inside which nothing is escaped, so a single quote or a
    // control character rules them out. What is left goes into double quotes with escapes:
    // it's\@h:22 gets its backslash doubled.
    const Row rows[] = {
        {"abc-DEF_09", "abc-DEF_09", "letters, digits, - and _ stay bare"},
        {"ann@h:22", "\"ann@h:22\"", "@ and : need quotes"},
        {"", "\"\"", "an empty key cannot be bare"},
        {"dom\\ann@h:22", "'dom\\ann@h:22'", "a backslash prefers a literal string"},
        {"say\"hi\"@h:22", "'say\"hi\"@h:22'", "a double quote prefers a literal string"},
        {"it's\\@h:22", "\"it's\\\\@h:22\"", "a single quote forbids the literal string"},
        {"tab\t\\@h", "\"tab\\t\\\\@h\"", "a control character forbids the literal string"},
        {"a b@h:22", "\"a b@h:22\"", "a blank needs quotes"},
        {"ünï@h:22", "\"ünï@h:22\"", "non-ASCII is written as it is"},
        {std::string("nl\n\x01\x7F", 5), "\"nl\\n\\u0001\\u007F\"", "other controls are escaped"},
    };
    for (const auto& row : rows) EXPECT_EQ(toml_key(row.key), row.written) << row.why;
    // A TOML document is UTF-8, so a key with other bytes has no written form at all.
    EXPECT_FALSE(toml_key("bad\xFF").has_value());
}

TEST(FileCredentials, WrittenKeysReadBack) {
    TempDir dir;
    const std::string keys[] = {"dom\\ann@h:22", "say\"hi\"@h:22", "it's\\@h:22", "tab\t\\@h", "", "x y"};
    {
        FileCredentials store(dir / "credentials", {});
        // Each password contains its own key, so two entries that were mixed up on the way would
        // show.
        for (const auto& key : keys) store.set(key, Secret("pw:" + key));
    }
    const FileCredentials reloaded = FileCredentials::load(dir / "credentials");
    EXPECT_EQ(reloaded.entries().size(), std::size(keys));
    for (const auto& key : keys) EXPECT_EQ(reloaded.get(key)->view(), "pw:" + key) << key;
}

// Every login that the program remembers reads back at the next start: two
// hundred logins (some 15 KB), and then one more.
TEST(FileCredentials, TwoHundredLoginsReadBackWholeAndOneMore) {
    TempDir dir;
    const fs::path path = dir / "credentials";
    // The added million keeps the passwords at one length, 21 bytes, whose stored form is 40
    // characters. The lines are then 74 to 78 bytes long, and 200 of them come to 15,380 bytes.
    const auto login = [](int n) { return "user" + std::to_string(n) + "@host" + std::to_string(n) + ".example.org:22"; };
    const auto password = [](int n) { return "a password of " + std::to_string(1000000 + n); };
    {
        // Remembered one by one, as the program does; the file is written
        // once, with the last.
        FileCredentials::Entries earlier;
        // Entries take the stored form, not the password itself.
        for (int n = 0; n < 199; ++n) earlier.emplace(login(n), stored(password(n)));
        FileCredentials store(path, std::move(earlier));
        store.set(login(199), Secret(password(199)));
    }
    // Makes sure that the file about to be read is as large as the test means it to be.
    ASSERT_GT(fs::file_size(path), 15000u);
    FileCredentials reloaded = FileCredentials::load(path);
    ASSERT_EQ(reloaded.entries().size(), 200u);
    for (int n = 0; n < 200; ++n) {
        const auto got = reloaded.get(login(n));
        ASSERT_TRUE(got.has_value()) << login(n);
        EXPECT_EQ(got->view(), password(n));
    }
    // The loaded store writes its old entries along with the new one; a load that had lost some
    // would now lose them in the file too.
    reloaded.set(login(200), Secret(password(200)));
    const FileCredentials again = FileCredentials::load(path);
    EXPECT_EQ(again.entries().size(), 201u);
    EXPECT_EQ(again.get(login(200))->view(), password(200));
    EXPECT_EQ(again.get(login(0))->view(), password(0));
}

// The program writes no credentials file that it would not read back: one
// larger than the reader takes (65,536 bytes) is not written, so the
// passwords saved before stay readable, and the change is kept in memory.
TEST(FileCredentials, AFileLargerThanTheReaderTakesIsNotWritten) {
    TempDir dir;
    const fs::path path = dir / "credentials";
    // A key whose line, for the password "pw", is `size` bytes long: the key
    // in quotes, " = ", the stored text in quotes and a line feed.
    ASSERT_EQ(stored("pw").size(), 8u);
    // The 21 bytes beside the k's: 5 for @h:22, 2 for the key's quotes, 3 for " = ", 2 for the
    // value's quotes, 8 for the stored text and 1 for the line feed.
    const auto key_of_line = [](std::size_t size) { return std::string(size - 21, 'k') + "@h:22"; };
    {
        FileCredentials store(path, {});
        store.set(key_of_line(65536), Secret("pw"));
        EXPECT_EQ(fs::file_size(path), 65536u) << "the largest file is written";
        EXPECT_EQ(FileCredentials::load(path).entries().size(), 1u) << "and read back";
    }
    // Starts with no entries and doesn't read the file, so the first set replaces the large file
    // with a single line.
    FileCredentials store(path, {});
    store.set("ann@h:22", Secret("pw"));
    const std::string before = read_text(path).value_or("");
    // The line before is 24 bytes long, so this one gets 65,513 and both come to 65,537: one byte
    // more than the reader takes.
    const std::string too_long = key_of_line(65536 - before.size() + 1);
    const std::string err = captured_stderr_of([&] { store.set(too_long, Secret("pw")); });
    EXPECT_EQ(err, "cant write " + path.string() + ": File too large\n");
    // Compared inside EXPECT_TRUE, so that a failure prints the message and not the whole file.
    EXPECT_TRUE(read_text(path) == before) << "the file was changed";
    EXPECT_EQ(store.get(too_long)->view(), "pw");
    const auto kept = FileCredentials::load(path).get("ann@h:22");
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->view(), "pw");
}

TEST(FileCredentials, RemovingTheLastEntryDeletesTheFile) {
    TempDir dir;
    FileCredentials store(dir / "credentials", {});
    store.set("a@h:22", Secret("1"));
    store.set("b@h:22", Secret("2"));
    store.remove("a@h:22");
    EXPECT_EQ(read_text(dir / "credentials"), "\"b@h:22\" = \"" + stored("2") + "\"\n");
    store.remove("b@h:22");
    // With no entries left the file goes away; an empty one is not left behind.
    EXPECT_FALSE(fs::exists(dir / "credentials"));
}

TEST(FileCredentials, RemovingAnAbsentKeyLeavesTheFileUntouched) {
    TempDir dir;
    // A hand-written file that a rewrite would change.
    const std::string text = "# mine\n\"a@h:22\"   =   \"" + stored("1") + "\"\n";
    write_text(dir / "credentials", text);
    FileCredentials store = FileCredentials::load(dir / "credentials");
    ASSERT_EQ(store.entries().size(), 1u);
    // Nothing was removed, so nothing may be written: a rewrite would drop the comment and the
    // wide blanks.
    store.remove("other@h:22");
    EXPECT_EQ(read_text(dir / "credentials"), text);

    // An empty store does not delete a file either.
    write_text(dir / "credentials", "# nothing\n");
    FileCredentials empty = FileCredentials::load(dir / "credentials");
    // Having no entries is not enough for deleting the file; an entry must actually have been
    // removed.
    empty.remove("a@h:22");
    EXPECT_EQ(read_text(dir / "credentials"), "# nothing\n");
}

TEST(FileCredentials, UnreadableEntriesGiveNoneSilently) {
    struct Row {
        std::string value;
        const char* why;
    };
    // The rows fail at different depths. "Zh==" fails in the outer layer. The fourth decodes once
    // to "Zg=", whose three characters the inner layer refuses. The last passes both layers and
    // fails only because the password's bytes are not UTF-8.
    const Row rows[] = {
        {base64_encode("not base64 at all!"), "Base64 once, not twice"},
        {"%%%%", "not Base64 at all"},
        {"Zh==", "non-zero trailing bits"},
        {base64_encode("Zg="), "inner layer has a wrong length"},
        {base64_encode(base64_encode("\xFF\xFE")), "password bytes are not UTF-8"},
    };
    for (const auto& row : rows) {
        TempDir dir;
        write_text(dir / "credentials", "\"k@h:22\" = \"" + row.value + "\"\n");
        const std::string err = captured_stderr_of([&] {
            const FileCredentials store = FileCredentials::load(dir / "credentials");
            // The value is decoded by get and not judged by load, so the entry counts even though
            // it yields no password.
            EXPECT_EQ(store.entries().size(), 1u) << row.why;
            EXPECT_FALSE(store.get("k@h:22").has_value()) << row.why;
        });
        EXPECT_EQ(err, "") << row.why;
    }
}

TEST(FileCredentials, EmptyPasswordIsStoredAsEmptyText) {
    TempDir dir;
    FileCredentials store(dir / "credentials", {});
    store.set("a@h:22", Secret(""));
    // Base64 of nothing is nothing, in both layers, so the value is an empty string. It still has
    // to read back as a password and not as a missing one.
    EXPECT_EQ(read_text(dir / "credentials"), "\"a@h:22\" = \"\"\n");
    const auto got = FileCredentials::load(dir / "credentials").get("a@h:22");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->view(), "");
}

TEST(FileCredentials, OddFilesLoadAsEmptyWithoutCrashing) {
    struct Row {
        std::string content;
        const char* why;
    };
    // A file counts whole or not at all: in the third row a@h:22 is well formed, yet the number
    // after it drops both. The last row gives its length, 9, because a plain C string would end at
    // its NUL.
    const Row rows[] = {
        {"\xFF\xFE\"a\" = \"b\"\n", "not UTF-8"},
        {"this is not toml", "not TOML"},
        {"\"a@h:22\" = \"Zg==\"\nb = 1\n", "a value that is not a string drops everything"},
        {"[table]\nx = \"y\"\n", "a table"},
        {"a = \"Zg==\"\n  [[list]]\n", "an array of tables"},
        {"a = \"Zg==\"\n[=\n", "a malformed table header"},
        {"[[[", "a malformed array-of-tables header"},
        {" # note\n\t[#", "a header cut short by a comment"},
        {"a = \"x\n[,", "an unclosed string, then a header"},
        {"a.b = \"Zg==\"\n", "a dotted key makes a table"},
        {"a = [\"x\"]\n", "an array"},
        {"a = \"x\"\na = \"y\"\n", "a key given twice"},
        {std::string(200000, '['), "deep nesting"},
        {"a = " + std::string(100000, '[') + std::string(100000, ']') + "\n", "deeply nested arrays"},
        {std::string("a = \"x\0\"\n", 9), "a NUL byte"},
    };
    for (const auto& row : rows) {
        TempDir dir;
        write_text(dir / "credentials", row.content);
        const std::string err = captured_stderr_of([&] {
            const FileCredentials store = FileCredentials::load(dir / "credentials");
            EXPECT_TRUE(store.entries().empty()) << row.why;
            EXPECT_FALSE(store.get("a@h:22").has_value()) << row.why;
            // Both keys that the rows use are asked for, since a good pair ahead of the bad part
            // must not get through either.
            EXPECT_FALSE(store.get("a").has_value()) << row.why;
        });
        EXPECT_EQ(err, "") << row.why;
    }
}

// The line form that the credentials file is read in: what TOML allows of
// a line of one key and a string passes, and what is refused would have
// given no entries anyway (a table, a value that is not a string, or no
// document at all), so refusing it before the reader loses nothing.
TEST(FileCredentials, ReadOnlyInTheFormOfLinesOfAKeyAndAString) {
    const std::string s = stored("pw");
    struct Row {
        std::string text;
        std::optional<std::string> key; // none: refused
        const char* why;
    };
    // Some accepted rows turn on TOML's finer rules. A backslash at the end of a line swallows the
    // line feed and the blanks after it, so the multi-line value is just the stored text. In the
    // row with j the first of three quotes is escaped, so they don't close the string, and the
    // pair on the next line is still found.
    const Row rows[] = {
        {"\"k@h:22\" = \"" + s + "\"\n", "k@h:22", "as the program writes it"},
        {"\"k@h:22\" = \"" + s + "\"\r\n", "k@h:22", "CR LF"},
        {"\xEF\xBB\xBF\t\"k@h:22\"\t=\t\"" + s + "\"\t# note\n", "k@h:22", "a byte-order mark, tabs, a comment"},
        {"'k@h:22' = '" + s + "'", "k@h:22", "literal strings, no final line feed"},
        {"\n# a\n\nk = \"\"\"\\\n    " + s + "\"\"\"\n\n", "k", "a multi-line value, a trimmed line end"},
        {"k = '''\n" + s + "'''\n", "k", "a multi-line literal value, its first line feed dropped"},
        {"\"k\\\".x@h:22\" = \"" + s + "\"\n", "k\".x@h:22", "an escaped quote and a dot in a quoted key"},
        {"j = \"\"\"a\\\"\"\"b\"\"\"\n\"k@h:22\" = \"" + s + "\"\n", "k@h:22",
         "an escaped quote in a multi-line value"},
        {"k.x = \"" + s + "\"\n", std::nullopt, "a dotted key"},
        {"k . x = \"" + s + "\"\n", std::nullopt, "a dotted key with blanks"},
        {"\"k\".\"x\" = \"" + s + "\"\n", std::nullopt, "a dotted key of quoted parts"},
        {"[k]\n", std::nullopt, "a table header"},
        {"  [[k]]\n", std::nullopt, "an array-of-tables header"},
        {"k = 1\n", std::nullopt, "a number"},
        {"k = {a = \"" + s + "\"}\n", std::nullopt, "an inline table"},
        {"k = [\"" + s + "\"]\n", std::nullopt, "an array"},
        {"k = \"" + s + "\"\rj = \"" + s + "\"\n", std::nullopt, "a CR alone"},
        {"k = \"" + s + "\" j = \"" + s + "\"\n", std::nullopt, "two pairs on a line"},
        {"k = \"\"\"" + s + "\n", std::nullopt, "an unclosed multi-line string"},
    };
    for (const auto& row : rows) {
        TempDir dir;
        write_text(dir / "credentials", row.text);
        // The form is asked directly here and then through load, so that a check that load doesn't
        // heed would show.
        EXPECT_EQ(in_credentials_form(row.text), row.key.has_value()) << row.why;
        const FileCredentials store = FileCredentials::load(dir / "credentials");
        if (row.key) {
            EXPECT_FALSE(store.entries().empty()) << row.why;
            const auto got = store.get(*row.key);
            ASSERT_TRUE(got.has_value()) << row.why;
            EXPECT_EQ(got->view(), "pw") << row.why;
        } else {
            EXPECT_TRUE(store.entries().empty()) << row.why;
            const auto document = parse_state_toml(row.text);
            // all_of is true for an empty document as well, so a refused text has to give the
            // reader no document or at least one value that is not a string.
            const bool strings_only = document && std::ranges::all_of(*document, [](const auto& entry) {
                                          return entry.second.is_string();
                                      });
            EXPECT_FALSE(strings_only) << row.why << ": the reader would have read it";
        }
    }
}

// The slowest shape found for the TOML reader (pairs of dotted keys, the
// second walking down the chain of tables that the first made), filled up
// to the largest credentials file: the reader alone takes some 40 ms over
// it here, several times that on a slow machine. The line form refuses it
// first, at next to no cost to the start. A busy machine can only lengthen
// a try: the shortest of a few is held to the bound.
TEST(FileCredentials, AFileOfTheReadersSlowestShapeIsRefusedAtOnce) {
    using Clock = std::chrono::steady_clock;
    using namespace std::chrono_literals;
    TempDir dir;
    std::string text;
    for (int n = 0;; ++n) {
        // Builds a chain of 49 names, such as k0.a.a and so on. The pair below sets .a and .b at
        // its end, so its second line walks the whole chain again. A new n starts a new chain.
        std::string chain = "k" + std::to_string(n);
        for (int level = 0; level < 48; ++level) chain += ".a";
        const std::string pair = chain + ".a = \"\"\n" + chain + ".b = \"\"\n";
        // Only whole pairs go in, about 300 of them, and never past 65,536 bytes: beyond that the
        // size alone could have the file refused, and the form would not be tested.
        if (text.size() + pair.size() > 65536) break;
        text += pair;
    }
    write_text(dir / "credentials", text);
    Clock::duration shortest = Clock::duration::max();
    // Stops at the first try under the bound, and after three in any case.
    for (int attempt = 0; attempt < 3 && shortest >= 10ms; ++attempt) {
        const auto start = Clock::now();
        EXPECT_TRUE(FileCredentials::load(dir / "credentials").entries().empty());
        shortest = std::min(shortest, Clock::now() - start);
    }
    EXPECT_LT(shortest, 10ms);
}

TEST(FileCredentials, BracketsInsideStringsAreNoHeaders) {
    TempDir dir;
    // Brackets stand at the start of a line inside two multi-line strings, in a quoted key and in
    // a comment. A search for lines that begin with [ would take the first two for table headers
    // and refuse the file.
    write_text(dir / "credentials", R"(a = """
[not a header
"""
b = '''
[x]'''
"[k]" = ")" + stored("pw") + R"(" # [c]
)");
    const FileCredentials store = FileCredentials::load(dir / "credentials");
    EXPECT_EQ(store.entries().size(), 3u);
    EXPECT_EQ(store.get("[k]")->view(), "pw");
}

// Held in memory: a file this large is no credentials file (it counts as
// absent at start, like any state file beyond the largest size).
TEST(FileCredentials, HugeValuesAreHandled) {
    TempDir dir;
    const std::string password(100000, 'x');
    // The entries go straight in, past the file's size limit: 100,000 bytes make 177,784
    // characters in stored form. The length of "bad" leaves 1 when divided by four, so it can't be
    // Base64.
    const FileCredentials store(dir / "credentials", {{"huge", stored(password)}, {"bad", std::string(200001, 'A')}});
    EXPECT_EQ(store.get("huge")->view(), password);
    EXPECT_FALSE(store.get("bad").has_value());
}

TEST(FileCredentials, MissingOrUnreadableFileGivesAnEmptyStore) {
    TempDir dir;
    EXPECT_TRUE(FileCredentials::load(dir / "absent").entries().empty());
    EXPECT_TRUE(FileCredentials::load(dir.path()).entries().empty()); // a directory
    // Opening a FIFO to read would wait for a writer, and none comes in this test.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_TRUE(FileCredentials::load(dir / "fifo").entries().empty()); // would block a reader
    // The path is a link, so the check for a regular file has to look at what the link leads to.
    fs::create_symlink("/dev/zero", dir / "endless");
    EXPECT_TRUE(FileCredentials::load(dir / "endless").entries().empty()); // would never end
}

TEST(FileCredentials, WriteFailurePrintsAndKeepsTheChangeInMemory) {
    TempDir dir;
    write_text(dir / "file", "not a directory");
    const fs::path path = dir / "file/credentials";
    // The parent of the path is a plain file, so both the write and the later delete fail with the
    // same error.
    FileCredentials store(path, {});
    const std::string err = captured_stderr_of([&] { store.set("a@h:22", Secret("pw")); });
    EXPECT_EQ(err, "cant write " + path.string() + ": Not a directory\n");
    EXPECT_EQ(store.get("a@h:22")->view(), "pw");

    // Removing the last entry deletes the file instead of writing it, but a failure there is
    // reported in the same words. The entry is gone from memory all the same.
    const std::string removal = captured_stderr_of([&] { store.remove("a@h:22"); });
    EXPECT_EQ(removal, "cant write " + path.string() + ": Not a directory\n");
    EXPECT_TRUE(store.entries().empty());
}

TEST(FileCredentials, ALinkStaysALinkAndItsTargetIsWrittenAndRemoved) {
    TempDir dir;
    // Pointing into a folder that is not there yet.
    fs::create_symlink("store/credentials", dir / "credentials");
    // The link's target is relative to the directory of the link, so the store has to make the
    // folder there and not in the current directory.
    FileCredentials store(dir / "credentials", {});
    EXPECT_EQ(captured_stderr_of([&] { store.set("a@h:22", Secret("pw")); }), "");
    EXPECT_TRUE(fs::is_symlink(dir / "credentials"));
    EXPECT_EQ(read_text(dir / "store" / "credentials"), "\"a@h:22\" = \"" + stored("pw") + "\"\n");
    // Forgetting the last password removes the file that held it, not the
    // link to it.
    EXPECT_EQ(captured_stderr_of([&] { store.remove("a@h:22"); }), "");
    // The link now leads nowhere. is_symlink looks at the link itself, so it still finds it.
    EXPECT_TRUE(fs::is_symlink(dir / "credentials"));
    EXPECT_FALSE(fs::exists(dir / "store" / "credentials"));
}

TEST(FileCredentials, DeleteFailurePrints) {
    TempDir dir;
    fs::create_directory(dir / "credentials"); // cannot be unlinked as a file
    // The entry is given to the store directly, so that removing it empties the store and leads to
    // the delete. On Linux, unlink answers a directory with "Is a directory".
    FileCredentials store(dir / "credentials", {{"a@h:22", stored("pw")}});
    const std::string err = captured_stderr_of([&] { store.remove("a@h:22"); });
    EXPECT_EQ(err, "cant write " + (dir / "credentials").string() + ": Is a directory\n");
}

TEST(FileCredentials, DeletingAFileThatIsNotThereIsSilent) {
    TempDir dir;
    FileCredentials store(dir / "credentials", {{"a@h:22", stored("pw")}});
    // The entry was only in memory. A file that is already gone is what the delete was after, so
    // its absence is no failure.
    const std::string err = captured_stderr_of([&] { store.remove("a@h:22"); });
    EXPECT_EQ(err, "");
}

// ---- choosing the store at start ----

TEST(CredentialStoreChoice, FileOnlyWhenAskedForAndADataDirectoryExists) {
    TempDir dir;
    // The file is there for all rows, so a store that doesn't know a@h:22 has not read it, even
    // where the data directory was given.
    write_text(dir / "credentials", "\"a@h:22\" = \"" + stored("pw") + "\"\n");
    struct Row {
        bool keep_in_file;
        std::optional<fs::path> data_dir;
        bool file_store;
        const char* why;
    };
    const Row rows[] = {
        {true, dir.path(), true, "unsafe with a data directory: the file, loaded"},
        {true, std::nullopt, false, "no data directory: memory"},
        {false, dir.path(), false, "memory asked for"},
    };
    for (const auto& row : rows) {
        auto store = choose_credential_store(row.keep_in_file, row.data_dir);
        // Null for a store of another kind, which is how the test tells the two apart behind the
        // common interface.
        const auto* file = dynamic_cast<const FileCredentials*>(store.get());
        EXPECT_EQ(file != nullptr, row.file_store) << row.why;
        EXPECT_EQ(store->get("a@h:22").has_value(), row.file_store) << row.why;
        if (file) {
            EXPECT_EQ(file->path(), dir / "credentials");
        }
    }
}

} // namespace
} // namespace kelp
