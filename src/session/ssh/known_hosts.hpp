#pragma once
// The known_hosts file in the OpenSSH format, as far as the program reads and
// appends it: plain or hashed ("|1|salt|hash") host names, no wildcards, and
// line numbers that skip comment lines.

#include "session/ssh/host_key.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelp {

struct KnownHost {
    std::size_t line = 0; // comment lines are not counted
    PublicKey key;

    bool operator==(const KnownHost&) const = default;
};

using KnownHostsLookup = std::expected<std::vector<KnownHost>, std::string>;

// "host" on port 22, "[host]:port" otherwise.
std::string host_pattern(std::string_view host, std::uint16_t port);

// One entry of a host list: equal to the pattern, or its salted HMAC-SHA1.
bool host_entry_matches(std::string_view entry, std::string_view pattern);

// The entries of `text` whose host list matches `pattern`, in file order.
// Fails on text that is not UTF-8 and on a matching line whose key is bad.
KnownHostsLookup find_known_hosts(std::string_view text, std::string_view pattern);

// The same on a file; a file that cannot be opened has no entries, and
// anything but a regular file there is an error (never a wait).
KnownHostsLookup lookup_known_hosts(const std::filesystem::path& file, std::string_view host,
                                    std::uint16_t port);

// Appends one entry, creating the file and its folders as needed. False on
// any failure, with errno telling why (EINVAL: not a regular file).
bool append_known_host(const std::filesystem::path& file, std::string_view host,
                       std::uint16_t port, const PublicKey& key);

// The whole file as UTF-8 text, and its replacement, for the rewrite that
// accepts a changed key. Only a regular file is read or written (a new one
// is created); nothing waits on a FIFO or a device in its place.
std::expected<std::string, std::string> read_known_hosts_text(const std::filesystem::path& file);
std::expected<void, std::string> write_known_hosts_text(const std::filesystem::path& file, std::string_view text);

// The steps that read a changed entry back for the change report.
std::optional<PublicKey> known_host_key_at_line(const KnownHostsLookup& lookup, std::size_t line);
std::optional<std::string> stored_key_fingerprint(const std::optional<PublicKey>& key);
std::string fingerprint_or_question_mark(const std::optional<std::string>& fingerprint);

} // namespace kelp
