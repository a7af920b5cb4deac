// The password and the PIN, typed or pasted into the real window, are looked for in
// the running program's memory: its writable mappings, read through
// /proc/<pid>/mem, as UTF-8 and as UTF-16 (the toolkit's wide characters).
#include "session/ssh/sshd_fixture.hpp"
#include "ui/e2e/e2e_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <ostream>
#include <fcntl.h>
#include <unistd.h>

namespace kelp {
namespace {

using namespace e2e;
using namespace std::chrono_literals;

// Unusual enough to be found nowhere by chance; only keys of a US layout.
constexpr std::string_view PASSWORD = "Qz7#kVw9!pXj";
constexpr std::string_view WRONG_PASSWORD = "Wr0ng%Lk8&zQ";
constexpr std::string_view PIN = "730591628413";
constexpr std::string_view WRONG_PIN = "482057391604";

// Mappings larger than this are the sanitizers' shadow memory, reserved
// and never written by the program itself.
constexpr std::uint64_t LARGEST_MAPPING = 1ull << 30;

std::string utf16(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

struct Copies {
    int utf8 = 0;
    int utf16 = 0;
};

std::ostream& operator<<(std::ostream& out, const Copies& c) {
    return out << c.utf8 << " as UTF-8, " << c.utf16 << " as UTF-16";
}

// Where each needle occurs in the writable memory of a process: for every
// copy, the bytes just before it (up to `context`); none when that memory
// cannot be read (no permission to trace it).
using Preceding = std::vector<std::string>;
std::optional<std::vector<Preceding>> find_in_memory(pid_t pid, const std::vector<std::string>& needles,
                                                     std::size_t context = 0) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const int mem = ::open((proc + "/mem").c_str(), O_RDONLY);
    if (mem < 0) return std::nullopt;
    std::vector<Preceding> found(needles.size());
    std::size_t longest = 0;
    for (const auto& n : needles) longest = std::max(longest, n.size());
    const std::size_t kept_back = longest + context;
    std::istringstream maps(read_file(proc + "/maps"));
    bool read_any = false;
    std::vector<char> chunk(1 << 20);
    for (std::string line; std::getline(maps, line);) {
        std::uint64_t begin = 0;
        std::uint64_t end = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) != 3) continue;
        if (perms[0] != 'r' || perms[1] != 'w' || end - begin > LARGEST_MAPPING) continue;
        // Overlapping chunks, so a copy across a chunk's edge is seen once.
        std::string window;
        for (std::uint64_t at = begin; at < end;) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - at));
            const ssize_t got = ::pread(mem, chunk.data(), want, static_cast<off_t>(at));
            if (got <= 0) break;
            read_any = true;
            const std::size_t kept = window.size();
            window.append(chunk.data(), static_cast<std::size_t>(got));
            for (std::size_t i = 0; i < needles.size(); ++i) {
                const std::string& n = needles[i];
                // Starts inside the carried-over tail were searched before
                // unless the copy ran on into this chunk.
                std::size_t from = kept >= n.size() ? kept - n.size() + 1 : 0;
                for (std::size_t hit = window.find(n, from); hit != std::string::npos; hit = window.find(n, hit + 1)) {
                    const std::size_t start = hit > context ? hit - context : 0;
                    found[i].push_back(window.substr(start, hit - start));
                }
            }
            window.erase(0, window.size() > kept_back ? window.size() - kept_back : 0);
            at += static_cast<std::uint64_t>(got);
        }
    }
    ::close(mem);
    if (!read_any) return std::nullopt;
    return found;
}

// How often each needle occurs in the writable memory of a process.
std::optional<std::vector<int>> count_in_memory(pid_t pid, const std::vector<std::string>& needles) {
    const auto found = find_in_memory(pid, needles);
    if (!found) return std::nullopt;
    std::vector<int> counts;
    for (const Preceding& copies : *found) counts.push_back(static_cast<int>(copies.size()));
    return counts;
}

// A pasted text reaches the program as the X server's reply to a request for
// the clipboard's property. The X library (libX11 over libxcb) reads the
// reply into buffers of its own and frees them without wiping; SDL hands
// the program a copy of its own, which the program wipes. The X library's
// copies are told apart by the bytes before them (`preceding`, which ends
// right before the text).
constexpr std::size_t X_HEADER = 32; // every X reply and event starts with 32 bytes
constexpr std::string_view REPLY_BUFFER = "xcb's reply buffer";
constexpr std::string_view INPUT_BUFFER = "xcb's input buffer";
constexpr std::string_view NO_X_BUFFER = "the program's or its toolkit's";
// Enough to see the allocator's size word before a reply buffer.
constexpr std::size_t CONTEXT = X_HEADER + 8;
// Larger than any block a freed reply of a short text merges into.
constexpr std::uint64_t LARGEST_REPLY_BLOCK = 1 << 20;

std::uint64_t little_endian(std::string_view bytes, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[i]);
    return value;
}

// Whose buffer a copy of a pasted text of `text_size` bytes is in.
std::string_view x_buffer_of(std::string_view preceding, std::size_t text_size) {
    if (preceding.size() < CONTEXT) return NO_X_BUFFER;
    const std::string_view header = preceding.substr(preceding.size() - X_HEADER);
    // The reply to the property request: its header ends in the value's
    // length and twelve bytes of padding (the allocator writes its own
    // words over the start of a freed buffer)...
    const bool reply_tail = little_endian(header.substr(16), 4) == text_size &&
                            header.substr(20).find_first_not_of('\0') == std::string_view::npos;
    // ...or, once the freed buffer was lent out and freed again or merged
    // with its free neighbour, only its place tells: 32 bytes into a heap
    // block, as glibc's size word 8 bytes before the block shows (a
    // multiple of 16 at least as large as the reply, flag bits aside).
    const std::size_t reply_size = X_HEADER + (text_size + 3) / 4 * 4;
    const std::uint64_t block = little_endian(preceding.substr(preceding.size() - CONTEXT), 8) & ~std::uint64_t{7};
    const bool reply_block = block % 16 == 0 && block >= reply_size + 8 && block <= LARGEST_REPLY_BLOCK;
    if (reply_tail || reply_block) return REPLY_BUFFER;
    // xcb reads the connection into a fixed buffer and takes each reply
    // out of it; a later read of a single packet writes that over the
    // header and leaves the text behind it: a reply without data of its own
    // (one of the library's round trips) or an event, whose sequence number
    // a live connection has counted past zero.
    const bool short_reply = header[0] == 1 && little_endian(header.substr(4), 4) == 0;
    const int event_type = header[0] & 0x7f; // the top bit marks an event another client sent
    const bool event = event_type >= 2 && event_type <= 35 && little_endian(header.substr(2), 2) != 0;
    if (short_reply || event) return INPUT_BUFFER;
    return NO_X_BUFFER;
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out += {digits[b >> 4], digits[b & 15], ' '};
    }
    return out;
}

class SecretsInMemory : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: a test user, and another process's memory";
        user_.emplace(sshd_dir_.path() / "home", std::string(PASSWORD));
        sshd_.emplace(sshd_dir_, *user_);
        ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
        app_ = launch(SECRETS_APP, x_.display(), dir_.path());
        ASSERT_TRUE(eventually([&] {
            return !x_.run("xdotool search --name 'Kelpdrift Secrets'").empty() || !app_->running();
        }) && app_->running()) << read_file(dir_.path() / "stderr");
        window_ = x_.run("xdotool search --name 'Kelpdrift Secrets'");
        window_ = window_.substr(0, window_.find('\n'));
        x_.run("xdotool windowfocus --sync " + window_);
        if (!count_in_memory(app_->pid(), {"x"})) GTEST_SKIP() << "the program's memory cannot be read";
    }

    // Copies of one secret in the program's memory. A copy that lost its
    // first or last character still counts: its middle is looked for.
    Copies copies(std::string_view secret) const {
        const std::string_view middle = secret.substr(1, secret.size() - 2);
        const auto counts = count_in_memory(app_->pid(), {std::string(middle), utf16(middle)});
        if (!counts) return {-1, -1};
        return {(*counts)[0], (*counts)[1]};
    }

    // Waits until the program holds at most these copies (or exactly these,
    // when asked); the program answers on its own thread, so it may need a
    // moment.
    ::testing::AssertionResult holds(std::string_view secret, int utf8, int utf16, bool exactly = false) const {
        Copies found;
        const bool ok = eventually(
            [&] {
                found = copies(secret);
                if (found.utf8 < 0) return false;
                return exactly ? found.utf8 == utf8 && found.utf16 == utf16
                               : found.utf8 <= utf8 && found.utf16 <= utf16;
            },
            15s);
        if (ok) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "found " << found << "; " << (exactly ? "exactly " : "at most ")
                                             << utf8 << " and " << utf16 << " expected";
    }
    ::testing::AssertionResult none(std::string_view secret) const { return holds(secret, 0, 0); }

    // Pixels of a rectangle of the screen that differ between two shots.
    std::size_t changed_pixels(const std::string& a, const std::string& b, int left, int top, int width,
                               int height) const {
        std::size_t changed = 0;
        for (int y = top; y < top + height; ++y) {
            for (int x = left; x < left + width; ++x) {
                const auto pa = x_.pixel(a, x, y);
                const auto pb = x_.pixel(b, x, y);
                if (pa && pb && (pa->r != pb->r || pa->g != pb->g || pa->b != pb->b)) ++changed;
            }
        }
        return changed;
    }

    // Copies of a pasted secret, each named after the buffer it is in, or
    // NO_X_BUFFER when it is in none of the X library's.
    // Waits until no more copies than `requests` clipboard requests leave
    // in the X library remain, and none elsewhere; the test's log names
    // those that remain.
    ::testing::AssertionResult only_in_x_buffers(std::string_view secret, int requests,
                                                 std::string_view when) const {
        const std::string_view middle = secret.substr(1, secret.size() - 2);
        std::map<std::string_view, int> named;
        std::string unnamed; // the bytes before each copy named by none
        int utf16_copies = 0;
        const bool ok = eventually(
            [&] {
                const auto found = find_in_memory(app_->pid(), {std::string(middle), utf16(middle)}, CONTEXT + 1);
                if (!found) return false;
                named.clear();
                unnamed.clear();
                for (const std::string& before : (*found)[0]) {
                    // The bytes before the secret's first character.
                    const std::string_view preceding = std::string_view(before).substr(0, before.size() - 1);
                    const std::string_view owner = x_buffer_of(preceding, secret.size());
                    ++named[owner];
                    if (owner == NO_X_BUFFER) unnamed += "\n  one after the bytes " + hex(preceding);
                }
                utf16_copies = static_cast<int>((*found)[1].size());
                return named[NO_X_BUFFER] == 0 && named[REPLY_BUFFER] <= requests && named[INPUT_BUFFER] <= 1 &&
                       utf16_copies == 0;
            },
            15s);
        std::ostringstream copies;
        for (const auto& [owner, count] : named) copies << count << " in " << owner << "; ";
        copies << utf16_copies << " as UTF-16" << unnamed;
        std::cerr << when << ": " << copies.str() << "\n";
        if (ok) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << copies.str() << "; expected at most " << requests << " in "
                                             << REPLY_BUFFER << ", 1 in " << INPUT_BUFFER << " and no other";
    }

    // Puts the text on the X clipboard, owned by xclip until another owner
    // takes it (the next call) or the X server ends.
    void set_clipboard(std::string_view text) const {
        const fs::path file = dir_.path() / "clipboard";
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << text;
        }
        x_.run("xclip -selection clipboard " + file.string() + " >/dev/null");
        ASSERT_TRUE(eventually([&] { return x_.run("xclip -o -selection clipboard") == text; }))
            << "the clipboard does not hold the text";
    }

    void type(std::string_view text) const { x_.run("xdotool type --delay 40 '" + std::string(text) + "'"); }
    void key(const std::string& keys) const { x_.run("xdotool key --delay 40 " + keys); }

    // SDL takes typed text only once its window has the input focus, which
    // can take a while on a busy machine: a marker typed into the server
    // field until it arrives, then the field emptied again.
    void warm_up() const {
        bool warm = false;
        for (int attempt = 0; attempt < 20 && !warm; ++attempt) {
            type("kelpwarm");
            warm = eventually([&] { return copies("kelpwarm").utf8 > 0; }, 1000ms);
        }
        ASSERT_TRUE(warm) << "no typed text reached the program" << diagnostics();
        key("ctrl+a BackSpace");
    }

    // Types the server and the user; the focus goes on to the password.
    void fill_in_server_and_user() const {
        type("127.0.0.1:" + std::to_string(sshd_->port()));
        key("Tab");
        type(user_->name());
        key("Tab");
    }

    // The form takes input again only once the window has handled the
    // refusal, which empties it; on a busy machine that comes well after
    // sshd's log says so, and keys typed before it would be lost.
    void wait_for_refusal() const {
        ASSERT_TRUE(eventually([&] {
            return sshd_log_has("Connection closed by authenticating user " + user_->name());
        })) << "the login was not refused" << diagnostics();
    }

    // After the PIN field was typed into: logs in and sets the PIN.
    void log_in() const {
        key("Return");
        ASSERT_TRUE(eventually([&] { return fs::exists(setup_file()); })) << "no login" << diagnostics();
    }

    // Opens the logout dialog through the menu; it asks for the PIN.
    void open_logout_dialog() const {
        const WindowPlace p = window_place(x_, window_);
        const int menu_x = p.x + 100;
        const int menu_y = p.y + 100;
        // The menu's two buttons (Reinitialize, Logout) are each one kiosk
        // control high, about 40 points, below the pointer.
        const int menu_width = 240;
        const int menu_height = 90;
        const std::string before = x_.screenshot(dir_.path());
        x_.run("xdotool mousemove --sync " + std::to_string(menu_x) + " " + std::to_string(menu_y) + " click 3");
        ASSERT_TRUE(eventually([&] {
            return changed_pixels(before, x_.screenshot(dir_.path()), menu_x, menu_y, menu_width, menu_height) > 0;
        })) << "no menu" << diagnostics();
        x_.run("xdotool mousemove --sync " + std::to_string(menu_x + menu_width / 2) + " " +
               std::to_string(menu_y + 70) + " click 1");
        // The modal dialog dims the whole window.
        ASSERT_TRUE(eventually([&] {
            return changed_pixels(before, x_.screenshot(dir_.path()), p.x, p.y, p.width, p.height) >
                   static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) / 3;
        })) << "no logout dialog" << diagnostics();
    }

    // The logout dialog is open and the right PIN typed into it.
    void confirm_logout() const {
        key("Return");
        ASSERT_TRUE(eventually([&] { return !fs::exists(setup_file()); })) << "no logout" << diagnostics();
    }

    std::string diagnostics() const {
        return "\nprogram: " + read_file(dir_.path() / "stderr") + "\nsshd: " + test::read_file(sshd_->log());
    }

    bool sshd_log_has(const std::string& text) const {
        return test::read_file(sshd_->log()).find(text) != std::string::npos;
    }

    fs::path setup_file() const { return dir_.path() / "config" / "org.kelpdrift.Secrets" / "setup.toml"; }

    test::TempDir sshd_dir_;
    std::optional<test::TestUser> user_;
    std::optional<test::Sshd> sshd_;
    TempDir dir_;
    Xvfb x_;
    std::unique_ptr<Child> app_;
    std::string window_;
};

TEST_F(SecretsInMemory, PasswordAndPinLeaveNoCopyBehind) {
    ASSERT_NO_FATAL_FAILURE(warm_up());

    // A failed login: the form is empty again and nothing of the wrong
    // password stays anywhere.
    fill_in_server_and_user();
    type(WRONG_PASSWORD);
    // While typed, the form's own buffer is its only copy: the toolkit
    // edits stand-ins.
    EXPECT_TRUE(holds(WRONG_PASSWORD, 1, 0, true)) << "while typed";
    key("Return");
    ASSERT_NO_FATAL_FAILURE(wait_for_refusal());
    eventually([&] { return static_cast<bool>(none(WRONG_PASSWORD)); });
    EXPECT_TRUE(none(WRONG_PASSWORD)) << "after a failed login";

    // The form keeps the focus on the password; the first login of a kiosk
    // also sets its PIN.
    type(PASSWORD);
    key("Tab");
    type(PIN);
    EXPECT_TRUE(holds(PIN, 1, 0, true)) << "while typed";
    ASSERT_NO_FATAL_FAILURE(log_in());

    // Logged in, the design holds the session's password (to connect
    // again) and the memory credential store's copy of the remembered
    // login's password; the SSH library's copies last only while it
    // authenticates. Of the PIN only its salted hash is kept.
    EXPECT_TRUE(holds(PASSWORD, 2, 0)) << "while logged in";
    EXPECT_TRUE(none(PIN)) << "while logged in";

    // Logout through the menu, behind the PIN: a wrong PIN first.
    ASSERT_NO_FATAL_FAILURE(open_logout_dialog());
    type(WRONG_PIN);
    EXPECT_TRUE(holds(WRONG_PIN, 1, 0, true)) << "while typed into the dialog";
    key("Return");
    // As at the login: typing goes on only once the dialog has taken the
    // wrong PIN and emptied its field.
    eventually([&] { return static_cast<bool>(none(WRONG_PIN)); });
    EXPECT_TRUE(none(WRONG_PIN)) << "after a wrong PIN";
    type(PIN);
    EXPECT_TRUE(holds(PIN, 1, 0, true)) << "while typed into the dialog";
    ASSERT_NO_FATAL_FAILURE(confirm_logout());

    EXPECT_TRUE(none(PASSWORD)) << "after logout";
    EXPECT_TRUE(none(PIN)) << "after logout";
    EXPECT_TRUE(app_->running());
}

// Desktop users paste passwords from their password managers. Every Ctrl+V
// asks the X server for the clipboard twice: once for the frame's input (the
// terminal's paste) and once for the text field. What the X library keeps of
// each answer is the only copy left; SDL hands its copy to the program.
constexpr int REQUESTS_PER_PASTE = 2;

TEST_F(SecretsInMemory, APastedPasswordLeavesNoCopyInTheProgramOrItsToolkit) {
    ASSERT_NO_FATAL_FAILURE(warm_up());
    fill_in_server_and_user();

    ASSERT_NO_FATAL_FAILURE(set_clipboard(WRONG_PASSWORD));
    key("ctrl+v");
    EXPECT_TRUE(eventually([&] { return copies(WRONG_PASSWORD).utf8 > 0; })) << "nothing pasted";
    key("Return");
    ASSERT_NO_FATAL_FAILURE(wait_for_refusal());
    const char* const refused = "after a failed login";
    eventually([&] { return static_cast<bool>(only_in_x_buffers(WRONG_PASSWORD, REQUESTS_PER_PASTE, refused)); });
    EXPECT_TRUE(only_in_x_buffers(WRONG_PASSWORD, REQUESTS_PER_PASTE, refused));

    ASSERT_NO_FATAL_FAILURE(set_clipboard(PASSWORD));
    key("ctrl+v");
    EXPECT_TRUE(eventually([&] { return copies(PASSWORD).utf8 > 0; })) << "nothing pasted";
    key("ctrl+a BackSpace");
    EXPECT_TRUE(only_in_x_buffers(PASSWORD, REQUESTS_PER_PASTE, "after the field was emptied"));

    // Pasted again, it logs in.
    key("ctrl+v");
    key("Tab");
    type(PIN);
    EXPECT_TRUE(holds(PIN, 1, 0, true)) << "while typed";
    ASSERT_NO_FATAL_FAILURE(log_in());
    ASSERT_NO_FATAL_FAILURE(open_logout_dialog());
    type(PIN);
    EXPECT_TRUE(holds(PIN, 1, 0, true)) << "while typed into the dialog";
    ASSERT_NO_FATAL_FAILURE(confirm_logout());
    EXPECT_TRUE(only_in_x_buffers(PASSWORD, 2 * REQUESTS_PER_PASTE, "after logout"));
    EXPECT_TRUE(app_->running());
}

} // namespace
} // namespace kelp
