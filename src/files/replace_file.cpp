#include "files/replace_file.hpp"

#include "files/os_error.hpp"
#include "files/paths.hpp"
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

} // namespace

std::expected<void, std::error_code> replace_file(const fs::path& path, mode_t new_file_bits, const FileFiller& fill) {
    const auto target = final_target(path);
    if (!target) return std::unexpected(target.error());
    if (auto error = make_directories(target->parent_path())) return std::unexpected(error);
    struct stat existing{};
    const bool exists = ::stat(target->c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return std::unexpected(errno_code(errno));
    // Replacing a FIFO or a device would lose what the user put there.
    if (exists && !S_ISREG(existing.st_mode)) {
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    // A file the user cannot write stays as it is, as it would if written in
    // place, although the directory would allow replacing it.
    if (exists && ::access(target->c_str(), W_OK) != 0) return std::unexpected(errno_code(errno));

    TempFile temp(*target, new_file_bits);
    if (temp.fd.get() < 0) return std::unexpected(errno_code(errno));
    if (exists) {
        // Owner first: changing it may clear the set-id bits set by fchmod.
        // Only the superuser gives a file away, and a user only to a group
        // of their own (after `sudo chown user` the group is still root's):
        // what cannot be kept becomes the user's, rather than the file
        // staying unwritable for good.
        struct stat made{};
        if (::fstat(temp.fd.get(), &made) != 0) return std::unexpected(errno_code(errno));
        gid_t group = made.st_gid;
        if (made.st_uid != existing.st_uid || made.st_gid != existing.st_gid) {
            const bool kept = ::fchown(temp.fd.get(), existing.st_uid, existing.st_gid) == 0 ||
                              (made.st_gid != existing.st_gid &&
                               ::fchown(temp.fd.get(), static_cast<uid_t>(-1), existing.st_gid) == 0);
            if (kept) group = existing.st_gid;
        }
        mode_t bits = existing.st_mode & 07777;
        // The group's bits were given to the old group. The user's own is
        // often one that every user shares (`users`): a credentials file
        // readable by root's group must not become readable by all of them.
        if (group != existing.st_gid) bits &= ~mode_t{S_IRWXG};
        if (::fchmod(temp.fd.get(), bits) != 0) return std::unexpected(errno_code(errno));
    }
    if (auto error = fill(temp.fd.get())) return std::unexpected(error);
    // The rename must not reach the disk before the bytes it points at.
    if (::fsync(temp.fd.get()) != 0) return std::unexpected(errno_code(errno));
    if (::close(temp.fd.release()) != 0) return std::unexpected(errno_code(errno));
    if (::rename(temp.path.c_str(), target->c_str()) != 0) return std::unexpected(errno_code(errno));
    temp.path.clear();
    // Makes the rename itself durable; the file is already whole either way.
    const UniqueFd dir(::open(directory_of(*target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

std::expected<void, std::error_code> write_file_private(const fs::path& path, std::span<const char> bytes) {
    return replace_file(path, 0600, [&](int fd) { return write_all(fd, std::string_view(bytes.data(), bytes.size())); });
}

} // namespace kelp
