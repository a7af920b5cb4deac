#include "files/paths.hpp"

#include "files/os_error.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace kelp {
namespace fs = std::filesystem;

namespace {

// As many links as the kernel follows in one lookup.
constexpr int most_links = 40;

std::expected<std::string, std::error_code> link_text(const fs::path& link) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
        if (n < 0) return std::unexpected(errno_code(errno));
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

} // namespace

// std::filesystem::weakly_canonical stops at a dangling link instead of
// naming its target, so the chain is followed here link by link.
std::expected<fs::path, std::error_code> final_target(const fs::path& path) {
    fs::path at = path;
    for (int followed = 0;; ++followed) {
        struct stat st{};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT) return at;
            return std::unexpected(errno_code(errno));
        }
        if (!S_ISLNK(st.st_mode)) return at;
        if (followed == most_links) return std::unexpected(errno_code(ELOOP));
        auto text = link_text(at);
        if (!text) return std::unexpected(text.error());
        const fs::path target(*text);
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
}

// create_directories would do, but it reports an existing non-directory
// ancestor less plainly than mkdir's own errno.
std::error_code make_directories(const fs::path& dir) {
    if (dir.empty()) return {};
    struct stat st{};
    if (::stat(dir.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode) ? std::error_code{} : std::make_error_code(std::errc::not_a_directory);
    }
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto error = make_directories(dir.parent_path())) return error;
    }
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return errno_code(errno);
    return {};
}

std::error_code remove_final_target(const fs::path& path) {
    const auto target = final_target(path);
    if (!target) return target.error();
    if (::unlink(target->c_str()) != 0 && errno != ENOENT) return errno_code(errno);
    return {};
}

} // namespace kelp
