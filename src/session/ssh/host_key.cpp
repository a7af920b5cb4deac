#include "session/ssh/host_key.hpp"

#include <libssh/libssh.h>
#include <openssl/evp.h>

#include <array>
#include <memory>

namespace kelp {

namespace {

constexpr std::string_view certificate_suffix = "-cert-v01@openssh.com";

std::uint32_t read_u32(std::span<const std::uint8_t> bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

bool is_base64_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '+' || c == '/';
}

struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};

} // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, bool padded) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    if (!padded) {
        while (!out.empty() && out.back() == '=') out.pop_back();
    }
    return out;
}

std::optional<Bytes> base64_decode(std::string_view text) {
    // EVP_DecodeBlock skips blanks and counts padding as data, so the shape
    // is checked here first.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '=') {
            if (i + 2 < text.size()) return std::nullopt;
            ++padding;
        } else if (padding > 0 || !is_base64_char(c)) {
            return std::nullopt;
        }
    }
    Bytes out(text.size() / 4 * 3);
    if (text.empty()) return out;
    const int decoded = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (decoded < 0 || static_cast<std::size_t>(decoded) < padding) return std::nullopt;
    out.resize(static_cast<std::size_t>(decoded) - padding);
    return out;
}

std::expected<PublicKey, std::string> parse_public_key(Bytes blob) {
    if (blob.size() < 4) return std::unexpected("key blob too short");
    const std::uint32_t length = read_u32(blob);
    if (length == 0 || length > blob.size() - 4) return std::unexpected("key blob has no key type");
    std::string type(blob.begin() + 4, blob.begin() + 4 + length);
    const ssh_keytypes_e kind = ssh_key_type_from_name(type.c_str());
    if (kind == SSH_KEYTYPE_UNKNOWN) return std::unexpected("unknown key type " + type);
    const std::string text = base64_encode(blob);
    ssh_key raw = nullptr;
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
    return "SHA256:" + base64_encode(std::span(digest.data(), digest_size), false);
}

std::string openssh_line(const PublicKey& key) { return key.type + " " + base64_encode(key.blob); }

bool is_certificate(const PublicKey& key) { return key.type.ends_with(certificate_suffix); }

} // namespace kelp
