/*
 * Turns a program text into the path of a regular file, or into nothing. The search works on
 * places gathered beforehand, so it reads neither the environment nor /proc itself and touches the
 * disk only to test candidates. Splitting a text into components decides whether it is tried as a
 * path or looked for on PATH, and lets the first step recognise the running executable.
 */
#include "session/local/program_lookup.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <vector>

namespace kelp {
namespace fs = std::filesystem;
namespace {

std::optional<struct stat> status_following_links(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

bool is_plain_file(const fs::path& path) {
    auto st = status_following_links(path);
    return st && S_ISREG(st->st_mode);
}

// One execute bit of the three is enough, whoever is running: mode 0100 passes, 0644 does not.
// Starting the file may still be refused.
bool is_runnable_file(const fs::path& path) {
    auto st = status_following_links(path);
    return st && S_ISREG(st->st_mode) && (st->st_mode & 0111) != 0;
}

// The views point into the text, which must outlive them. "./a//b/" gives ".", "a", "b"; "/./a"
// gives "/", "a"; an empty text gives nothing.
std::vector<std::string_view> components(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    if (!text.empty() && text.front() == '/') {
        out.push_back("/");
        pos = 1;
    }
    bool first = out.empty();
    while (pos <= text.size()) {
        const std::size_t end = std::min(text.find('/', pos), text.size());
        const std::string_view part = text.substr(pos, end - pos);
        // Only a leading "." means something ("./x" is a path, not a name).
        if (!part.empty() && (part != "." || first)) out.push_back(part);
        if (!part.empty()) first = false;
        pos = end + 1;
    }
    return out;
}

std::optional<fs::path> beside_executable(std::string_view program, const fs::path& executable) {
    if (!executable.has_parent_path()) return std::nullopt;
    // Joining an absolute program drops the directory, so "/bin/sh" is tested here as it stands.
    const fs::path candidate = executable.parent_path() / fs::path(program);
    if (!is_plain_file(candidate)) return std::nullopt;
    // The executable itself is never the program, even when they share a name.
    if (same_path_components(candidate.native(), executable.native())) return std::nullopt;
    return candidate;
}

std::optional<fs::path> on_path(std::string_view program, std::string_view path_var) {
    std::size_t pos = 0;
    while (true) {
        const std::size_t end = std::min(path_var.find(':', pos), path_var.size());
        // An empty entry, as in "/bin::/usr/bin", leaves the bare program text, which is relative
        // to the current directory.
        const fs::path candidate = fs::path(path_var.substr(pos, end - pos)) / fs::path(program);
        if (is_runnable_file(candidate)) return candidate;
        if (end == path_var.size()) return std::nullopt;
        pos = end + 1;
    }
}

} // namespace

std::size_t path_component_count(std::string_view text) { return components(text).size(); }

bool same_path_components(std::string_view a, std::string_view b) { return components(a) == components(b); }

LookupPlaces current_lookup_places() {
    LookupPlaces places;
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (!error) places.executable = std::move(executable);
    if (const char* path = std::getenv("PATH")) places.path_var = std::string(path);
    return places;
}

std::optional<fs::path> find_program(std::string_view program, const LookupPlaces& places) {
    // A NUL cannot reach the file system; the text would be cut short there.
    if (program.find('\0') != std::string_view::npos) return std::nullopt;
    if (places.executable) {
        if (auto found = beside_executable(program, *places.executable)) return found;
    }
    // "./x" counts two and never reaches PATH; "x" and "x/" count one and do.
    if (path_component_count(program) > 1) {
        if (is_runnable_file(fs::path(program))) return fs::path(program);
        return std::nullopt;
    }
    // Unset differs from empty: an empty PATH still holds one empty entry.
    if (!places.path_var) return std::nullopt;
    return on_path(program, *places.path_var);
}

} // namespace kelp
