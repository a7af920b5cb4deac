/*
 * Tests how a login travels: connect checks the form and starts a session with SshParams built
 * from it, a Started event then saves the login, and connect_saved uses what was saved without the
 * form. SshHarness keeps the sessions in started, and send feeds events back as a session would.
 * The files live in a TempConfigHome, so two harnesses on the same home behave like two runs of
 * the program. One test also reads the text back from ImGui's draw data, through login_strings, to
 * compare what the form shows.
 */
#include "ui/login/ssh_harness.hpp"

#include "ui/login/setup.hpp"

#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kelp {
namespace {

using testing::slurp;
using testing::ssh_config;
using testing::SshHarness;
using testing::TempConfigHome;

TEST(Connect, ValidationMessages) {
    // The checks run in the order server, username, PIN, and the first failure is the message:
    // with server and username both empty it is the server's. No message means that connect goes
    // through. "123" is refused for being shorter than 4 digits, but only in kiosk mode and
    // without a saved setup, since a PIN is taken only at the first login.
    const struct {
        const char* server;
        const char* username;
        const char* pin;
        bool kiosk;
        bool saved;
        std::optional<std::string> message;
        const char* why;
    } cases[] = {
        {"", "", "", false, false, "Enter a server", "the first failing check wins"},
        {"   ", "me", "", false, false, "Enter a server", "a server of spaces trims to empty"},
        {"host", " ", "", false, false, "Enter a username", "username trimmed"},
        {"host", "me", "123", true, false, "The PIN has to be 4 to 16 digits", "kiosk PIN checked"},
        {"host", "me", "12a4", true, false, "The PIN has to be 4 to 16 digits", "a letter in the PIN"},
        {"host", "me", "123", false, false, std::nullopt, "no PIN outside kiosk mode"},
        {"host", "me", "123", true, true, std::nullopt, "with a saved setup the PIN is not checked"},
        {"host", "me", "", true, false, std::nullopt, "an empty PIN sets none"},
        {"[::1", "me", "", false, false, "missing ] in server", "the server parser's own message"},
    };
    for (const auto& c : cases) {
        TempConfigHome home;
        SshHarness h(home, ssh_config(), c.kiosk);
        if (c.saved) h.app->setup = kelp::Setup{};
        h.app->login.server = c.server;
        h.app->login.username = c.username;
        h.app->login.kiosk_pin = c.pin;
        h.app->login.password = "pw";
        h.app->connect();
        EXPECT_EQ(h.app->login.message, c.message) << c.why;
        EXPECT_EQ(h.started.size(), c.message ? 0u : 1u) << c.why;
        EXPECT_EQ(h.app->screen.is<Screen::Connecting>(), !h.started.empty()) << c.why;
        EXPECT_EQ(h.app->login.password.view(), "pw") << "the typed password stays: " << c.why;
    }
}

TEST(Connect, ParamsFromTheForm) {
    TempConfigHome home;
    Config config = ssh_config();
    config.ssh->port = 2200;
    config.ssh->command = "run";
    config.ssh->shell_toggle = ShellToggle{.label = "Shell", .default_ = false};
    config.ssh->host_keys = {"SHA256:x"};
    config.ssh->connect_timeout_secs = 7;
    config.terminal.term = "xterm";
    SshHarness h(home, config);
    EXPECT_EQ(h.app->login.focus, login_field::SERVER);
    EXPECT_FALSE(h.app->login.login_shell) << "from the shell toggle's default";
    h.app->login.server = "  example.org ";
    h.app->login.username = " me ";
    h.app->login.password = "secret";
    h.app->connect();
    ASSERT_EQ(h.started.size(), 1u);
    const SshParams& p = h.started[0].params;
    EXPECT_EQ(p.host, "example.org");
    EXPECT_EQ(p.port, 2200);
    EXPECT_EQ(p.username, "me");
    EXPECT_EQ(p.password.view(), "secret");
    EXPECT_EQ(p.command, "run");
    EXPECT_EQ(p.term, "xterm");
    EXPECT_EQ(p.host_keys, config.ssh->host_keys);
    EXPECT_EQ(p.known_hosts, h.data_dir / "known_hosts");
    EXPECT_EQ(p.connect_timeout, std::chrono::seconds(7));
    EXPECT_EQ(p.cols, 120);
    EXPECT_EQ(p.rows, 35);

    // Keeps the server and the username but drops the password, so the second connect passes the
    // checks without retyping.
    h.app->back_to_login(std::nullopt);
    h.app->login.login_shell = true;
    h.app->connect();
    ASSERT_EQ(h.started.size(), 2u);
    // A login shell takes the place of the configured command: "run" is left out rather than sent
    // along.
    EXPECT_FALSE(h.started[1].params.command.has_value()) << "login shell asked for";
    EXPECT_TRUE(h.app->login.password.empty()) << "back_to_login empties the password";
}

// One run of text as the last frame drew it: the glyphs of one line that
// follow each other at their advance, blanks between them counted back from
// the gap they leave, and where the run starts.
struct DrawnString {
    std::string text;
    float x = 0;
    float y = 0;
};

// Every string that the login area drew in the last frame, top to bottom and
// left to right. A glyph is known by its corner in the font atlas; any other
// shape drawn between two glyphs (a field's frame, a checkbox) ends a string,
// so a label and the value in the field under it are two strings.
std::vector<DrawnString> login_strings() {
    struct Known {
        const ImFont* font;
        const ImFontGlyph* glyph;
    };
    std::map<std::pair<float, float>, Known> glyphs;
    for (const ImFont* font : ImGui::GetIO().Fonts->Fonts) {
        for (const ImFontGlyph& glyph : font->Glyphs) {
            // Blank glyphs draw nothing, so they have no corner to be known by; the gap they leave
            // is read further down.
            if (glyph.Visible && glyph.U0 != glyph.U1) {
                glyphs.emplace(std::pair(glyph.U0, glyph.V0), Known{font, &glyph});
            }
        }
    }
    std::vector<DrawnString> strings;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int list = 0; list < data->CmdListsCount; ++list) {
        const ImDrawList* draw = data->CmdLists[list];
        // ImGui names a child window after its parent, a slash and its own name, so this finds the
        // login area as a child and passes over the lists of other windows.
        if (std::string_view(draw->_OwnerName).find("/kelp_login_") == std::string_view::npos) continue;
        const ImVector<ImDrawVert>& v = draw->VtxBuffer;
        bool open = false; // the last shape was a glyph of the string at the back
        float pen_x = 0;   // where that glyph's successor would start
        // No step in the header: a glyph takes four vertices, while any other shape is passed one
        // vertex at a time, because its vertex count is not known.
        for (int i = 0; i < v.Size;) {
            const auto found = glyphs.find({v[i].uv.x, v[i].uv.y});
            // A glyph is a quad whose corners run clockwise from its top left.
            const bool quad = found != glyphs.end() && i + 2 < v.Size && v[i + 1].uv.x == found->second.glyph->U1 &&
                              v[i + 2].uv.y == found->second.glyph->V1;
            if (!quad) {
                open = false;
                ++i;
                continue;
            }
            const auto [font, glyph] = found->second;
            // Taking off the glyph's own offsets gives the pen position and the top of the line.
            // Letters of unequal height such as h and o then share one y, which the exact
            // comparison below needs. The offsets are used unscaled, which fits text drawn at the
            // font's own size.
            const float x = v[i].pos.x - glyph->X0;
            const float y = v[i].pos.y - glyph->Y0;
            const float blank = font->FindGlyph(' ')->AdvanceX;
            const float blanks = (x - pen_x) / blank;
            // open is tested first, as strings may still be empty. A gap of two blanks' width
            // gives blanks = 2 and adds two spaces; letters that follow directly give 0 and add
            // none. A gap of 2.4 blanks, a step backwards or another line starts a new string. The
            // 0.01 allows for rounding in the sums of advances.
            if (open && strings.back().y == y && blanks > -0.01f && std::fabs(blanks - std::round(blanks)) < 0.01f) {
                strings.back().text.append(static_cast<std::size_t>(std::round(blanks)), ' ');
            } else {
                strings.push_back({"", x, y});
            }
            strings.back().text += glyph->Codepoint < 0x80 ? static_cast<char>(glyph->Codepoint) : '?';
            open = true;
            pen_x = x + glyph->AdvanceX;
            i += 4;
        }
    }
    // Drawing order need not be reading order. values_inside_their_fields depends on the latter,
    // as it takes the string after a label for its value.
    std::ranges::stable_sort(strings, [](const DrawnString& a, const DrawnString& b) {
        return std::pair(a.y, a.x) < std::pair(b.y, b.x);
    });
    return strings;
}

std::vector<std::string> texts(const std::vector<DrawnString>& strings) {
    std::vector<std::string> out;
    for (const DrawnString& s : strings) out.push_back(s.text);
    return out;
}

// Each field's value starts inside the 280 wide field under its label.
void values_inside_their_fields(const std::vector<DrawnString>& strings) {
    // The fields must be filled in: after an empty one, the next string would be another label and
    // not a value. ASSERT_TRUE leaves only this helper, so the calling test goes on after a
    // failure here.
    for (const char* label : {"Server", "Username", "Password", "Kiosk PIN (optional)"}) {
        const auto at = std::ranges::find(strings, std::string_view(label), &DrawnString::text);
        ASSERT_TRUE(at != strings.end() && at + 1 != strings.end()) << label;
        const DrawnString& value = *(at + 1);
        EXPECT_GT(value.x, at->x) << label;
        EXPECT_LT(value.x, at->x + 280) << label;
    }
}

TEST(Connect, FormDrawsOnBothScreensAndEditsNothingWhileConnecting) {
    TempConfigHome home;
    Config config = ssh_config();
    // The first logo line begins with a space that the expected text lacks, since blanks are
    // counted only between two glyphs.
    config.login.logo = "\n /\\\n/__\\\n";
    config.login.title = "Title";
    config.ssh->shell_toggle = ShellToggle{.label = "Shell", .default_ = true};
    SshHarness h(home, config, true);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize.y = 1600; // the whole form in view above the kiosk keyboard
    // ImGui looks keys up in KeysDown through KeyMap; mapping each key to itself lets the test set
    // KeysDown by ImGuiKey names.
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = key;
    h.frame();
    EXPECT_FALSE(h.app->login.focus_pending) << "the server field took the focus";
    h.frame(); // and has it from this frame on
    io.AddInputCharactersUTF8("host");
    h.frame();
    EXPECT_EQ(h.app->login.server, "host") << "typed into the form";
    h.app->login.username = "me";
    h.app->login.password = "pw";
    h.app->login.kiosk_pin = "1234";
    h.frame();
    // Each field's value drawn whole, right under its own label; the secrets
    // as one mask character each.
    const std::vector<std::string> form = {"/\\", "/__\\", "Title", "Server", "host", "Username", "me", "Password",
                                           "**", "Kiosk PIN (optional)", "****", "Shell", "Remember server",
                                           "Remember username"};
    std::vector<std::string> login_screen = form;
    login_screen.push_back("Connect");
    EXPECT_EQ(texts(login_strings()), login_screen);
    values_inside_their_fields(login_strings());

    h.app->connect();
    h.frame();
    // Typing, erasing and Enter while connecting.
    io.AddInputCharactersUTF8("xyz");
    // Enter is given both ways, through ImGui's key state and as an event of the app's own input,
    // so that neither path can start a second session unnoticed.
    io.KeysDown[ImGuiKey_Backspace] = true;
    io.KeysDown[ImGuiKey_Enter] = true;
    h.app->input().events.push_back({InputEvent::KeyPress{Key::Enter, true, false, {}}});
    h.frame();
    io.KeysDown[ImGuiKey_Backspace] = false;
    io.KeysDown[ImGuiKey_Enter] = false;
    h.frame();
    EXPECT_EQ(h.app->login.server, "host");
    EXPECT_EQ(h.app->login.username, "me");
    EXPECT_EQ(h.app->login.password.view(), "pw");
    EXPECT_EQ(h.app->login.kiosk_pin.view(), "1234");
    EXPECT_TRUE(h.app->screen.is<Screen::Connecting>());
    EXPECT_EQ(h.started.size(), 1u) << "no second connection";
    std::vector<std::string> connecting_screen = form;
    connecting_screen.push_back("Connecting to host...");
    EXPECT_EQ(texts(login_strings()), connecting_screen);
    values_inside_their_fields(login_strings());
}

TEST(Connect, StartedSavesTheLogin) {
    TempConfigHome home;
    Config config = ssh_config();
    config.ssh->credentials = CredentialsMode::Unsafe;
    config.ssh->unsafe_warning = false;
    SshHarness h(home, config);
    h.app->login.server = " host:2222 ";
    h.app->login.username = " me ";
    h.app->login.password = "pw";
    // Splits memory from file: the running app keeps the username, while the setup file gets an
    // empty one and no password is stored for it.
    h.app->login.remember_username = false;
    h.app->connect();
    h.send(SessionEvent::Started{});
    EXPECT_TRUE(h.app->screen.is<Screen::Running>());
    EXPECT_TRUE(h.app->login.password.empty());
    ASSERT_TRUE(h.app->session_password.has_value());
    EXPECT_EQ(h.app->session_password->view(), "pw");
    ASSERT_TRUE(h.app->setup.has_value());
    EXPECT_EQ(h.app->setup->server, "host:2222");
    EXPECT_EQ(h.app->setup->username, "me") << "kept in memory although the file forgets it";
    EXPECT_EQ(slurp(h.setup_file()),
              "server = \"host:2222\"\nusername = \"\"\nlogin_shell = true\nremember_server = true\n"
              "remember_username = false\n");
    EXPECT_FALSE(h.app->credentials->get("me@host:2222").has_value()) << "not remembered: removed";

    // A second login from the form remembers everything.
    h.app->back_to_login(std::nullopt);
    // Typed again, because back_to_login emptied it. With everything remembered, the file and the
    // setup in memory are equal at the end.
    h.app->login.password = "pw2";
    h.app->login.remember_username = true;
    h.app->connect();
    h.send(SessionEvent::Started{});
    EXPECT_EQ(h.app->credentials->get("me@host:2222").value().view(), "pw2");
    EXPECT_EQ(read_setup(h.setup_file()), h.app->setup);
}

TEST(Connect, FixedServerIsNotSavedAndUsedUntrimmed) {
    TempConfigHome home;
    Config config = ssh_config();
    config.ssh->server = "fixed.example";
    SshHarness h(home, config);
    EXPECT_EQ(h.app->login.focus, login_field::USERNAME);
    h.app->login.server = "ignored";
    h.app->login.username = "me";
    h.app->connect();
    EXPECT_EQ(h.started.at(0).params.host, "fixed.example");
    h.send(SessionEvent::Started{});
    EXPECT_EQ(h.app->setup->server, "");
    EXPECT_EQ(read_setup(h.setup_file())->server, "");
    EXPECT_EQ(h.app->credentials->get("me@fixed.example:22").value().view(), "") << "an empty password too";
}

TEST(Connect, KioskPinSetOnceAndKept) {
    TempConfigHome home;
    SshHarness h(home, ssh_config(), true);
    h.app->login.server = "host";
    h.app->login.username = "me";
    h.app->login.kiosk_pin = "0042";
    h.app->connect();
    h.send(SessionEvent::Started{});
    ASSERT_TRUE(h.app->setup->pin_hash.has_value());
    EXPECT_TRUE(pin_matches(*h.app->setup->pin_hash, Secret("0042")));
    EXPECT_TRUE(h.app->login.kiosk_pin.empty());
    const std::string stored = *h.app->setup->pin_hash;

    h.app->back_to_login(std::nullopt);
    // The setup from the first login exists by now, so this PIN is not taken, and the first hash
    // stays in memory and in the file.
    h.app->login.kiosk_pin = "9999";
    h.app->connect();
    h.send(SessionEvent::Started{});
    EXPECT_EQ(h.app->setup->pin_hash, stored) << "a PIN once set stays";
    EXPECT_EQ(read_setup(h.setup_file())->pin_hash, stored);
}

TEST(Connect, StartedWhileReconnectingSavesNothing) {
    TempConfigHome home;
    SshHarness h(home, ssh_config());
    // Set in memory only. No file exists before the reconnect, so finding one at the end would
    // mean that Started had saved the login again.
    h.app->setup = kelp::Setup{.server = "host", .username = "me", .login_shell = false, .remember_server = true,
                         .remember_username = true, .pin_hash = std::nullopt};
    h.app->session_password = Secret("pw");
    h.app->connect_saved(Screen::Reconnecting{});
    ASSERT_EQ(h.started.size(), 1u);
    EXPECT_TRUE(h.app->screen.is<Screen::Reconnecting>());
    h.send(SessionEvent::Started{});
    EXPECT_TRUE(h.app->screen.is<Screen::Running>());
    EXPECT_FALSE(std::filesystem::exists(h.setup_file()));
}

TEST(ConnectSaved, StartUpWithTheRememberedLogin) {
    TempConfigHome home;
    Config config = ssh_config();
    config.ssh->credentials = CredentialsMode::Unsafe;
    config.ssh->unsafe_warning = false;
    {
        // The first harness is gone before the second is built, so only the files in home can
        // carry the login over.
        SshHarness first(home, config);
        first.app->login.server = "host";
        first.app->login.username = "me";
        first.app->login.password = "pw";
        first.app->connect();
        first.send(SessionEvent::Started{});
    }
    // Building it is enough: with a remembered login and its password the app connects at start-up
    // without any call here.
    SshHarness h(home, config);
    EXPECT_EQ(h.app->login.focus, login_field::PASSWORD);
    EXPECT_TRUE(h.app->screen.is<Screen::Reconnecting>());
    ASSERT_EQ(h.started.size(), 1u);
    EXPECT_EQ(h.started[0].params.password.view(), "pw") << "from the credentials file";
    EXPECT_EQ(h.started[0].params.username, "me");
}

TEST(ConnectSaved, FailuresEndOnTheForm) {
    TempConfigHome home;
    SshHarness h(home, ssh_config());
    // The steps build on each other in this order: nothing saved, then a setup without a password,
    // then a password with a server that cannot be parsed, and last a valid pair that does
    // connect.
    h.app->connect_saved(Screen::Reconnecting{});
    EXPECT_TRUE(h.app->screen.is<Screen::Login>()) << "no saved login";

    h.app->setup = kelp::Setup{.server = "host", .username = "me", .login_shell = false, .remember_server = true,
                         .remember_username = true, .pin_hash = std::nullopt};
    h.app->connect_saved(Screen::Reconnecting{});
    EXPECT_TRUE(h.app->screen.is<Screen::Login>()) << "no password anywhere";
    EXPECT_FALSE(h.app->login.message.has_value());
    EXPECT_EQ(h.app->login.focus, login_field::PASSWORD);

    h.app->setup->server = "[::1";
    // An empty password is still a password, unlike the missing one above, so the attempt gets as
    // far as parsing the server.
    h.app->session_password = Secret("");
    h.app->connect_saved(Screen::Reconnecting{});
    EXPECT_TRUE(h.app->screen.is<Screen::Login>());
    EXPECT_EQ(h.app->login.message, "missing ] in server") << "the server parser's message";
    EXPECT_TRUE(h.started.empty());

    h.app->setup->server = "host";
    // The empty session password from the step before is still set, which is what the stored one
    // has to lose against.
    h.app->credentials->set("me@host:22", Secret("stored"));
    h.app->connect_saved(Screen::Reconnecting{});
    ASSERT_EQ(h.started.size(), 1u);
    EXPECT_EQ(h.started[0].params.password.view(), "") << "an empty session password wins over the store";
}

TEST(ServerLabel, FixedThenSavedThenForm) {
    TempConfigHome home;
    SshHarness h(home, ssh_config());
    // Each source is added while the earlier ones stay, so each result shows which one has
    // precedence: configured, then saved, then typed. The typed and saved names are trimmed, the
    // configured one is given as it stands.
    h.app->login.server = " typed ";
    EXPECT_EQ(h.app->server_label(), "typed");
    h.app->setup = kelp::Setup{};
    h.app->setup->server = " saved ";
    EXPECT_EQ(h.app->server_label(), "saved");
    h.app->config.ssh->server = " fixed ";
    EXPECT_EQ(h.app->server_label(), " fixed ");
}

} // namespace
} // namespace kelp
