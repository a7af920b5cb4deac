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

// How long a writer waits for the lock. Holders keep it for a few
// milliseconds; one that keeps it longer is stuck, and is written past.
inline constexpr std::chrono::milliseconds lock_patience{2000};

// open_regular, then the lock, and then the check that the path still
// names the file held: a writer that replaces the file by renaming a new
// one over it does so under the lock, and whoever waited for it then opens
// the new file and waits again. A lock that cannot be had (waited for too
// long, or not offered by the file system) is gone without: the descriptor
// is then returned unlocked. A path that keeps being replaced fails with
// EAGAIN after a few rounds.
std::expected<UniqueFd, OpenFailure> open_locked(const std::filesystem::path& file, int flags, mode_t mode = 0);

} // namespace kelp
