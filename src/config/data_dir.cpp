#include "config/data_dir.hpp"

#include "config/unique_fd.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelp {
namespace fs = std::filesystem;

std::optional<fs::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && *found->pw_dir != '\0') {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

std::optional<fs::path> config_dir() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return fs::path(xdg);
    if (auto home = home_dir()) return *home / ".config";
    return std::nullopt;
}

std::optional<fs::path> data_dir(std::string_view app_id) {
    if (auto config = config_dir()) return *config / fs::path(app_id);
    return std::nullopt;
}

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Far beyond any state file of ours; a bigger one counts as unreadable rather
// than filling memory at start.
constexpr off_t largest_state_file = off_t{64} << 20;

fs::path directory_of(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// A new owner-only file beside `target` (0600 less the umask), removed again
// unless it was renamed into place.
struct TempFile {
    std::string path;
    UniqueFd fd;

    explicit TempFile(const fs::path& target)
        : path((directory_of(target) / ("." + target.filename().string() + ".XXXXXX")).string()),
          fd(::mkostemp(path.data(), O_CLOEXEC)) {
        if (fd.get() < 0) path.clear();
    }
    ~TempFile() {
        if (!path.empty()) ::unlink(path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
};

// A symbolic link stays a link: the file it points at is the one replaced.
fs::path write_target(const fs::path& path) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(path, error))) return path;
    const fs::path resolved = fs::weakly_canonical(path, error);
    return error ? path : resolved;
}

std::error_code write_all(int fd, std::span<const char> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return last_error();
        if (n == 0) return std::make_error_code(std::errc::io_error);
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// create_directories would do, but it reports an existing non-directory
// ancestor less plainly than mkdir's own errno.
std::error_code make_parents(const fs::path& dir) {
    if (dir.empty()) return {};
    struct stat st{};
    if (::stat(dir.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? std::error_code{} : std::make_error_code(std::errc::not_a_directory);
    }
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto error = make_parents(dir.parent_path())) return error;
    }
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return {errno, std::generic_category()};
    return {};
}

} // namespace

std::optional<std::string> read_regular_file(const fs::path& path) {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::nullopt;
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > largest_state_file) return std::nullopt;
    std::string text;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        // A file that grows while it is read is still bounded.
        if (text.size() + static_cast<std::size_t>(n) > largest_state_file) return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

std::expected<void, std::error_code> write_file_private(const fs::path& path, std::span<const char> bytes) {
    const fs::path target = write_target(path);
    if (auto error = make_parents(target.parent_path())) return std::unexpected(error);
    struct stat existing{};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return std::unexpected(last_error());
    // Replacing a FIFO or a device would lose what the user put there.
    if (exists && !S_ISREG(existing.st_mode)) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    // A file the user cannot write stays as it is, as it would if written in
    // place, although the directory would allow replacing it.
    if (exists && ::access(target.c_str(), W_OK) != 0) return std::unexpected(last_error());

    TempFile temp(target);
    if (temp.fd.get() < 0) return std::unexpected(last_error());
    if (exists) {
        // Owner first: changing it may clear the set-id bits set by fchmod.
        struct stat made{};
        if (::fstat(temp.fd.get(), &made) != 0) return std::unexpected(last_error());
        if ((made.st_uid != existing.st_uid || made.st_gid != existing.st_gid) &&
            ::fchown(temp.fd.get(), existing.st_uid, existing.st_gid) != 0) {
            return std::unexpected(last_error());
        }
        if (::fchmod(temp.fd.get(), existing.st_mode & 07777) != 0) return std::unexpected(last_error());
    }
    if (auto error = write_all(temp.fd.get(), bytes)) return std::unexpected(error);
    // The rename must not reach the disk before the bytes it points at.
    if (::fsync(temp.fd.get()) != 0) return std::unexpected(last_error());
    if (::close(temp.fd.release()) != 0) return std::unexpected(last_error());
    if (::rename(temp.path.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
    temp.path.clear();
    // Makes the rename itself durable; the file is already whole either way.
    const UniqueFd dir(::open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

} // namespace kelp
