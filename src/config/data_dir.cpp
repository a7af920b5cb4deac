#include "config/data_dir.hpp"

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

std::expected<void, std::error_code> write_file_private(const fs::path& path, std::span<const char> bytes) {
    if (auto error = make_parents(path.parent_path())) return std::unexpected(error);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    std::size_t done = 0;
    std::error_code error;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = {errno, std::generic_category()};
            break;
        }
        if (n == 0) {
            error = std::make_error_code(std::errc::io_error);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (error) return std::unexpected(error);
    return {};
}

} // namespace kelp
