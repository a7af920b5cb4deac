#pragma once
// Host keys as the program handles them: the key blob (SSH-2 wire form),
// its fingerprint text and its OpenSSH one-line form.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelp {

using Bytes = std::vector<std::uint8_t>;

struct PublicKey {
    std::string type; // as the blob names it, e.g. "ssh-ed25519"
    Bytes blob;       // the whole key in its wire encoding

    bool operator==(const PublicKey&) const = default;
};

// The blob of a key given in Base64 (a known_hosts field, the library's
// export); none unless the text is strict, padded Base64.
std::optional<Bytes> decode_key_blob(std::string_view base64);

// Reads the key type from the blob and checks that the SSH library can parse
// the key; the error text describes what is wrong.
std::expected<PublicKey, std::string> parse_public_key(Bytes blob);

// "SHA256:" and the unpadded Base64 of the blob's SHA-256 digest.
std::string fingerprint(std::span<const std::uint8_t> blob);
// "type base64", without a comment.
std::string openssh_line(const PublicKey& key);

// OpenSSH certificate key types end in this suffix.
bool is_certificate(const PublicKey& key);

} // namespace kelp
