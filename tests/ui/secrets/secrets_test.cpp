// The password and the PIN, typed into the real window, are looked for in
// the running program's memory: its writable mappings, read through
// /proc/<pid>/mem, as UTF-8 and as UTF-16 (the toolkit's wide characters).
#include "session/ssh/sshd_fixture.hpp"
#include "ui/e2e/e2e_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

// How often each needle occurs in the writable memory of a process; none
// when that memory cannot be read (no permission to trace it).
std::optional<std::vector<int>> count_in_memory(pid_t pid, const std::vector<std::string>& needles) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const int mem = ::open((proc + "/mem").c_str(), O_RDONLY);
    if (mem < 0) return std::nullopt;
    std::vector<int> counts(needles.size(), 0);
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
                    ++counts[i];
                }
            }
            window.erase(0, window.size() > longest ? window.size() - longest : 0);
            at += static_cast<std::uint64_t>(got);
        }
    }
    ::close(mem);
    if (!read_any) return std::nullopt;
    return counts;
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

    void type(std::string_view text) const { x_.run("xdotool type --delay 40 '" + std::string(text) + "'"); }
    void key(const std::string& keys) const { x_.run("xdotool key --delay 40 " + keys); }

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
    // SDL takes typed text only once its window has the input focus, which
    // can take a while on a busy machine: a marker typed into the server
    // field until it arrives, then the field emptied again.
    bool warm = false;
    for (int attempt = 0; attempt < 20 && !warm; ++attempt) {
        type("kelpwarm");
        warm = eventually([&] { return copies("kelpwarm").utf8 > 0; }, 1000ms);
    }
    ASSERT_TRUE(warm) << "no typed text reached the program" << diagnostics();
    key("ctrl+a BackSpace");

    // A failed login: the form is empty again and nothing of the wrong
    // password stays anywhere.
    type("127.0.0.1:" + std::to_string(sshd_->port()));
    key("Tab");
    type(user_->name());
    key("Tab");
    type(WRONG_PASSWORD);
    // While typed, the form's own buffer is its only copy: the toolkit
    // edits stand-ins.
    EXPECT_TRUE(holds(WRONG_PASSWORD, 1, 0, true)) << "while typed";
    key("Return");
    ASSERT_TRUE(eventually([&] { return sshd_log_has("Connection closed by authenticating user " + user_->name()); }))
        << "the login was not refused" << diagnostics();
    // The form takes typing again only once the window has handled the
    // refusal, which empties it; on a busy machine that comes well after
    // sshd's log says so, and keys typed before it would be lost.
    eventually([&] { return static_cast<bool>(none(WRONG_PASSWORD)); });
    EXPECT_TRUE(none(WRONG_PASSWORD)) << "after a failed login";

    // The form keeps the focus on the password; the first login of a kiosk
    // also sets its PIN.
    type(PASSWORD);
    key("Tab");
    type(PIN);
    EXPECT_TRUE(holds(PIN, 1, 0, true)) << "while typed";
    key("Return");
    ASSERT_TRUE(eventually([&] { return fs::exists(setup_file()); })) << "no login" << diagnostics();

    // Logged in, the design holds the session's password (to connect
    // again) and the memory credential store's copy of the remembered
    // login's password; the SSH library's copies last only while it
    // authenticates. Of the PIN only its salted hash is kept.
    EXPECT_TRUE(holds(PASSWORD, 2, 0)) << "while logged in";
    EXPECT_TRUE(none(PIN)) << "while logged in";

    // Logout through the menu, behind the PIN: a wrong PIN first.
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

    type(WRONG_PIN);
    EXPECT_TRUE(holds(WRONG_PIN, 1, 0, true)) << "while typed into the dialog";
    key("Return");
    // As at the login: typing goes on only once the dialog has taken the
    // wrong PIN and emptied its field.
    eventually([&] { return static_cast<bool>(none(WRONG_PIN)); });
    EXPECT_TRUE(none(WRONG_PIN)) << "after a wrong PIN";
    type(PIN);
    EXPECT_TRUE(holds(PIN, 1, 0, true)) << "while typed into the dialog";
    key("Return");
    ASSERT_TRUE(eventually([&] { return !fs::exists(setup_file()); })) << "no logout" << diagnostics();

    EXPECT_TRUE(none(PASSWORD)) << "after logout";
    EXPECT_TRUE(none(PIN)) << "after logout";
    EXPECT_TRUE(app_->running());
}

} // namespace
} // namespace kelp
