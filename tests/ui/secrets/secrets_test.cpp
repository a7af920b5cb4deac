// The password and the PIN, typed or pasted into the real window, are looked for in
// the running program's memory: its writable mappings, read through
// /proc/<pid>/mem, as UTF-8, as UTF-16 (the toolkit's wide characters) and in
// four-byte slots (the masked edit's).
#include "session/ssh/sshd_fixture.hpp"
#include "ui/e2e/e2e_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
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
constexpr std::string_view PASSWORD = "Qz7#kVw9!pXjR4m%Tb8&Hc2*Ny6+Ld3=Fs5#Gu1!Wq7%Ea9&Zo4*Ki8+Yh2=Vn6x";
constexpr std::string_view WRONG_PASSWORD = "Wr0ng%Lk8&zQ5t#Jd1!Mx9*Pb4+Hs7=Cv2%Rg6&Ky3#Nf8!Tj5*Aw1+Ue4=Oi9zq";
// As long as a PIN can be.
constexpr std::string_view PIN = "7305916284139527";
constexpr std::string_view WRONG_PIN = "4820573916048261";

// A freed block keeps what it held except where the allocator writes its
// own words: glibc over the first 16 bytes (32 in a large block) and over the
// last 8 (the next block's record of this one's size), ASan over the first 8.
// A copy is looked for by its secret's mark, a part that a freed block
// starting with the copy keeps: a password's lies after its first 32 bytes
// and before its last 8.
constexpr std::size_t FREED_HEAD = 32;
constexpr std::size_t FREED_TAIL = 8;
constexpr std::size_t SHORTEST_MARK = 16;
static_assert(PASSWORD.size() >= FREED_HEAD + SHORTEST_MARK + FREED_TAIL &&
              WRONG_PASSWORD.size() >= FREED_HEAD + SHORTEST_MARK + FREED_TAIL);
// A PIN has at most 16 digits, too few for that; its mark is its second
// half, after the 8 bytes ASan writes over. glibc writes over the first 16
// bytes of a block freed into its per-thread cache, where most small blocks
// go: there a PIN's own buffer freed without a wipe leaves nothing to see. In
// the plain build the PIN is seen only where it does not start its block:
// in the masked edit's slots (below; the second half lies 32 bytes in) or
// inside a larger record. The sanitizer build sees a freed copy wherever it
// lies: ASan sets freed blocks aside for a long while.
constexpr std::size_t PIN_MARK_FROM = 8;
static_assert(PIN.size() == 16 && WRONG_PIN.size() == 16);

std::string_view mark(std::string_view secret) {
    if (secret.size() >= FREED_HEAD + SHORTEST_MARK + FREED_TAIL) {
        return secret.substr(FREED_HEAD, secret.size() - FREED_HEAD - FREED_TAIL);
    }
    return secret.substr(PIN_MARK_FROM);
}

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

// As the masked edit keeps what is typed into it: one character a slot of
// four bytes.
std::string slots(std::string_view ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out.append(3, '\0');
    }
    return out;
}

// A secret's mark in each form that it is looked for in.
std::vector<std::string> forms(std::string_view secret) {
    const std::string_view m = mark(secret);
    return {std::string(m), utf16(m), slots(m)};
}

struct Copies {
    int utf8 = 0;
    int utf16 = 0;
    int slots = 0;
    bool operator==(const Copies&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Copies& c) {
    return out << c.utf8 << " as UTF-8, " << c.utf16 << " as UTF-16, " << c.slots << " in slots";
}

// The addresses at which each needle occurs in the writable memory of a
// process; none when that memory cannot be read (no permission to trace it).
using Addresses = std::vector<std::uint64_t>;
std::optional<std::vector<Addresses>> find_in_memory(pid_t pid, const std::vector<std::string>& needles) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const int mem = ::open((proc + "/mem").c_str(), O_RDONLY);
    if (mem < 0) return std::nullopt;
    std::vector<Addresses> found(needles.size());
    std::size_t longest = 0;
    for (const auto& n : needles) longest = std::max(longest, n.size());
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
        std::uint64_t window_at = begin;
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
                    found[i].push_back(window_at + hit);
                }
            }
            const std::size_t dropped = window.size() > longest ? window.size() - longest : 0;
            window.erase(0, dropped);
            window_at += dropped;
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
    for (const Addresses& copies : *found) counts.push_back(static_cast<int>(copies.size()));
    return counts;
}

// A pasted text reaches the program as the X server's reply to a request for
// the clipboard's property. The X library (libX11 over libxcb) reads it into
// memory of its own, which it frees without wiping: its connection object
// (the input queue), a buffer for the reply, and a copy of the property's
// value. SDL hands the program a copy of its own, which the program wipes.
// The library preloaded into the program (x_buffers.cpp) notes where each
// of the X library's lies and keeps them all out of the program's reach,
// also once freed: a copy is the X library's only when it lies inside one.
struct XBuffer {
    std::string kind; // "connection", "reply" or "property"
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
};

std::vector<XBuffer> read_x_buffers(const fs::path& file) {
    std::vector<XBuffer> buffers;
    std::istringstream lines(read_file(file));
    // A line still being written has no line feed yet.
    for (std::string line; std::getline(lines, line) && !lines.eof();) {
        char kind[16] = {};
        std::uint64_t begin = 0;
        std::uint64_t size = 0;
        if (std::sscanf(line.c_str(), "%15s %lx %lu", kind, &begin, &size) == 3) {
            buffers.push_back({kind, begin, begin + size});
        }
    }
    return buffers;
}

// The kind of the X library's buffer that holds [at, at + size); empty when
// none does.
std::string_view x_buffer_of(const std::vector<XBuffer>& buffers, std::uint64_t at, std::size_t size) {
    for (const XBuffer& b : buffers) {
        if (b.begin <= at && at + size <= b.end) return b.kind;
    }
    return {};
}

// The 16 bytes before an address of a process, in hex, to tell in a
// failure's message whose a copy might be.
std::string bytes_before(pid_t pid, std::uint64_t at) {
    std::array<unsigned char, 16> bytes{};
    const int mem = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY);
    if (mem < 0) return "?";
    const ssize_t got = ::pread(mem, bytes.data(), bytes.size(), static_cast<off_t>(at - bytes.size()));
    ::close(mem);
    if (got != static_cast<ssize_t>(bytes.size())) return "?";
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char b : bytes) out += {digits[b >> 4], digits[b & 15], ' '};
    return out;
}

class SecretsInMemory : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root: a test user, and another process's memory";
        user_.emplace(sshd_dir_.path() / "home", std::string(PASSWORD));
        sshd_.emplace(sshd_dir_, *user_);
        ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
        std::vector<std::pair<std::string, std::string>> env{{"LD_PRELOAD", X_BUFFERS},
                                                             {"KELP_X_BUFFERS", x_buffers_file().string()}};
#ifdef __SANITIZE_ADDRESS__
        // The preloaded library comes before the sanitizer's runtime, so
        // that its free() is the one the X library calls.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string options = asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "";
        env.emplace_back("ASAN_OPTIONS", options + "verify_asan_link_order=0");
#endif
        app_ = launch(SECRETS_APP, x_.display(), dir_.path(), env);
        ASSERT_TRUE(eventually([&] {
            return !x_.run("xdotool search --name 'Kelpdrift Secrets'").empty() || !app_->running();
        }) && app_->running()) << read_file(dir_.path() / "stderr");
        window_ = x_.run("xdotool search --name 'Kelpdrift Secrets'");
        window_ = window_.substr(0, window_.find('\n'));
        x_.run("xdotool windowfocus --sync " + window_);
        if (!count_in_memory(app_->pid(), {"x"})) GTEST_SKIP() << "the program's memory cannot be read";
        ASSERT_TRUE(std::ranges::any_of(read_x_buffers(x_buffers_file()),
                                        [](const XBuffer& b) { return b.kind == "connection"; }))
            << "the X library's connection was not noted" << diagnostics();
    }

    // Copies of one secret in the program's memory.
    Copies copies(std::string_view secret) const {
        const auto counts = count_in_memory(app_->pid(), forms(secret));
        if (!counts) return {-1, -1, -1};
        return {(*counts)[0], (*counts)[1], (*counts)[2]};
    }

    // Waits until the program holds at most these copies (or exactly these,
    // when asked); the program answers on its own thread, so it may need a
    // moment.
    ::testing::AssertionResult holds(std::string_view secret, Copies most, bool exactly = false) const {
        Copies found;
        const bool ok = eventually(
            [&] {
                found = copies(secret);
                if (found.utf8 < 0) return false;
                return exactly ? found == most
                               : found.utf8 <= most.utf8 && found.utf16 <= most.utf16 && found.slots <= most.slots;
            },
            15s);
        if (ok) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "found " << found << "; " << (exactly ? "exactly " : "at most ")
                                             << most << " expected";
    }
    ::testing::AssertionResult none(std::string_view secret) const { return holds(secret, {}); }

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

    // Waits until the program and its toolkit, outside the X library's
    // buffers, hold at most `kept` copies of a pasted secret, and the X
    // library's replies and property copies no more than `requests`
    // clipboard requests leave in them: one each. Its connection's input
    // queue is not counted: the library reads into it and moves what it has
    // not taken yet to its front, which leaves stale copies behind, as many
    // as the server's packets happened to need. The test's log says where
    // the copies are.
    ::testing::AssertionResult pasted_copies(std::string_view secret, Copies kept, int requests,
                                             std::string_view when) const {
        const std::size_t size = mark(secret).size();
        Copies outside;
        std::map<std::string, int> in_x; // by the kind of buffer
        std::string where;               // of each UTF-8 copy outside them
        const bool ok = eventually(
            [&] {
                const auto found = find_in_memory(app_->pid(), forms(secret));
                if (!found) return false;
                const std::vector<XBuffer> buffers = read_x_buffers(x_buffers_file());
                in_x = {{"connection", 0}, {"reply", 0}, {"property", 0}};
                where.clear();
                // The X library holds what the X server sent: UTF-8 only.
                outside = {0, static_cast<int>((*found)[1].size()), static_cast<int>((*found)[2].size())};
                for (const std::uint64_t at : (*found)[0]) {
                    if (const std::string_view kind = x_buffer_of(buffers, at, size); !kind.empty()) {
                        ++in_x[std::string(kind)];
                        continue;
                    }
                    ++outside.utf8;
                    std::ostringstream one;
                    one << "\n  one at 0x" << std::hex << at << " after the bytes " << bytes_before(app_->pid(), at);
                    where += one.str();
                }
                return outside.utf8 <= kept.utf8 && outside.utf16 <= kept.utf16 && outside.slots <= kept.slots &&
                       in_x["reply"] <= requests && in_x["property"] <= requests;
            },
            15s);
        std::ostringstream copies;
        copies << "outside the X library " << outside << "; in its buffers";
        for (const auto& [kind, count] : in_x) copies << " " << count << " " << kind;
        copies << where;
        std::cerr << when << ": " << copies.str() << "\n";
        if (ok) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << copies.str() << "\nexpected at most " << kept
                                             << " outside the X library, and in at most " << requests
                                             << " of its replies and as many of its property copies";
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
            warm = eventually(
                [&] {
                    const auto counts = count_in_memory(app_->pid(), {"kelpwarm"});
                    return counts && (*counts)[0] > 0;
                },
                1000ms);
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
    fs::path x_buffers_file() const { return dir_.path() / "x_buffers"; }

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
    // While typed, the form's own buffer and the edit's slots hold the only
    // copies: the toolkit edits stand-ins.
    EXPECT_TRUE(holds(WRONG_PASSWORD, {1, 0, 1}, true)) << "while typed";
    key("Return");
    ASSERT_NO_FATAL_FAILURE(wait_for_refusal());
    eventually([&] { return static_cast<bool>(none(WRONG_PASSWORD)); });
    EXPECT_TRUE(none(WRONG_PASSWORD)) << "after a failed login";

    // The form keeps the focus on the password; the first login of a kiosk
    // also sets its PIN.
    type(PASSWORD);
    key("Tab");
    type(PIN);
    EXPECT_TRUE(holds(PIN, {1, 0, 1}, true)) << "while typed";
    ASSERT_NO_FATAL_FAILURE(log_in());

    // Logged in, the design holds the session's password (to connect
    // again) and the memory credential store's copy of the remembered
    // login's password; the SSH library's copies last only while it
    // authenticates. Of the PIN only its salted hash is kept.
    EXPECT_TRUE(holds(PASSWORD, {2, 0, 0})) << "while logged in";
    EXPECT_TRUE(none(PIN)) << "while logged in";

    // Logout through the menu, behind the PIN: a wrong PIN first.
    ASSERT_NO_FATAL_FAILURE(open_logout_dialog());
    type(WRONG_PIN);
    EXPECT_TRUE(holds(WRONG_PIN, {1, 0, 0}, true)) << "while typed into the dialog";
    key("Return");
    // As at the login: typing goes on only once the dialog has taken the
    // wrong PIN and emptied its field.
    eventually([&] { return static_cast<bool>(none(WRONG_PIN)); });
    EXPECT_TRUE(none(WRONG_PIN)) << "after a wrong PIN";
    type(PIN);
    EXPECT_TRUE(holds(PIN, {1, 0, 0}, true)) << "while typed into the dialog";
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
    // In the field: the form's buffer and the edit's slots hold it; every
    // copy that brought it there is wiped.
    const Copies in_the_field{1, 0, 1};
    const auto paste = [&](std::string_view secret) {
        const int before = copies(secret).slots;
        key("ctrl+v");
        EXPECT_TRUE(eventually([&] { return copies(secret).slots > before; })) << "nothing pasted";
    };

    ASSERT_NO_FATAL_FAILURE(set_clipboard(WRONG_PASSWORD));
    paste(WRONG_PASSWORD);
    EXPECT_TRUE(pasted_copies(WRONG_PASSWORD, in_the_field, REQUESTS_PER_PASTE, "pasted"));
    key("Return");
    ASSERT_NO_FATAL_FAILURE(wait_for_refusal());
    EXPECT_TRUE(pasted_copies(WRONG_PASSWORD, {}, REQUESTS_PER_PASTE, "after a failed login"));

    ASSERT_NO_FATAL_FAILURE(set_clipboard(PASSWORD));
    paste(PASSWORD);
    EXPECT_TRUE(pasted_copies(PASSWORD, in_the_field, REQUESTS_PER_PASTE, "pasted"));
    key("ctrl+a BackSpace");
    // The field is still being edited: its slots keep what its stand-ins
    // stood for, which the toolkit's undo can bring back.
    EXPECT_TRUE(pasted_copies(PASSWORD, {0, 0, 1}, REQUESTS_PER_PASTE, "after the field was emptied"));

    // Pasted again, it logs in.
    paste(PASSWORD);
    // The edit goes on: its slots hold both pastes.
    EXPECT_TRUE(pasted_copies(PASSWORD, {1, 0, 2}, 2 * REQUESTS_PER_PASTE, "pasted again"));
    key("Tab");
    type(PIN);
    EXPECT_TRUE(holds(PIN, {1, 0, 1}, true)) << "while typed";
    ASSERT_NO_FATAL_FAILURE(log_in());
    ASSERT_NO_FATAL_FAILURE(open_logout_dialog());
    type(PIN);
    EXPECT_TRUE(holds(PIN, {1, 0, 0}, true)) << "while typed into the dialog";
    ASSERT_NO_FATAL_FAILURE(confirm_logout());
    EXPECT_TRUE(pasted_copies(PASSWORD, {}, 2 * REQUESTS_PER_PASTE, "after logout"));
    EXPECT_TRUE(app_->running());
}

} // namespace
} // namespace kelp
