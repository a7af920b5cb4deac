/*
 * Keeps passwords by key, either in a map of secrets or in a map of encoded texts that mirrors a
 * TOML file. Loading checks size, encoding and line form before parsing, and falls back to an
 * empty store. Each change to the file store updates the map first and then rewrites the whole
 * file from it. Because of that, a change whose write failed is included in the next write that
 * succeeds. Keys and values are quoted by the TOML helpers here, which refuse text that is not
 * UTF-8.
 */
#include "session/credentials.hpp"

#include "config/state_toml.hpp"
#include "files/os_error.hpp"
#include "files/paths.hpp"
#include "files/replace_file.hpp"
#include "session/base64.hpp"
#include "session/credentials_form.hpp"
#include "session/utf8_check.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace kelp {
namespace fs = std::filesystem;
namespace {

// An empty key is not bare, as TOML allows it only in quotes.
bool is_bare_key(std::string_view key) {
    if (key.empty()) return false;
    for (const char c : key) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_';
        if (!plain) return false;
    }
    return true;
}

bool is_control(char c) {
    // Without the cast, the bytes of non-ASCII characters would be negative where char is signed
    // and would count as control characters.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

void report_write_failure(const fs::path& path, const std::string& error) {
    const std::string line = "cant write " + path.string() + ": " + error + "\n";
    std::fputs(line.c_str(), stderr);
}

} // namespace

std::optional<std::string> toml_basic_string(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (is_control(c)) {
                constexpr std::string_view hex = "0123456789ABCDEF";
                const auto byte = static_cast<unsigned char>(c);
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::optional<std::string> toml_key(std::string_view key) {
    if (is_bare_key(key)) return std::string(key);
    if (!is_valid_utf8(key)) return std::nullopt;
    const bool wants_literal = key.find_first_of("\\\"") != std::string_view::npos;
    // A literal string has no escapes, so it can't contain its own quote. A key like
    // DOM\bob@host:22 is written in single quotes as it is, while o'neil\x needs a basic string
    // with the backslash doubled.
    const bool literal_can_hold = key.find('\'') == std::string_view::npos &&
                                  std::none_of(key.begin(), key.end(), is_control);
    if (wants_literal && literal_can_hold) return "'" + std::string(key) + "'";
    return toml_basic_string(key);
}

std::optional<std::string> credentials_document(const FileCredentials::Entries& entries) {
    std::string document;
    for (const auto& [key, stored] : entries) {
        auto key_text = toml_key(key);
        auto value_text = toml_basic_string(stored);
        // One entry that can't be written refuses the whole document, so that no password is left
        // out unnoticed.
        if (!key_text || !value_text) return std::nullopt;
        document += *key_text + " = " + *value_text + "\n";
    }
    return document;
}

std::optional<Secret> MemoryCredentials::get(std::string_view key) const {
    const auto found = secrets_.find(std::string(key));
    if (found == secrets_.end()) return std::nullopt;
    return found->second;
}

void MemoryCredentials::set(std::string_view key, Secret secret) {
    // Assigning over an older secret wipes its buffer.
    secrets_[std::string(key)] = std::move(secret);
}

void MemoryCredentials::remove(std::string_view key) { secrets_.erase(std::string(key)); }

FileCredentials::FileCredentials(fs::path path, Entries entries)
    : path_(std::move(path)), entries_(std::move(entries)) {}

FileCredentials FileCredentials::load(fs::path path) {
    Entries entries;
    // Only a regular file is read: a FIFO or a device put in its place must not
    // hang or flood the start of the program.
    const auto text = read_state_file(path, largest_credentials_file);
    // The form check has to come before the parser, which it spares the costly documents. The path
    // is kept even when the store starts empty, so a later set still knows where to write.
    if (!text || !is_valid_utf8(*text) || !in_credentials_form(*text)) return FileCredentials(std::move(path), {});
    const auto document = parse_state_toml(*text);
    if (!document) return FileCredentials(std::move(path), {});
    for (auto&& [key, value] : *document) {
        const auto* stored = value.as_string();
        // A single value of another type discards the entries already gathered too; the file is
        // taken whole or not at all.
        if (stored == nullptr) return FileCredentials(std::move(path), {});
        entries.insert_or_assign(std::string(key.str()), stored->get());
    }
    return FileCredentials(std::move(path), std::move(entries));
}

std::optional<Secret> FileCredentials::get(std::string_view key) const {
    const auto found = entries_.find(std::string(key));
    if (found == entries_.end()) return std::nullopt;
    // Undoes the outer encoding first, then the inner one. If either fails, or the password is not
    // UTF-8, the key reads as absent, but its entry stays in the map and in the file.
    const auto once = base64_decode_secret(found->second);
    if (!once) return std::nullopt;
    auto password = base64_decode_secret(once->view());
    if (!password || !is_valid_utf8(password->view())) return std::nullopt;
    return password;
}

void FileCredentials::set(std::string_view key, Secret secret) {
    // Encoded twice, to match get: "a" becomes "YQ==" and is stored as "WVE9PQ==". The
    // intermediate text is a Secret because one decoding turns it back into the password.
    const Secret once = base64_encode_secret(secret.view());
    entries_.insert_or_assign(std::string(key), base64_encode(once.view()));
    save();
}

void FileCredentials::remove(std::string_view key) {
    // An absent key changes nothing, so the file is not touched at all.
    const auto found = entries_.find(std::string(key));
    // Returning here matters for an empty store too, since save would otherwise delete the file,
    // even one that load had turned down.
    if (found == entries_.end()) return;
    entries_.erase(found);
    save();
}

void FileCredentials::save() const {
    if (entries_.empty()) {
        // Through a link, the file that holds the passwords is the one to go.
        if (auto error = remove_final_target(path_)) report_write_failure(path_, error.message());
        return;
    }
    // Built completely before the file is touched, so a refusal here or by the size check leaves
    // the file on disk as it was.
    const auto document = credentials_document(entries_);
    if (!document) {
        report_write_failure(path_, "a key or a stored text is not UTF-8");
        return;
    }
    // A file that the next start would not read back would lose every
    // password in it; the one it had stays instead.
    if (document->size() > largest_credentials_file) {
        report_write_failure(path_, os_error(EFBIG));
        return;
    }
    if (auto written = write_file_private(path_, std::string_view(*document)); !written) {
        report_write_failure(path_, written.error().message());
    }
}

std::unique_ptr<CredentialStore> choose_credential_store(bool keep_in_file, const std::optional<fs::path>& data_dir) {
    // Both conditions are needed: without a data directory there is no place for the file, and
    // passwords last only as long as the program runs.
    if (keep_in_file && data_dir) return std::make_unique<FileCredentials>(FileCredentials::load(*data_dir / "credentials"));
    return std::make_unique<MemoryCredentials>();
}

} // namespace kelp
