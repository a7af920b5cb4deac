#pragma once
// Where the per-application state lives, and the one writer for its files.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace kelp {

// HOME when set and not empty, else the password database's entry.
std::optional<std::filesystem::path> home_dir();
// XDG_CONFIG_HOME when it is an absolute path, else <home>/.config.
std::optional<std::filesystem::path> config_dir();
// <config_dir>/<app_id>; not created until something is written there.
std::optional<std::filesystem::path> data_dir(std::string_view app_id);

// The whole of a regular file, or none: a missing or unreadable file, or a
// FIFO, a device or anything else in its place, which is never waited on.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

// Writes the whole file, creating missing parent directories (0777 less the
// umask). The bytes go to a new file beside the target, which is synced and
// then renamed over it, so a failure at any step (a full disk) leaves the
// previous file whole. A new file is owner-only (0600 less the umask); an
// existing one keeps its bits and owner. A symbolic link is written through.
// Never prints.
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
