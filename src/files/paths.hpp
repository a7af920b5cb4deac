#pragma once
// Where a write lands: the file at the end of a chain of symbolic links, and
// the directories it needs.

#include <expected>
#include <filesystem>
#include <system_error>

namespace kelp {

// The file that `path` names once the symbolic links at its end are
// followed, whether that file exists or not: a dangling link names the file
// that writing through it creates. A relative link counts from the link's
// own directory. A chain longer than the system follows fails with ELOOP;
// a path that cannot be looked at fails with the lookup's error.
std::expected<std::filesystem::path, std::error_code> final_target(const std::filesystem::path& path);

// Creates `dir` and every missing ancestor with 0777 less the umask;
// existing directories are left as they are. An ancestor that is not a
// directory fails with ENOTDIR.
std::error_code make_directories(const std::filesystem::path& dir);

// Removes the file that `path` names at the end of its links; the links
// stay, so that the next write through them lands where they point. A
// file that is not there is no error.
std::error_code remove_final_target(const std::filesystem::path& path);

} // namespace kelp
