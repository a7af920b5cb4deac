#include "session/ssh/known_hosts.hpp"

#include "files/buffered_out.hpp"
#include "files/locked_file.hpp"
#include "files/os_error.hpp"
#include "files/paths.hpp"
#include "files/regular_file.hpp"
#include "files/replace_file.hpp"
#include "files/write_all.hpp"
#include "session/base64.hpp"
#include "session/utf8_check.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <span>
#include <unistd.h>
#include <utility>

namespace kelp {

namespace {

constexpr std::string_view hashed_prefix = "|1|";
constexpr std::size_t sha1_size = 20;
constexpr std::string_view not_utf8_text = "stream did not contain valid UTF-8";
// What a line may hold of a host entry and of a key. No key of any SSH type
// comes near (a 16384-bit RSA key is under 3 KiB of Base64), nor does a
// hashed host name: a longer entry is no match, a longer key of the host a
// bad key. Nothing else of a line is kept.
constexpr std::size_t longest_entry = 64 * 1024;
constexpr std::size_t longest_key = 64 * 1024;

// The lookup of one host pattern over the file's bytes as they come, in
// pieces of any size: it keeps the host entry being looked at and, on a line
// of the host, its key field, so memory stays small whatever the size of
// the file or of one of its lines.
class KnownHostsScanner {
public:
    KnownHostsScanner(std::string_view pattern, std::function<void(KnownHost&&)> visit)
        : pattern_(pattern), entry_limit_(std::max(longest_entry, pattern.size())), visit_(std::move(visit)) {}

    // False once the outcome is settled (the text is not UTF-8).
    bool feed(std::string_view bytes) {
        if (!utf8_.take(bytes)) return false;
        for (const char c : bytes) take(c);
        return true;
    }

    std::expected<void, std::string> finish() {
        if (line_started_) end_line();
        if (!utf8_.complete()) return std::unexpected(std::string(not_utf8_text));
        if (failure_) return std::unexpected(*failure_);
        return {};
    }

private:
    void take(char c) {
        if (!line_started_) {
            line_started_ = true;
            comment_ = c == '#';
        }
        if (c == '\n') {
            end_line();
            return;
        }
        // After a bad key only the rest of the file's UTF-8 still matters.
        if (comment_ || failure_) return;
        // Fields are split at each single space; a line has at least three
        // to count (host list, key type, key), and those after the third
        // are a comment.
        switch (field_) {
        case 0:
            if (c == ' ' || c == ',') {
                end_entry();
                if (c == ' ') field_ = 1;
            } else if (entry_.size() < entry_limit_) {
                entry_ += c;
            } else {
                entry_too_long_ = true;
            }
            return;
        case 1:
            if (c == ' ') field_ = 2;
            return;
        case 2:
            if (c == ' ') {
                field_ = 3;
            } else if (matches_ && key_.size() < longest_key) {
                key_ += c;
            } else if (matches_) {
                key_too_long_ = true;
            }
            return;
        default:
            return;
        }
    }

    void end_entry() {
        if (!matches_ && !entry_too_long_) matches_ = host_entry_matches(entry_, pattern_);
        entry_.clear();
        entry_too_long_ = false;
    }

    void end_line() {
        if (!comment_) ++number_;
        if (!comment_ && !failure_ && field_ >= 2 && matches_) take_key();
        line_started_ = false;
        comment_ = false;
        field_ = 0;
        matches_ = false;
        entry_.clear();
        entry_too_long_ = false;
        key_.clear();
        key_too_long_ = false;
    }

    // A bad key of the host fails the lookup; the first such line is the one
    // reported.
    void take_key() {
        const std::string line = "line " + std::to_string(number_) + ": ";
        if (key_too_long_) {
            failure_ = line + "key too long";
            return;
        }
        auto blob = decode_key_blob(key_);
        if (!blob) {
            failure_ = line + "invalid Base64 key";
            return;
        }
        auto key = parse_public_key(std::move(*blob));
        if (!key) {
            failure_ = line + key.error();
            return;
        }
        visit_(KnownHost{number_, std::move(*key)});
    }

    std::string pattern_;
    std::size_t entry_limit_;
    Utf8Check utf8_;
    std::function<void(KnownHost&&)> visit_;
    std::size_t number_ = 0;
    std::optional<std::string> failure_;
    // The line being read.
    bool line_started_ = false;
    bool comment_ = false;
    int field_ = 0;
    bool matches_ = false;
    std::string entry_;
    bool entry_too_long_ = false;
    std::string key_;
    bool key_too_long_ = false;
};

std::string entry_line(std::string_view host, std::uint16_t port, const PublicKey& key) {
    return host_pattern(host, port) + " " + openssh_line(key) + "\n";
}

// The file's lines without those numbered in `drop`, numbered as the lookup
// numbers them (comment lines are not counted, and always kept); each kept
// line goes out without a CR before its LF and with an LF of its own. Fed
// the file in pieces of any size.
class KeptLines {
public:
    // `drop` is in ascending order.
    KeptLines(std::span<const std::size_t> drop, BufferedOut& out) : drop_(drop), out_(out) {}

    std::error_code feed(std::string_view bytes) {
        while (!bytes.empty()) {
            if (at_line_start_) {
                at_line_start_ = false;
                keep_ = bytes.front() == '#' || !dropped(++number_);
            }
            const std::size_t end = bytes.find('\n');
            std::string_view text = bytes.substr(0, end);
            if (keep_ && !text.empty()) {
                // A CR at the end of a piece may yet turn out to end its line.
                if (held_cr_) {
                    if (auto error = out_.put("\r")) return error;
                }
                held_cr_ = text.back() == '\r';
                if (held_cr_) text.remove_suffix(1);
                if (auto error = out_.put(text)) return error;
            }
            if (end == std::string_view::npos) return {};
            if (keep_) {
                if (auto error = out_.put("\n")) return error;
            }
            held_cr_ = false;
            at_line_start_ = true;
            bytes.remove_prefix(end + 1);
        }
        return {};
    }

    // Ends a last line that has no LF.
    std::error_code finish() {
        if (at_line_start_ || !keep_) return {};
        return out_.put("\n");
    }

private:
    bool dropped(std::size_t line) {
        while (!drop_.empty() && drop_.front() < line) drop_ = drop_.subspan(1);
        return !drop_.empty() && drop_.front() == line;
    }

    std::span<const std::size_t> drop_;
    BufferedOut& out_;
    std::size_t number_ = 0;
    bool at_line_start_ = true;
    bool keep_ = true;
    bool held_cr_ = false;
};

// The lookup of `pattern` over the rest of an open file.
std::expected<void, std::string> scan_known_hosts(int fd, std::string_view pattern,
                                                  const std::function<void(KnownHost&&)>& visit) {
    KnownHostsScanner scanner(pattern, visit);
    if (auto error = read_chunks(fd, [&](std::string_view piece) { return scanner.feed(piece); })) {
        return std::unexpected(error.message());
    }
    return scanner.finish();
}

// What opening the file for a writer does when there is none.
enum class WhenMissing { create, fail };

// The file, held under the writers' lock. Learning creates it (0666 less
// the umask, as OpenSSH does) and appends; a rewrite only reads it, but
// opens it for writing too: where flock is served by record locks (NFS),
// an exclusive one is only had that way.
std::expected<UniqueFd, std::string> open_for_writer(const std::filesystem::path& file, WhenMissing missing) {
    auto fd = missing == WhenMissing::create ? open_locked(file, O_RDWR | O_APPEND | O_CREAT, 0666)
                                             : open_locked(file, O_RDWR);
    if (!fd) return std::unexpected(fd.error().text);
    return std::move(*fd);
}

} // namespace

std::string host_pattern(std::string_view host, std::uint16_t port) {
    if (port == 22) return std::string(host);
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

bool host_entry_matches(std::string_view entry, std::string_view pattern) {
    if (!entry.starts_with(hashed_prefix)) return entry == pattern;
    const std::string_view rest = entry.substr(hashed_prefix.size());
    const std::size_t bar = rest.find('|');
    if (bar == std::string_view::npos) return false;
    const auto salt = base64_decode(rest.substr(0, bar));
    const auto hash = base64_decode(rest.substr(bar + 1));
    if (!salt || !hash || hash->size() != sha1_size) return false;
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int mac_size = 0;
    if (HMAC(EVP_sha1(), salt->data(), static_cast<int>(salt->size()),
             reinterpret_cast<const unsigned char*>(pattern.data()), pattern.size(), mac.data(),
             &mac_size) == nullptr ||
        mac_size != sha1_size) {
        return false;
    }
    return CRYPTO_memcmp(mac.data(), hash->data(), sha1_size) == 0;
}

KnownHostsLookup find_known_hosts(std::string_view text, std::string_view pattern) {
    std::vector<KnownHost> found;
    KnownHostsScanner scanner(pattern, [&](KnownHost&& entry) { found.push_back(std::move(entry)); });
    scanner.feed(text);
    if (auto done = scanner.finish(); !done) return std::unexpected(done.error());
    return found;
}

std::expected<void, std::string> lookup_known_hosts(const std::filesystem::path& file, std::string_view host,
                                                    std::uint16_t port,
                                                    const std::function<void(KnownHost&&)>& visit) {
    const auto fd = open_regular(file, O_RDONLY);
    if (!fd) {
        // Missing or not permitted: no entries. Something else in its place
        // cannot be read.
        if (!fd.error().something_there) return {};
        return std::unexpected(fd.error().text);
    }
    return scan_known_hosts(fd->get(), host_pattern(host, port), visit);
}

std::expected<void, std::string> append_known_host(const std::filesystem::path& file, std::string_view host,
                                                   std::uint16_t port, const PublicKey& key) {
    // Through a dangling link the file is created where the link points.
    const auto target = final_target(file);
    if (!target) return std::unexpected(target.error().message());
    if (auto error = make_directories(target->parent_path())) return std::unexpected(error.message());
    const auto held = open_for_writer(file, WhenMissing::create);
    if (!held) return std::unexpected(held.error());
    const auto end = file_end(held->get());
    if (!end) return std::unexpected(end.error().message());
    // A file that does not end with a line feed gets one first (a new or
    // empty file too).
    const std::string entry = (end->last == '\n' ? "" : "\n") + entry_line(host, port, key);
    if (auto error = append_whole(held->get(), entry)) return std::unexpected(error.message());
    return {};
}

std::expected<void, std::string> rewrite_known_hosts(const std::filesystem::path& file, std::string_view host,
                                                     std::uint16_t port, const PublicKey& key) {
    const auto held = open_for_writer(file, WhenMissing::fail);
    if (!held) return std::unexpected(held.error());
    // The lines to drop are found in the content that is rewritten: a line
    // number from before the lock could name another line by now.
    std::vector<std::size_t> drop;
    const auto looked_up = scan_known_hosts(held->get(), host_pattern(host, port), [&](KnownHost&& entry) {
        if (entry.key.type == key.type) drop.push_back(entry.line);
    });
    if (!looked_up) return std::unexpected(looked_up.error());
    if (::lseek(held->get(), 0, SEEK_SET) != 0) return std::unexpected(os_error(errno));
    // Read and written the way learning a key has always created it:
    // 0666 less the umask for a new file. The lock is held until the new
    // file has taken the old one's name.
    const auto replaced = replace_file(file, 0666, [&](int fd) {
        BufferedOut out(fd);
        KeptLines kept(drop, out);
        std::error_code error;
        if (auto read = read_chunks(held->get(), [&](std::string_view piece) {
                error = kept.feed(piece);
                return !error;
            })) {
            return read;
        }
        if (error) return error;
        if (auto ended = kept.finish()) return ended;
        // What learning a key would do to the file left: a line feed first
        // when nothing is left of it.
        if (!out.written()) {
            if (auto put = out.put("\n")) return put;
        }
        if (auto put = out.put(entry_line(host, port, key))) return put;
        return out.flush();
    });
    if (!replaced) return std::unexpected(replaced.error().message());
    return {};
}

std::optional<PublicKey> known_host_key_at_line(const std::filesystem::path& file, std::string_view host,
                                                std::uint16_t port, std::size_t line) {
    std::optional<PublicKey> found;
    const auto looked_up = lookup_known_hosts(file, host, port, [&](KnownHost&& entry) {
        if (!found && entry.line == line) found = std::move(entry.key);
    });
    if (!looked_up) return std::nullopt;
    return found;
}

std::optional<std::string> stored_key_fingerprint(const std::optional<PublicKey>& key) {
    if (!key) return std::nullopt;
    return fingerprint(key->blob);
}

std::string fingerprint_or_question_mark(const std::optional<std::string>& fingerprint) {
    return fingerprint.value_or("?");
}

} // namespace kelp
