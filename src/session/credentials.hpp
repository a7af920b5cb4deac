#pragma once
// Stored passwords, keyed by "{username}@{host}:{port}": kept in memory only,
// or also in the data directory's credentials file.

#include "session/secret.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kelp {

// None of the operations reports an error to the caller.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual std::optional<Secret> get(std::string_view key) const = 0;
    virtual void set(std::string_view key, Secret secret) = 0;
    virtual void remove(std::string_view key) = 0;
};

// Passwords for as long as the program runs; every secret is wiped when it is
// replaced, removed, or the store goes.
class MemoryCredentials final : public CredentialStore {
public:
    std::optional<Secret> get(std::string_view key) const override;
    void set(std::string_view key, Secret secret) override;
    void remove(std::string_view key) override;

private:
    std::unordered_map<std::string, Secret> secrets_;
};

// The largest credentials file that is read, and so the largest that is
// written. The file grows by a line with every login remembered (two
// hundred take some 15 KB; this holds about 850 such, or 65 with passwords
// of the login form's longest), and only lines of its own form reach the
// TOML reader (in_credentials_form): the slowest of those read at this
// size in 4 to 6 ms on a busy machine, the program's own lines in about
// 2 ms (bench/state_file_read prints the figures).
inline constexpr std::size_t largest_credentials_file = std::size_t{64} << 10;

// Passwords kept in a TOML file of `"key" = "value"` lines, one per key in key
// order, each value the password's Base64 encoded once more as Base64.
// Every change is written at once; a failed write is reported on standard
// error as "cant write {path}: {error}" and the change stays in memory. A
// file that would be larger than largest_credentials_file is not written
// ("File too large"): the one before stays.
class FileCredentials final : public CredentialStore {
public:
    using Entries = std::map<std::string, std::string>; // key -> stored text, byte order

    FileCredentials(std::filesystem::path path, Entries entries);
    // Reads the file; anything odd about it (missing, unreadable, larger
    // than largest_credentials_file, not UTF-8, not TOML, a value that is
    // not a string, lines not of the file's form) gives an empty store,
    // silently. Stored texts are checked only when they are asked for.
    static FileCredentials load(std::filesystem::path path);

    std::optional<Secret> get(std::string_view key) const override;
    void set(std::string_view key, Secret secret) override;
    void remove(std::string_view key) override;

    // Deletes the file when no entry is left, else writes it whole.
    void save() const;

    const std::filesystem::path& path() const noexcept { return path_; }
    const Entries& entries() const noexcept { return entries_; }

private:
    std::filesystem::path path_;
    Entries entries_;
};

// The store chosen at start: the file store (<data_dir>/credentials, loaded
// now) when passwords are to be kept in a file ([ssh] credentials = "unsafe")
// and there is a data directory; an empty memory store otherwise.
std::unique_ptr<CredentialStore> choose_credential_store(bool keep_in_file,
                                                         const std::optional<std::filesystem::path>& data_dir);

// TOML texts as the credentials file writes them; none for text that is not
// UTF-8. A key of ASCII letters, digits, "-" and "_" stays bare; one with a
// backslash or a double quote, but no single quote and no control character,
// becomes a literal string; any other a basic string with escapes.
std::optional<std::string> toml_key(std::string_view key);
std::optional<std::string> toml_basic_string(std::string_view text);
std::optional<std::string> credentials_document(const FileCredentials::Entries& entries);

} // namespace kelp
