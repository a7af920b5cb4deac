/*
 * Checks how the configuration, data and home directories follow from XDG_CONFIG_HOME, HOME and
 * the password database. Each test sets the variables it depends on before calling, since the
 * functions' results follow the process environment.
 */
#include "config/data_dir.hpp"

#include "config/temp_dir.hpp"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace kelp {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Each test runs in a process of its own, so changing the environment here
// touches no other test.
void set_env(const char* name, const char* value) {
    // A null value removes the variable, while an empty string leaves it set but empty; the tests
    // cover both.
    if (value == nullptr) {
        ::unsetenv(name);
    } else {
        ::setenv(name, value, 1);
    }
}

std::optional<fs::path> password_home() {
    const passwd* entry = ::getpwuid(::getuid());
    if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') return std::nullopt;
    return fs::path(entry->pw_dir);
}

TEST(ConfigDir, FollowsAnAbsoluteXdgConfigHome) {
    set_env("HOME", "/home/elsewhere");
    set_env("XDG_CONFIG_HOME", "/srv/conf");
    EXPECT_EQ(config_dir(), fs::path("/srv/conf"));
    EXPECT_EQ(data_dir("org.example.Nest"), fs::path("/srv/conf/org.example.Nest"));
}

TEST(ConfigDir, IgnoresARelativeOrEmptyXdgConfigHome) {
    set_env("HOME", "/home/nest");
    // The cast gives the list one element type; a bare nullptr would stop its deduction as const
    // char*.
    for (const char* xdg : {"relative/conf", "", static_cast<const char*>(nullptr)}) {
        set_env("XDG_CONFIG_HOME", xdg);
        EXPECT_EQ(config_dir(), fs::path("/home/nest/.config")) << (xdg ? xdg : "unset");
    }
}

TEST(HomeDir, TakesHomeAsItStands) {
    set_env("HOME", "not/absolute");
    EXPECT_EQ(home_dir(), fs::path("not/absolute"));
}

TEST(HomeDir, FallsBackToThePasswordDatabase) {
    set_env("XDG_CONFIG_HOME", nullptr);
    for (const char* home : {"", static_cast<const char*>(nullptr)}) {
        set_env("HOME", home);
        EXPECT_EQ(home_dir(), password_home());
        // An account without a home directory gives nullopt on both sides above, and then there is
        // no path to build .config from.
        if (auto expected = password_home()) {
            EXPECT_EQ(config_dir(), *expected / ".config");
        }
    }
}

} // namespace
} // namespace kelp
