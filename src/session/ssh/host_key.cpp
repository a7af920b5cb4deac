/*
 * Checks SSH public key blobs and writes them out as fingerprints and OpenSSH key lines. A blob
 * begins with a length-prefixed type name, which is read from the blob itself and kept beside the
 * unchanged bytes. The text forms are built from these without parsing again.
 */
#include "session/ssh/host_key.hpp"

#include "session/base64.hpp"

#include <libssh/libssh.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

namespace kelp {

namespace {

constexpr std::string_view certificate_suffix = "-cert-v01@openssh.com";

// Big-endian, as SSH encodes lengths; the caller must make sure that four bytes are there.
std::uint32_t read_u32(std::span<const std::uint8_t> bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

std::string encode_blob(std::span<const std::uint8_t> bytes) {
    return base64_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};

} // namespace

std::optional<Bytes> decode_key_blob(std::string_view base64) {
    const auto bytes = base64_decode(base64);
    if (!bytes) return std::nullopt;
    return Bytes(bytes->begin(), bytes->end());
}

std::expected<PublicKey, std::string> parse_public_key(Bytes blob) {
    if (blob.size() < 4) return std::unexpected("key blob too short");
    const std::uint32_t length = read_u32(blob);
    // The size is at least 4 here, so the subtraction cannot wrap. A 51-byte Ed25519 blob has
    // length 11, within the 47 bytes left, and its type is bytes 4 to 14.
    if (length == 0 || length > blob.size() - 4) return std::unexpected("key blob has no key type");
    std::string type(blob.begin() + 4, blob.begin() + 4 + length);
    const ssh_keytypes_e kind = ssh_key_type_from_name(type.c_str());
    if (kind == SSH_KEYTYPE_UNKNOWN) return std::unexpected("unknown key type " + type);
    const std::string text = encode_blob(blob);
    ssh_key raw = nullptr;
    // Imported only to let libssh check the key: the result is freed at return and the original
    // blob is handed back.
    if (ssh_pki_import_pubkey_base64(text.c_str(), kind, &raw) != SSH_OK || raw == nullptr) {
        return std::unexpected("invalid " + type + " key");
    }
    std::unique_ptr<ssh_key_struct, KeyFree> key(raw);
    return PublicKey{std::move(type), std::move(blob)};
}

std::string fingerprint(std::span<const std::uint8_t> blob) {
    std::array<std::uint8_t, 32> digest{};
    std::size_t digest_size = 0;
    EVP_Q_digest(nullptr, "SHA256", nullptr, blob.data(), blob.size(), digest.data(), &digest_size);
    // A 32-byte digest gives 44 base64 characters, the last of them padding, so 43 remain.
    std::string text = encode_blob(std::span(digest.data(), digest_size));
    while (text.ends_with('=')) text.pop_back(); // fingerprints go without padding
    return "SHA256:" + text;
}

std::string openssh_line(const PublicKey& key) { return key.type + " " + encode_blob(key.blob); }

bool is_certificate(const PublicKey& key) { return key.type.ends_with(certificate_suffix); }

} // namespace kelp
