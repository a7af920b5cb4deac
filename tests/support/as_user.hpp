#pragma once
// Work done as an ordinary user by a test that runs as root (as CI runs it):
// a child process with the ids that setpriv --reuid --regid --clear-groups
// would give it, and no powers of root left.

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace kelp::testing_support {

// An id that no user or group of this machine has: its files and its
// groups are this test's alone.
inline uid_t unused_id() {
    uid_t id = 54321;
    while (::getpwuid(id) != nullptr || ::getgrgid(id) != nullptr) ++id;
    return id;
}

// True when `work` returned true, run as user `id` whose only group is
// `group`. Leaving uid 0 for another clears every capability.
inline bool as_user(uid_t id, gid_t group, const std::function<bool()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 || ::setresuid(id, id, id) != 0) {
            ::_exit(2);
        }
        ::_exit(work() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// As above, with the user's group of the same id: a group of their own.
inline bool as_user(uid_t id, const std::function<bool()>& work) { return as_user(id, id, work); }

} // namespace kelp::testing_support
