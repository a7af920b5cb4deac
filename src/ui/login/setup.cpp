/*
 * Turns a remembered login into a small TOML document and back, and makes and checks the salted
 * PIN hash stored with it. Reading goes from file to text to table to Setup, and a failure at any
 * step gives none instead of a half-filled result. Writing builds the whole document in memory
 * first, so a text that cannot be encoded stops it before the file is touched. The hash functions
 * work apart from the file: the caller puts the result of make_pin_hash into the Setup and later
 * hands that string to pin_matches.
 */
#include "ui/login/setup.hpp"

#include "config/state_toml.hpp"
#include "files/replace_file.hpp"
#include "session/credentials.hpp"
#include "session/utf8_check.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>

namespace kelp {

namespace {

constexpr std::size_t SALT_BYTES = 16;

// The cast matters where char is signed: bytes of 0x80 and up would be negative there and count as
// control characters. Tab counts as one too.
bool has_control(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return true;
    }
    return false;
}

// A text with a backslash or a double quote reads better as a literal string
// when it can be one.
std::optional<std::string> toml_string(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    // A TOML literal string has no escapes, so corp\anna can stand as 'corp\anna', while a text
    // that also holds a single quote must take the escaped basic form.
    const bool wants_literal = text.find_first_of("\\\"") != std::string_view::npos;
    if (wants_literal && text.find('\'') == std::string_view::npos && !has_control(text)) {
        return "'" + std::string(text) + "'";
    }
    return toml_basic_string(text);
}

std::string toml_bool(bool value) { return value ? "true" : "false"; }

// An absent key is a success that leaves the default in `out`; only a value of another type fails.
// value_exact does not convert, so an integer 1 is refused for a bool.
template <class T>
bool take(const toml::table& table, std::string_view key, T& out) {
    const toml::node* node = table.get(key);
    if (!node) return true;
    const auto value = node->value_exact<T>();
    if (!value) return false;
    out = *value;
    return true;
}

} // namespace

std::optional<Setup> parse_setup(std::string_view document) {
    // A key given twice does not parse, which is what is wanted here.
    const auto parsed = parse_state_toml(document);
    if (!parsed) return std::nullopt;
    const toml::table& table = *parsed;
    Setup setup;
    std::string pin;
    // take() answers true for an absent key as well, so presence is noted separately; a PIN key
    // with an empty string still sets pin_hash.
    const bool has_pin = table.contains("kiosk_pin");
    if (!take(table, "server", setup.server) || !take(table, "username", setup.username) ||
        !take(table, "login_shell", setup.login_shell) || !take(table, "remember_server", setup.remember_server) ||
        !take(table, "remember_username", setup.remember_username) || !take(table, "kiosk_pin", pin)) {
        return std::nullopt;
    }
    if (has_pin) setup.pin_hash = std::move(pin);
    return setup;
}

std::optional<Setup> read_setup(const std::filesystem::path& path) {
    const auto document = read_state_file(path);
    if (!document || !is_valid_utf8(*document)) return std::nullopt;
    return parse_setup(*document);
}

std::optional<std::string> setup_document(const Setup& setup) {
    const auto server = toml_string(setup.server);
    const auto username = toml_string(setup.username);
    if (!server || !username) return std::nullopt;
    std::string out = "server = " + *server + "\n";
    out += "username = " + *username + "\n";
    out += "login_shell = " + toml_bool(setup.login_shell) + "\n";
    out += "remember_server = " + toml_bool(setup.remember_server) + "\n";
    out += "remember_username = " + toml_bool(setup.remember_username) + "\n";
    // write_setup_kiosk_pin: absent means no line at all.
    if (setup.pin_hash) {
        const auto pin = toml_string(*setup.pin_hash);
        if (!pin) return std::nullopt;
        out += "kiosk_pin = " + *pin + "\n";
    }
    return out;
}

bool write_setup(const std::filesystem::path& path, const Setup& setup) {
    const auto document = setup_document(setup);
    return document && write_file_private(path, *document).has_value();
}

std::string hex_string(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view DIGITS = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 0xF];
    }
    return out;
}

// Hashes the two parts as one run of bytes with nothing between them, so "ab" and "c" give the
// same digest as "a" and "bc". The result is 64 lowercase hex digits.
std::string sha256_hex(std::string_view first, std::string_view second) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) throw std::bad_alloc();
    const bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, first.data(), first.size()) == 1 &&
                    EVP_DigestUpdate(ctx, second.data(), second.size()) == 1 &&
                    EVP_DigestFinal_ex(ctx, digest.data(), &length) == 1;
    // Freed before the check, so that the throw does not leak the context.
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("SHA-256 is not available");
    return hex_string(std::span<const std::uint8_t>(digest.data(), length));
}

std::string make_pin_hash(const Secret& pin) {
    // A failing random source leaves zero bytes where it drew nothing.
    std::array<std::uint8_t, SALT_BYTES> salt_bytes{};
    if (RAND_bytes(salt_bytes.data(), static_cast<int>(salt_bytes.size())) != 1) salt_bytes.fill(0);
    const std::string salt = hex_string(salt_bytes);
    // The salt goes into the hash as its 32 hex characters, not as the 16 raw bytes, because
    // pin_matches hashes the stored text before the dollar sign.
    std::string hash = salt + "$" + sha256_hex(salt, pin.view());
    return hash;
}

bool pin_matches(std::string_view stored, const Secret& typed) {
    const std::size_t dollar = stored.find('$');
    if (dollar == std::string_view::npos) return false;
    const std::string computed = sha256_hex(stored.substr(0, dollar), typed.view());
    const std::string_view expected = stored.substr(dollar + 1);
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides; its running time does not depend on where they differ.
    return computed.size() == expected.size() &&
           CRYPTO_memcmp(computed.data(), expected.data(), computed.size()) == 0;
}

} // namespace kelp
