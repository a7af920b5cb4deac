#pragma once
// Replacing a file whole, so that no failure leaves it cut or emptied.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace kelp {

// Writes the new content into the descriptor of the new file; an error
// abandons the replacement.
using FileFiller = std::function<std::error_code(int fd)>;

// Lets `fill` write the new content to a new file beside the one that
// `path` names, syncs it and renames it over that file. A symbolic link,
// dangling or not, stays a link: the file at the end of its chain is the one
// replaced (or created), and the directories it needs are created (0777
// less the umask). A failure at any step (a full disk) leaves the previous
// file as it was and no new file behind. A new file gets `new_file_bits`
// less the umask; an existing one keeps its bits, and its owner and group
// as far as the user may give them (what cannot be kept becomes the
// user's; that never fails the write). A group that cannot be kept takes
// its bits with it: the group's read, write and run bits are cleared.
// Anything but a regular file there is refused (EINVAL), and so is a file
// the user may not write; so is a file in a directory the user may not
// write (EACCES), since the new file is made beside it. A hard link to the
// file keeps the previous content.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& path, mode_t new_file_bits,
                                                  const FileFiller& fill);

// The writer of the private state files: replace_file with `bytes`, a new
// file owner-only (0600 less the umask). Never prints.
std::expected<void, std::error_code> write_file_private(const std::filesystem::path& path,
                                                        std::span<const char> bytes);
inline std::expected<void, std::error_code> write_file_private(const std::filesystem::path& path,
                                                               std::string_view text) {
    return write_file_private(path, std::span<const char>(text.data(), text.size()));
}
// A std::string converts to both of the above; this picks one.
inline std::expected<void, std::error_code> write_file_private(const std::filesystem::path& path,
                                                               const std::string& text) {
    return write_file_private(path, std::string_view(text));
}

} // namespace kelp
