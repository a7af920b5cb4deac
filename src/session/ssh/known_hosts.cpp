#include "session/ssh/known_hosts.hpp"

#include "config/unique_fd.hpp"
#include "session/base64.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace kelp {

namespace {

constexpr std::string_view hashed_prefix = "|1|";
constexpr std::size_t sha1_size = 20;
constexpr std::size_t write_buffer_size = 8192;
constexpr std::string_view not_utf8_text = "stream did not contain valid UTF-8";

std::string os_error(int code) { return std::generic_category().message(code); }

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t code = 0;
        if (lead < 0x80) { ++i; continue; }
        if (lead >= 0xC2 && lead <= 0xDF) { length = 2; code = lead & 0x1F; }
        else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; code = lead & 0x0F; }
        else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; code = lead & 0x07; }
        else return false;
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
        if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

bool host_list_matches(std::string_view list, std::string_view pattern) {
    for (std::string_view entry : split(list, ',')) {
        if (host_entry_matches(entry, pattern)) return true;
    }
    return false;
}

std::expected<std::string, std::string> read_whole(int fd) {
    std::string text;
    std::array<char, 8192> chunk{};
    for (;;) {
        const ssize_t got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (got == 0) return text;
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

struct OpenFailure {
    bool opened = false; // something is there, but not a file to use
    std::string text;
};

// Opens known_hosts without ever waiting on it: a FIFO (or a device) put in
// its place would block an ordinary open, so the open does not block and
// anything but a regular file is refused before it is read or written.
std::expected<UniqueFd, OpenFailure> open_regular(const std::filesystem::path& file, int flags, mode_t mode = 0) {
    UniqueFd fd(::open(file.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode));
    if (fd.get() < 0) return std::unexpected(OpenFailure{false, os_error(errno)});
    struct stat status{};
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(OpenFailure{true, os_error(errno)});
    if (!S_ISREG(status.st_mode)) return std::unexpected(OpenFailure{true, "not a regular file"});
    return fd;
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
    if (!valid_utf8(text)) return std::unexpected(std::string(not_utf8_text));
    std::vector<KnownHost> found;
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.starts_with('#')) continue;
        ++number;
        const auto fields = split(line, ' ');
        if (fields.size() < 3 || !host_list_matches(fields[0], pattern)) continue;
        auto blob = decode_key_blob(fields[2]);
        if (!blob) return std::unexpected("line " + std::to_string(number) + ": invalid Base64 key");
        auto key = parse_public_key(std::move(*blob));
        if (!key) return std::unexpected("line " + std::to_string(number) + ": " + key.error());
        found.push_back(KnownHost{number, std::move(*key)});
    }
    return found;
}

KnownHostsLookup lookup_known_hosts(const std::filesystem::path& file, std::string_view host,
                                    std::uint16_t port) {
    const auto fd = open_regular(file, O_RDONLY);
    if (!fd) {
        // Missing or not permitted: no entries. Something else in its place
        // cannot be read.
        if (!fd.error().opened) return std::vector<KnownHost>{};
        return std::unexpected(fd.error().text);
    }
    auto text = read_whole(fd->get());
    if (!text) return std::unexpected(text.error());
    return find_known_hosts(*text, host_pattern(host, port));
}

bool append_known_host(const std::filesystem::path& file, std::string_view host,
                       std::uint16_t port, const PublicKey& key) {
    std::error_code error;
    if (file.has_parent_path()) {
        std::filesystem::create_directories(file.parent_path(), error);
        if (error) return false;
    }
    const auto fd = open_regular(file, O_RDWR | O_APPEND | O_CREAT, 0666);
    if (!fd) {
        errno = fd.error().opened ? EINVAL : errno;
        return false;
    }
    const off_t size = ::lseek(fd->get(), 0, SEEK_END);
    if (size < 0) return false;
    char last = '\0';
    if (size > 0 && ::pread(fd->get(), &last, 1, size - 1) != 1) return false;
    std::string entry;
    entry.reserve(write_buffer_size);
    if (last != '\n') entry += '\n';
    entry += host_pattern(host, port);
    entry += ' ';
    entry += openssh_line(key);
    entry += '\n';
    return write_all(fd->get(), entry);
}

std::expected<std::string, std::string> read_known_hosts_text(const std::filesystem::path& file) {
    const auto fd = open_regular(file, O_RDONLY);
    if (!fd) return std::unexpected(fd.error().text);
    auto text = read_whole(fd->get());
    if (text && !valid_utf8(*text)) return std::unexpected(std::string(not_utf8_text));
    return text;
}

std::expected<void, std::string> write_known_hosts_text(const std::filesystem::path& file, std::string_view text) {
    const auto fd = open_regular(file, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (!fd) return std::unexpected(fd.error().text);
    if (!write_all(fd->get(), text)) return std::unexpected(os_error(errno));
    return {};
}

std::optional<PublicKey> known_host_key_at_line(const KnownHostsLookup& lookup, std::size_t line) {
    if (!lookup) return std::nullopt;
    for (const KnownHost& entry : *lookup) {
        if (entry.line == line) return entry.key;
    }
    return std::nullopt;
}

std::optional<std::string> stored_key_fingerprint(const std::optional<PublicKey>& key) {
    if (!key) return std::nullopt;
    return fingerprint(key->blob);
}

std::string fingerprint_or_question_mark(const std::optional<std::string>& fingerprint) {
    return fingerprint.value_or("?");
}

} // namespace kelp
