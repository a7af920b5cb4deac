#pragma once
// The remembered login kept in setup.toml, and the salted hash of the kiosk
// PIN that it may hold.

#include "session/secret.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelp {

struct Setup {
    std::string server;   // empty when the configuration fixes the server
    std::string username; // trimmed
    bool login_shell = false;
    bool remember_server = true;
    bool remember_username = true;
    std::optional<std::string> pin_hash; // "{salt}${sha256}", kiosk mode only

    bool operator==(const Setup&) const = default;
};

// Anything odd about the file (missing, unreadable, not UTF-8, not TOML, a
// value of the wrong type) gives none, silently. Unknown keys are ignored.
std::optional<Setup> read_setup(const std::filesystem::path& path);
std::optional<Setup> parse_setup(std::string_view document);

// One "key = value" line per field; the PIN line only when there is a PIN.
// None when a text is not UTF-8.
std::optional<std::string> setup_document(const Setup& setup);
// Failures are the caller's to ignore.
bool write_setup(const std::filesystem::path& path, const Setup& setup);

std::string hex_string(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view first, std::string_view second);

// A fresh random salt and the hash of the PIN under it.
std::string make_pin_hash(const Secret& pin);
bool pin_matches(std::string_view stored, const Secret& typed);

} // namespace kelp
