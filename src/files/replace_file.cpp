#include "files/replace_file.hpp"

#include "files/unique_fd.hpp"
#include "files/write_all.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelp {
namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

fs::path directory_of(const fs::path& file) {
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// A new file beside `target`, removed again unless it was renamed into place.
// Made by open() with `bits`, so that the umask applies as to any new file
// (mkstemp would make it 0600 whatever the umask, and reading the umask
// means changing it, for every thread at once).
struct TempFile {
    std::string path;
    UniqueFd fd;

    TempFile(const fs::path& target, mode_t bits) {
        const std::string stem = (directory_of(target) / ("." + target.filename().string() + ".")).string();
        constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            unsigned char random[6] = {};
            if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) break;
            path = stem;
            for (const unsigned char r : random) path += letters[r % letters.size()];
            fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, bits));
            if (fd.get() >= 0) return;
            if (errno != EEXIST) break;
        }
        path.clear();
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
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return last_error();
    return {};
}

} // namespace

std::expected<void, std::error_code> replace_file(const fs::path& path, mode_t new_file_bits, const FileFiller& fill) {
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

    TempFile temp(target, new_file_bits);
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
    if (auto error = fill(temp.fd.get())) return std::unexpected(error);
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

std::expected<void, std::error_code> write_file_private(const fs::path& path, std::span<const char> bytes) {
    return replace_file(path, 0600, [&](int fd) { return write_all(fd, std::string_view(bytes.data(), bytes.size())); });
}

} // namespace kelp
