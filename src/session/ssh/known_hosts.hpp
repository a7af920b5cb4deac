#pragma once
// The known_hosts file in the OpenSSH format, as far as the program reads,
// appends and rewrites it: plain or hashed ("|1|salt|hash") host names, no wildcards, and
// line numbers that skip comment lines.

#include "session/ssh/host_key.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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

// The entries of the host in the file, handed to `visit` one at a time in
// file order while the file is read a piece at a time: memory stays small
// whatever the size of the file and however many entries the host has.
// What `visit` saw counts only when the lookup succeeds: it fails on text
// that is not UTF-8 and on a bad key of the host anywhere in the file. A
// file that cannot be opened has no entries, and anything but a regular
// file there is an error (never a wait).
std::expected<void, std::string> lookup_known_hosts(const std::filesystem::path& file, std::string_view host,
                                                    std::uint16_t port,
                                                    const std::function<void(KnownHost&&)>& visit);

// The two writers take turns under one lock on the file (see open_locked),
// so that a key learned by one window is never lost to another window's
// learning or rewrite. One that cannot get the lock in time fails without
// writing: what it wrote in another's turn could be cut or replaced by it,
// after it had said the key was stored. (A failed learning only means that
// the next connection asks or learns again.) Only a regular file is read
// or written; nothing waits on a FIFO or a device in its place. The error
// describes what failed.

// Learns a key: appends the entry in place (a line feed first unless the
// file ends with one, an empty or new file too), whole or not at all as far
// as append_whole can tell: a write that fails part way (a full disk) takes
// back its own part while that is still the end of the file. Missing
// folders are created, for a dangling link those of its target; a new file
// gets 0666 less the umask. Written in place, the file stays what it was: a
// link, a hard link, owner, group and bits.
std::expected<void, std::string> append_known_host(const std::filesystem::path& file, std::string_view host,
                                                   std::uint16_t port, const PublicKey& key);

// Accepts a changed key: the file's lines (a CR before the LF removed) but
// the host's entries of the key's algorithm, as the locked file holds them,
// comment lines always kept, then the entry as learning it would add it.
// The file must exist and be UTF-8. It is replaced whole (replace_file), so
// a failure at any step, a full disk above all, leaves it exactly as it was;
// a group that the new file cannot keep takes its bits with it.
std::expected<void, std::string> rewrite_known_hosts(const std::filesystem::path& file, std::string_view host,
                                                     std::uint16_t port, const PublicKey& key);

// The steps that read a changed entry back for the change report: the
// first entry of the host at `line`, looked up afresh (none when there is
// none or the lookup fails), its fingerprint, and "?" for none.
std::optional<PublicKey> known_host_key_at_line(const std::filesystem::path& file, std::string_view host,
                                                std::uint16_t port, std::size_t line);
std::optional<std::string> stored_key_fingerprint(const std::optional<PublicKey>& key);
std::string fingerprint_or_question_mark(const std::optional<std::string>& fingerprint);

} // namespace kelp
