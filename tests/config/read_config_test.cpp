/*
 * Pins down how TOML text becomes a Config: which documents are accepted, the exact wording of
 * each refusal, and the defaults for whatever is left out. Most refusals are rows of one table,
 * run through outcome, which reduces a result to its message or "ok". Separate tests cover the
 * position and key path of an error and the values that arrive in the Config, the latter through
 * read_ok. Two tests read the configuration files from the source tree. Messages are compared
 * whole, so a change of wording or of key order in the reader shows up here.
 */
#include "config/read_config.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kelp {
namespace {

constexpr std::string_view app_table = "[app]\nname = \"Nest\"\nid = \"org.example.Nest\"\n";

std::string with_app(std::string_view rest) { return std::string(app_table) + std::string(rest); }
// Top-level keys have to come before the first table header.
std::string before_app(std::string_view top) { return std::string(top) + std::string(app_table); }

// The reader's message, or "ok".
std::string outcome(const std::string& document) {
    // Drops the key path and position, which have tests of their own, so the rows need not change
    // when a document gains a line.
    auto config = read_config(document);
    return config ? "ok" : config.error().message;
}

Config read_ok(const std::string& document) {
    auto config = read_config(document);
    // The failure is recorded but does not end the test, since this helper returns a value. An
    // empty Config is handed back so that the caller can carry on without dereferencing a missing
    // result.
    EXPECT_TRUE(config.has_value()) << (config ? "" : config.error().describe());
    return config ? *config : Config{};
}

// The names stand in the order in which the reader lists them, not sorted. Adding a key to [ssh]
// means adding it here at the same place.
constexpr std::string_view ssh_keys =
    "one of `server`, `port`, `command`, `shell_toggle`, `host_keys`, `accept_new_host_keys`, "
    "`changed_key_accept`, `changed_key_accept_after_secs`, `retry_button`, `logout_button`, "
    "`logout_keeps_setup`, `connect_timeout_secs`, `keepalive_secs`, `keepalive_max`, `resume_every_secs`, "
    "`reinit_after_secs`, `on_exit`, `credentials`, `unsafe_warning`";

// This order is also the order of the positional form: a text array fills server, username and
// password first, as PositionalRecordsFillKeysInOrder shows.
constexpr std::string_view text_keys =
    "one of `server`, `username`, `password`, `kiosk_pin`, `connect`, `connecting`, `missing_server`, "
    "`missing_username`, `bad_pin`, `unreachable`, `auth_failed`, `failed`, `host_key_title`, `host_key_body`, "
    "`trust`, `cancel`, `host_key_declined`, `key_changed_title`, `key_changed_body`, `key_mismatch_body`, "
    "`accept_key`, `accept_key_in`, `pin_to_accept`, `interrupted_title`, `interrupted_body`, `lost_title`, "
    "`lost_body`, `retry_now`, `start_failed`, `program_missing`, `retry`, `exit`, `menu_restart`, "
    "`menu_reinitialize`, `menu_logout`, `menu_exit`, `logout_title`, `logout_body`, `logout_keeps_setup_body`, "
    "`logout_confirm`, `pin_title`, `pin_wrong`, `ok`, `kiosk_menu`, `kiosk_keyboard`, `unsafe_credentials`, "
    "`remember_server`, `remember_username`";

// Used when a table or key at the top level is unknown, such as [foo].
constexpr std::string_view top_keys =
    "one of `app`, `terminal`, `local`, `ssh`, `login`, `menu`, `kiosk`, `text`, `packaging`";

struct Row {
    // Says what the row demonstrates; it names the case in the test output and does not influence
    // the check.
    const char* proves;
    std::string document;
    // The full expected message, or "ok" when the document has to be accepted.
    std::string message;
};

// Without this GoogleTest would dump the bytes of the row, which says nothing about the case that
// failed.
void PrintTo(const Row& row, std::ostream* out) { *out << row.proves; }

class ReadingRules : public testing::TestWithParam<Row> {};

TEST_P(ReadingRules, GivesItsMessage) {
    const Row& row = GetParam();
    EXPECT_EQ(outcome(row.document), row.message) << row.proves;
}

// A document with several faults gives just one message, chosen by byte-wise key order and not by
// position. With accept_new_host_keys = 1 and Zed = 1 in [ssh], Zed is reported although it comes
// second, because 'Z' (0x5A) sorts before 'a' (0x61). In the same way kiosk is read before ssh.
// Rows that test ordering need two faults, and the other rows should hold one, or a different
// fault may win. Backslashes are doubled where the TOML text itself has to contain an escape.
INSTANTIATE_TEST_SUITE_P(
    Documents, ReadingRules,
    testing::Values(
        Row{"an empty document lacks app", "", "missing field `app`"},
        Row{"name and id are all [app] needs", with_app(""), "ok"},
        Row{"an unknown table lists the nine tables", with_app("[foo]\n"),
            "unknown field `foo`, expected " + std::string(top_keys)},
        Row{"key names are case-sensitive; [ssh] lists its 19 keys", with_app("[ssh]\nPort = 22\n"),
            "unknown field `Port`, expected " + std::string(ssh_keys)},
        Row{"[text] lists its 48 keys", with_app("[text]\nConnect = \"x\"\n"),
            "unknown field `Connect`, expected " + std::string(text_keys)},
        Row{"[kiosk] lists its five keys", with_app("[kiosk]\nkeys = 1\n"),
            "unknown field `keys`, expected one of `enabled`, `fullscreen`, `keyboard_mode`, `keyboard`, "
            "`keyboard_shift`"},
        Row{"two names are joined by or", with_app("[ssh.shell_toggle]\nlabel = \"x\"\nchecked = true\n"),
            "unknown field `checked`, expected `label` or `default`"},
        Row{"a single name stands alone", with_app("[menu]\nopen = 1\n"),
            "unknown field `open`, expected `open_on`"},
        Row{"shell_toggle needs its label", with_app("[ssh.shell_toggle]\ndefault = true\n"),
            "missing field `label`"},
        Row{"[app] needs its name", "[app]\nid = \"x\"\n", "missing field `name`"},
        Row{"[app] needs its id", "[app]\nname = \"x\"\n", "missing field `id`"},
        Row{"the first missing key in declaration order is named", "[app]\n", "missing field `name`"},
        Row{"[local] needs its program", with_app("[local]\nargs = []\n"), "missing field `program`"},
        Row{"present keys are read before missing ones are named", "[app]\nzzz = 1\n",
            "unknown field `zzz`, expected one of `name`, `id`, `binary`, `version`, `description`, `icon`"},

        // Integer ranges.
        Row{"u16 ends at 65535", with_app("[ssh]\nport = 65536\n"), "invalid value: integer `65536`, expected u16"},
        Row{"u16 starts at 0", with_app("[ssh]\nport = -1\n"), "invalid value: integer `-1`, expected u16"},
        Row{"the ends of u16 read", with_app("[ssh]\nport = 65535\n[terminal]\ncols = 0\n"), "ok"},
        Row{"seconds are u64", with_app("[ssh]\nkeepalive_secs = -1\n"), "invalid value: integer `-1`, expected u64"},
        Row{"keepalive_max is a usize", with_app("[ssh]\nkeepalive_max = -1\n"),
            "invalid value: integer `-1`, expected usize"},
        Row{"the largest TOML integer is a valid u64", with_app("[ssh]\nreinit_after_secs = 9223372036854775807\n"),
            "ok"},

        // Types.
        Row{"a port as a string", with_app("[ssh]\nport = \"22\"\n"), "invalid type: string \"22\", expected u16"},
        Row{"a float for an integer", with_app("[terminal]\ncols = 1.5\n"),
            "invalid type: floating point `1.5`, expected u16"},
        Row{"a whole float keeps its .0", with_app("[terminal]\ncols = 2.0\n"),
            "invalid type: floating point `2.0`, expected u16"},
        Row{"large floats have no exponent", with_app("[terminal]\ncols = 1e20\n"),
            "invalid type: floating point `100000000000000000000.0`, expected u16"},
        Row{"infinity", with_app("[terminal]\nrows = -inf\n"), "invalid type: floating point `-inf`, expected u16"},
        Row{"not a number", with_app("[terminal]\nrows = nan\n"), "invalid type: floating point `NaN`, expected u16"},
        Row{"a string for a boolean", with_app("[ssh]\nretry_button = \"yes\"\n"),
            "invalid type: string \"yes\", expected a boolean"},
        Row{"an integer for a string", with_app("[terminal]\nterm = 1\n"),
            "invalid type: integer `1`, expected a string"},
        Row{"a boolean for a float", with_app("[terminal]\nfont_size = true\n"),
            "invalid type: boolean `true`, expected f32"},
        Row{"a string for a float", with_app("[terminal]\nfont_size = \"big\"\n"),
            "invalid type: string \"big\", expected f32"},
        Row{"an array for a string", with_app("[login]\ntitle = []\n"), "invalid type: sequence, expected a string"},
        Row{"a table for a string", with_app("[login]\ntitle = {}\n"), "invalid type: map, expected a string"},
        Row{"special characters are escaped in quotes", with_app("[ssh]\nport = \"a\\tb\\\"c\\\\d\\n\\u0007\"\n"),
            "invalid type: string \"a\\tb\\\"c\\\\d\\n\\u{7}\", expected u16"},
        Row{"a list must be an array", with_app("[kiosk]\nkeyboard = \"q w e\"\n"),
            "invalid type: string \"q w e\", expected a sequence"},
        Row{"list elements must be strings", with_app("[local]\nprogram = \"sh\"\nargs = [\"-c\", 1]\n"),
            "invalid type: integer `1`, expected a string"},
        Row{"a record of the wrong kind", before_app("ssh = 5\n"), "invalid type: integer `5`, expected struct Ssh"},
        Row{"[text] of the wrong kind", before_app("text = \"x\"\n"),
            "invalid type: string \"x\", expected struct Text"},

        // Date-times.
        Row{"a date-time for a string", with_app("[terminal]\nterm = 1979-05-27T07:32:00Z\n"),
            "invalid type: map, expected a string"},
        Row{"a local date for an optional string", with_app("[login]\nlogo_color = 1979-05-27\n"),
            "invalid type: map, expected a string"},
        Row{"a time without seconds for an integer", with_app("[ssh]\nport = 07:32\n"),
            "invalid type: map, expected u16"},
        Row{"a date-time for a list", with_app("[kiosk]\nkeyboard = 1979-05-27\n"),
            "invalid type: map, expected a sequence"},
        Row{"a date-time for a record", with_app("[ssh]\nshell_toggle = 1979-05-27T07:32:00\n"),
            "unknown field `$__toml_private_datetime`, expected `label` or `default`"},
        Row{"a date-time for an enumeration", with_app("[ssh]\non_exit = 1979-05-27\n"), "wanted string or table"},

        // Enumerations.
        Row{"variant strings are case-sensitive", with_app("[ssh]\non_exit = \"Close\"\n"),
            "unknown variant `Close`, expected one of `close`, `reinitialize`, `login`"},
        Row{"two variants are joined by or", with_app("[ssh]\ncredentials = \"disk\"\n"),
            "unknown variant `disk`, expected `memory` or `unsafe`"},
        Row{"[local] on_exit has no reinitialize",
            with_app("[local]\nprogram = \"sh\"\non_exit = \"reinitialize\"\n"),
            "unknown variant `reinitialize`, expected `close` or `restart`"},
        Row{"[ssh] on_exit has no restart", with_app("[ssh]\non_exit = \"restart\"\n"),
            "unknown variant `restart`, expected one of `close`, `reinitialize`, `login`"},
        Row{"open_on", with_app("[menu]\nopen_on = \"middle\"\n"),
            "unknown variant `middle`, expected `right_click` or `shift_right_click`"},
        Row{"an empty table", with_app("[ssh]\non_exit = {}\n"), "wanted exactly 1 element, found 0 elements"},
        Row{"a table of two", with_app("[ssh]\non_exit = { close = {}, login = {} }\n"),
            "wanted exactly 1 element, more than 1 element"},
        Row{"the entry's key is a variant", with_app("[ssh]\non_exit = { Login = {} }\n"),
            "unknown variant `Login`, expected one of `close`, `reinitialize`, `login`"},
        Row{"an integer entry", with_app("[ssh]\non_exit = { close = 1 }\n"), "expected table, found integer"},
        Row{"a string entry", with_app("[ssh]\non_exit = { close = \"x\" }\n"), "expected table, found string"},
        Row{"a float entry", with_app("[ssh]\non_exit = { close = 1.0 }\n"), "expected table, found float"},
        Row{"a boolean entry", with_app("[ssh]\non_exit = { close = false }\n"), "expected table, found boolean"},
        Row{"a date-time entry", with_app("[ssh]\non_exit = { close = 1979-05-27 }\n"),
            "expected table, found datetime"},
        Row{"a table entry with entries", with_app("[ssh]\non_exit = { close = { a = 1 } }\n"),
            "expected empty table"},
        Row{"an array entry with elements", with_app("[ssh]\non_exit = { close = [1] }\n"), "expected empty array"},
        Row{"an empty array entry reads", with_app("[ssh]\non_exit = { close = [] }\n"), "ok"},
        Row{"an integer", with_app("[ssh]\non_exit = 1\n"), "wanted string or table"},
        Row{"an array", with_app("[kiosk]\nkeyboard_mode = [\"shrink\"]\n"), "wanted string or table"},

        // Positional form.
        Row{"shell_toggle with its label only", with_app("[ssh]\nshell_toggle = [\"Shell\"]\n"), "ok"},
        Row{"an empty shell_toggle lacks its label", with_app("[ssh]\nshell_toggle = []\n"),
            "invalid length 0, expected struct ShellToggle with 2 elements"},
        Row{"elements past the last key are ignored", with_app("[ssh]\nshell_toggle = [\"S\", false, 3, {}]\n"),
            "ok"},
        Row{"elements are typed like keys", with_app("[ssh]\nshell_toggle = [\"S\", \"no\"]\n"),
            "invalid type: string \"no\", expected a boolean"},
        Row{"[app] with one element", "app = [\"Nest\"]\n", "invalid length 1, expected struct App with 6 elements"},
        Row{"[app] with name and id", "app = [\"Nest\", \"org.example.Nest\"]\n", "ok"},
        Row{"[local] needs its program", before_app("local = []\n"),
            "invalid length 0, expected struct Local with 4 elements"},
        Row{"records without required keys never report a length", before_app("terminal = []\nkiosk = []\n"), "ok"},

        // Order of faults: byte-wise by key name, not by position.
        Row{"keepalive_secs sorts before port", with_app("[ssh]\nport = \"x\"\nkeepalive_secs = \"y\"\n"),
            "invalid type: string \"y\", expected u64"},
        Row{"capitals sort before lower case", with_app("[ssh]\naccept_new_host_keys = 1\nZed = 1\n"),
            "unknown field `Zed`, expected " + std::string(ssh_keys)},
        Row{"tables sort too: kiosk before ssh", with_app("[ssh]\nport = -1\n[kiosk]\nenabled = 1\n"),
            "invalid type: integer `1`, expected a boolean"},

        // The TOML reader's own refusals.
        Row{"a key written twice", with_app("[ssh]\nport = 1\nport = 2\n"), "duplicate key `port`"},
        Row{"a quoted key written twice", with_app("[login]\n\"title\" = \"x\"\n\"title\" = \"x\"\n"),
            "duplicate key `title`"},
        Row{"a literal key written twice", "[app]\n'id' = \"a\"\n'id' = \"b\"\n", "duplicate key `id`"},
        Row{"a quoted and a bare spelling", "[app]\nid = \"a\"\n\"id\" = \"b\"\n", "duplicate key `id`"},
        Row{"escapes in a quoted key", "[app]\nname = \"a\"\n\"na\\u006De\" = \"b\"\n", "duplicate key `name`"},
        Row{"a dotted key", "app.name = \"a\"\n app . \"name\"  =  \"b\"\n", "duplicate key `app.name`"},
        Row{"quotes and blanks inside a key", "[app]\n\"a \\\" 'b\" = 1\n\"a \\\" 'b\" = 2\n",
            "duplicate key `a \" 'b`"},
        Row{"characters beyond ASCII before the value", "[app]\n\"né\" = 1\n\"n\\u00E9\" = 2\n", "duplicate key `né`"},
        Row{"a quoted table header given twice", "[app]\nname = \"a\"\nid = \"b\"\n[\"x].y\" . 'z']\n[\"x].y\".'z']\n",
            "Error while parsing table header: cannot redefine existing table 'x].y.z'"},
        Row{"a table over a key", "t = 1\n[app]\nname = \"a\"\nid = \"b\"\n[ \"t\" ]\n",
            "Error while parsing table header: cannot redefine existing integer 't' as table"},
        Row{"inside an inline table", "app = { \"name\" = \"a\", \"name\" = \"b\" }\n", "duplicate key `name`"}));

TEST(ReadConfig, TheTomlReaderReportsSyntaxErrorsWithTheirPosition) {
    auto config = read_config(with_app("[ssh\n"));
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().line, 4u);
    // The text failed before any value could be tied to a key, so only the position is known.
    EXPECT_TRUE(config.error().key_path.empty());
}

TEST(ReadConfig, AFailureCarriesKeyPathAndPosition) {
    // 70000 parses as a TOML integer but exceeds 65535, the largest u16. Unlike the syntax error
    // above, this fault belongs to a known key.
    auto config = read_config(with_app("[ssh]\nport = 70000\n"));
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error().key_path, "ssh.port");
    EXPECT_EQ(config.error().line, 5u);
    // Columns count from 1 and point at the value, not the key: "port = " takes seven characters,
    // so 70000 starts at column 8.
    EXPECT_EQ(config.error().column, 8u);
    // The described form is the plain message followed by key, line and column in parentheses.
    EXPECT_EQ(config.error().describe(),
              "invalid value: integer `70000`, expected u16 (key `ssh.port`, line 5, column 8)");
}

TEST(ReadConfig, AbsentTablesTakeEveryDefault) {
    // Only name and id are given, so everything checked below comes from defaults.
    const Config config = read_ok(with_app(""));
    EXPECT_EQ(config.app.binary, "kelpdrift");
    EXPECT_EQ(config.app.description, "");
    // The version stays absent while the description above becomes an empty string. The difference
    // matters to --version, which prints an empty version differently from an absent one.
    EXPECT_FALSE(config.app.version);
    EXPECT_FALSE(config.app.icon);
    // [local] and [ssh] are optional as whole tables: leaving them out gives no value. The other
    // tables are always present in the Config and carry defaults.
    EXPECT_FALSE(config.local);
    EXPECT_FALSE(config.ssh);
    EXPECT_EQ(config.terminal.font_size, 14.0f);
    // Absent, not 120: the fallback column count is applied when the window size is computed,
    // which lets that code tell a configured size from none.
    EXPECT_FALSE(config.terminal.cols);
    EXPECT_FALSE(config.terminal.rows);
    EXPECT_EQ(config.terminal.foreground, "#cccccc");
    EXPECT_EQ(config.terminal.background, "#181818");
    EXPECT_EQ(config.terminal.term, "xterm-256color");
    EXPECT_EQ(config.login.logo, "");
    EXPECT_EQ(config.login.title, "");
    EXPECT_FALSE(config.login.logo_file);
    EXPECT_FALSE(config.login.logo_color);
    EXPECT_TRUE(config.login.remember_server_checkbox);
    EXPECT_TRUE(config.login.remember_username_checkbox);
    EXPECT_EQ(config.menu.open_on, OpenOn::RightClick);
    EXPECT_FALSE(config.kiosk.enabled);
    EXPECT_TRUE(config.kiosk.fullscreen);
    EXPECT_EQ(config.kiosk.keyboard_mode, KeyboardMode::Shrink);
    // The defaults for the two keyboard layers come from functions, so the test compares against
    // those and does not repeat the layouts.
    EXPECT_EQ(config.kiosk.keyboard, default_keyboard());
    EXPECT_EQ(config.kiosk.keyboard_shift, default_keyboard_shift());
    EXPECT_FALSE(config.packaging.maintainer);
    EXPECT_FALSE(config.packaging.license);
    EXPECT_FALSE(config.packaging.homepage);
    EXPECT_FALSE(config.packaging.long_description);
    EXPECT_FALSE(config.packaging.android_package);
}

TEST(ReadConfig, AnEmptySshTableTakesItsDefaults) {
    // The bare header is enough to make the table present; compare the previous test, where
    // leaving it out gives no value at all.
    const Config config = read_ok(with_app("[ssh]\n"));
    // An assertion and not an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(config.ssh);
    const Ssh& ssh = *config.ssh;
    // With no server given the field is absent, which differs from the empty string checked in the
    // next test.
    EXPECT_FALSE(ssh.server);
    EXPECT_EQ(ssh.port, 22);
    EXPECT_FALSE(ssh.command);
    EXPECT_FALSE(ssh.shell_toggle);
    EXPECT_TRUE(ssh.host_keys.empty());
    EXPECT_FALSE(ssh.accept_new_host_keys);
    // Accepting a changed key is on by default with a delay of 0 seconds, while accepting new host
    // keys is off.
    EXPECT_TRUE(ssh.changed_key_accept);
    EXPECT_EQ(ssh.changed_key_accept_after_secs, 0u);
    EXPECT_TRUE(ssh.retry_button);
    EXPECT_TRUE(ssh.logout_button);
    EXPECT_FALSE(ssh.logout_keeps_setup);
    EXPECT_EQ(ssh.connect_timeout_secs, 10u);
    EXPECT_EQ(ssh.keepalive_secs, 5u);
    EXPECT_EQ(ssh.keepalive_max, 3u);
    EXPECT_EQ(ssh.resume_every_secs, 3u);
    EXPECT_EQ(ssh.reinit_after_secs, 5u);
    // The three enumerations with a default in this test and the previous ones are compared as
    // enumerators, so a change of their spelling in TOML does not affect these lines.
    EXPECT_EQ(ssh.on_exit, SshOnExit::Close);
    EXPECT_EQ(ssh.credentials, CredentialsMode::Memory);
    EXPECT_TRUE(ssh.unsafe_warning);
}

TEST(ReadConfig, ValuesOfEveryKindReachTheirKeys) {
    // Mixes the notations on purpose: dotted keys for app, a one-entry inline table for on_exit,
    // an entry with an empty array for credentials, and plain strings for the other enumerations.
    // The dotted keys have to come first, because after a header they would belong to that table.
    const Config config = read_ok(
        "app.name = \"Nest\"\n"
        "app.id = \"org.example.Nest\"\n"
        "[ssh]\n"
        "server = \"\"\n"
        "on_exit = { login = {} }\n"
        "credentials = { unsafe = [] }\n"
        "keepalive_max = 9\n"
        "host_keys = [\"SHA256:abc\"]\n"
        "[ssh.shell_toggle]\n"
        "label = \"Shell\"\n"
        "[terminal]\n"
        "font_size = 14\n"
        "cols = 100\n"
        "[local]\n"
        "program = \"sh\"\n"
        "[kiosk]\n"
        "keyboard = []\n"
        "keyboard_mode = \"overlay\"\n"
        "[menu]\n"
        "open_on = \"shift_right_click\"\n"
        "[text]\n"
        "connect = \"Log in\"\n");
    ASSERT_TRUE(config.ssh);
    EXPECT_EQ(config.ssh->server, "") << "an empty server is set, not absent";
    // { login = {} } means the same as the string "login": the entry's key names the variant and
    // its empty table adds nothing.
    EXPECT_EQ(config.ssh->on_exit, SshOnExit::Login);
    EXPECT_EQ(config.ssh->credentials, CredentialsMode::Unsafe);
    EXPECT_EQ(config.ssh->keepalive_max, 9u);
    EXPECT_EQ(config.ssh->host_keys, std::vector<std::string>{"SHA256:abc"});
    ASSERT_TRUE(config.ssh->shell_toggle);
    EXPECT_EQ(config.ssh->shell_toggle->label, "Shell");
    // The toggle was given a label only, so this is the default of its other key.
    EXPECT_TRUE(config.ssh->shell_toggle->default_);
    // font_size was written as the integer 14; a float key accepts that, whereas an integer key
    // refuses a float, as the rows above show.
    EXPECT_EQ(config.terminal.font_size, 14.0f);
    EXPECT_EQ(config.terminal.cols, 100);
    EXPECT_FALSE(config.terminal.rows);
    ASSERT_TRUE(config.local);
    EXPECT_EQ(config.local->program, "sh");
    EXPECT_TRUE(config.local->args.empty());
    EXPECT_EQ(config.local->on_exit, LocalOnExit::Close);
    // An empty list is a value of its own and replaces the built-in layout. The shift layer was
    // not mentioned and keeps its default, so the two are independent.
    EXPECT_TRUE(config.kiosk.keyboard.empty());
    EXPECT_EQ(config.kiosk.keyboard_shift, default_keyboard_shift());
    EXPECT_EQ(config.kiosk.keyboard_mode, KeyboardMode::Overlay);
    EXPECT_EQ(config.menu.open_on, OpenOn::ShiftRightClick);
    EXPECT_EQ(config.text.connect, "Log in");
    // Setting one text leaves its neighbours at their defaults; a freshly made Text supplies the
    // expected value.
    EXPECT_EQ(config.text.server, Text{}.server);
}

TEST(ReadConfig, AShellToggleAloneMakesSshPresent) {
    // TOML creates the parent table of a nested header implicitly, so no [ssh] line is needed. The
    // rest of [ssh] then takes its defaults, such as port 22.
    const Config config = read_ok(with_app("[ssh.shell_toggle]\nlabel = \"S\"\n"));
    ASSERT_TRUE(config.ssh);
    EXPECT_EQ(config.ssh->port, 22);
    ASSERT_TRUE(config.ssh->shell_toggle);
}

TEST(ReadConfig, PositionalRecordsFillKeysInOrder) {
    // text is a top-level key here, so it has to stand before the [app] header; the [ssh] part is
    // appended behind it.
    const Config config = read_ok(before_app("text = [\"Host\", \"User\", \"Secret\"]\n") +
                                  "[ssh]\nshell_toggle = [\"S\", false, 7]\n");
    EXPECT_EQ(config.text.server, "Host");
    EXPECT_EQ(config.text.username, "User");
    EXPECT_EQ(config.text.password, "Secret");
    // The array has three elements and this is the fourth key, so it falls back to its default.
    EXPECT_EQ(config.text.kiosk_pin, Text{}.kiosk_pin);
    ASSERT_TRUE(config.ssh && config.ssh->shell_toggle);
    // The second element, false, overrides the default of true. The third, 7, lies past the last
    // key and is ignored.
    EXPECT_FALSE(config.ssh->shell_toggle->default_);
}

TEST(ReadConfig, TomlOnePointOneFeaturesRead) {
    // The doubled backslashes leave \e and \x41 for the TOML reader to decode; both escapes came
    // with TOML 1.1.
    const Config config = read_ok(with_app("[login]\n"
                                           "title = \"\\e[1m\\x41\"\n"
                                           "[packaging]\n"
                                           "license = \"MIT\"\n"
                                           "[terminal]\n"
                                           "foreground = \"#00ff00\"\n"));
    // \e becomes the escape character 0x1B and \x41 becomes 'A'; the text between them stays as it
    // is.
    EXPECT_EQ(config.login.title, "\x1b[1mA");
    // Line breaks and a trailing comma inside an inline table are the other 1.1 features tried
    // here.
    const Config multi_line = read_ok("app = {\n  name = \"Nest\",\n  id = \"i\",\n}\n");
    EXPECT_EQ(multi_line.app.name, "Nest");
}

TEST(ReadConfig, TheShippedConfigurationsRead) {
    // Both files have to be accepted as they are, so a renamed or removed key in the reader fails
    // here until they follow.
    for (const char* name : {"vorpalnest.toml", "local-shell.toml"}) {
        std::FILE* file = std::fopen((std::string(KELPDRIFT_SOURCE_DIR) + "/config/" + name).c_str(), "rb");
        // Stops the test before a null stream could reach fread.
        ASSERT_NE(file, nullptr) << name;
        std::string text;
        char buffer[4096];
        // Appends by count, since the buffer has no terminating NUL and the last block is usually
        // shorter. A file of 5000 bytes arrives as 4096 and then 904; the next read returns 0 and
        // ends the loop.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
        std::fclose(file);
        // outcome gives the message itself on failure, so the log shows what was refused and in
        // which file.
        EXPECT_EQ(outcome(text), "ok") << name;
    }
}

TEST(ReadConfig, TheDefaultConfigurationIsVorpalnest) {
    std::FILE* file = std::fopen((std::string(KELPDRIFT_SOURCE_DIR) + "/config/vorpalnest.toml").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    std::fclose(file);
    // Should the file be refused, read_ok reports it and returns an empty Config; the expectations
    // below then fail as well.
    const Config config = read_ok(text);
    EXPECT_EQ(config.app.name, "Vorpalnest");
    EXPECT_EQ(config.app.binary, "vorpalnest-app");
    EXPECT_FALSE(config.app.icon);
    // This configuration runs over ssh only, so the optional local table must be absent.
    EXPECT_FALSE(config.local);
    ASSERT_TRUE(config.ssh);
    // No server is preset, while the command to run on it is.
    EXPECT_FALSE(config.ssh->server);
    EXPECT_EQ(config.ssh->command, "vorpalnest");
    EXPECT_TRUE(config.ssh->logout_keeps_setup);
    // Both values differ from the defaults of memory and true, so they show that the file sets
    // them itself.
    EXPECT_EQ(config.ssh->credentials, CredentialsMode::Unsafe);
    EXPECT_FALSE(config.ssh->unsafe_warning);
    ASSERT_TRUE(config.ssh->shell_toggle);
    EXPECT_EQ(config.ssh->shell_toggle->label, "Vorpalnest Shell");
    // The same as the default for a toggle without the key, so this holds whether or not the file
    // spells it out.
    EXPECT_TRUE(config.ssh->shell_toggle->default_);
}

} // namespace
} // namespace kelp
