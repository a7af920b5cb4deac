/*
 * Ties what a test changes outside its own memory to an object's scope: a constructor makes a
 * directory or sets a variable, and the destructor removes or restores it, so objects undo their
 * work in reverse order of declaration. The file helpers do not throw when a file cannot be
 * opened.
 */
#pragma once
// Small helpers shared by the session tests: a private temporary directory,
// environment overrides, and a repaint callback that counts its calls.

#include "session/session.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

namespace kelp::testing {

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X's in place, so it needs this writable buffer, which afterwards
        // holds the real name.
        std::string pattern = (std::filesystem::temp_directory_path() / "kelp-session-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        // A test may have taken away its own access to the directory, which would stop remove_all.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& path, const std::string& text, mode_t mode = 0644) {
    // The temporary stream closes at the end of this statement, so the text is written before
    // chmod can make the file read-only.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    ::chmod(path.c_str(), mode);
}

inline std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Sets (or, with none, unsets) one environment variable for its lifetime.
class EnvOverride {
public:
    EnvOverride(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value) ::setenv(name_.c_str(), value->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }
    EnvOverride(const EnvOverride&) = delete;
    EnvOverride& operator=(const EnvOverride&) = delete;
    ~EnvOverride() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

struct RepaintCounter {
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    SharedRepaint repaint() const {
        // The callback holds its own share of the counter and may outlive this object.
        auto counted = calls;
        return std::make_shared<const RepaintCallback>([counted] { ++*counted; });
    }
    int count() const { return calls->load(); }
};

} // namespace kelp::testing
