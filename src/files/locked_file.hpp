#pragma once
// Writers of one file taking turns: an exclusive advisory lock (flock) on
// the file that the path names, held as long as the descriptor is open.

#include "files/regular_file.hpp"
#include "files/unique_fd.hpp"

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>

namespace kelp {

// How long a writer waits for the lock in all. Holders keep it for a few
// milliseconds; one that keeps it longer is stuck, or held up by a disk
// far slower than any should be, and the writer gives up.
inline constexpr std::chrono::milliseconds lock_patience{2000};

// open_regular, then the lock, and then the check that the path still
// names the file held: a writer that replaces the file by renaming a new
// one over it does so under the lock, and whoever waited for it then opens
// the new file and waits again. A lock held by another writer for all of
// lock_patience fails with EWOULDBLOCK, and a path that keeps being
// replaced with EAGAIN after a few rounds: no descriptor is handed out
// without the lock. Only where the file system offers no lock at all
// (EOPNOTSUPP, ENOLCK) is the descriptor returned unlocked: there no writer
// of the file can hold it, so none is written past.
std::expected<UniqueFd, OpenFailure> open_locked(const std::filesystem::path& file, int flags, mode_t mode = 0);

} // namespace kelp
