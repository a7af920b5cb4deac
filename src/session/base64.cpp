/*
 * Converts between bytes and Base64, with one encoder and one decoder shared by the std::string
 * and Secret versions. Both work in groups of three bytes and four symbols through a small scratch
 * block that is wiped when the function returns, whichever way it does. The decoder appends group
 * by group, so after a failure the output holds a partial result, which the public functions drop
 * in favour of nullopt.
 */
#include "session/base64.hpp"

#include <openssl/crypto.h>

#include <array>
#include <cstdint>

namespace kelp {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Must not be 0, which is the value of 'A'.
constexpr int invalid = -1;

// Covers each of the 256 byte values, so the lookup needs no range check. '=' is not in the
// alphabet and stays invalid here.
constexpr std::array<int, 256> make_decode_table() {
    std::array<int, 256> table{};
    for (auto& value : table) value = invalid;
    for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
}
constexpr std::array<int, 256> decode_table = make_decode_table();

// The scratch blocks may hold pieces of a password.
struct WipeOnExit {
    void* bytes;
    std::size_t size;
    // Unlike a plain memset before the end of a buffer's life, this call is not optimised away.
    ~WipeOnExit() { OPENSSL_cleanse(bytes, size); }
};

// Out is std::string or Secret: both append a view.
template <class Out>
void encode_into(std::string_view bytes, Out& out) {
    std::size_t i = 0;
    char quad[4];
    const WipeOnExit wipe_quad{quad, sizeof quad};
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 4D 61 6E, which splits into 19, 22, 5 and 46 and gives "TWFu".
        const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                                (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        quad[0] = alphabet[(n >> 18) & 63];
        quad[1] = alphabet[(n >> 12) & 63];
        quad[2] = alphabet[(n >> 6) & 63];
        quad[3] = alphabet[n & 63];
        out.append(std::string_view(quad, 4));
    }
    // One or two bytes may be left. "M" becomes "TQ==" and "Ma" becomes "TWE=", the missing low
    // bits being zero.
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return;
    std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
    quad[0] = alphabet[(n >> 18) & 63];
    quad[1] = alphabet[(n >> 12) & 63];
    quad[2] = rest == 2 ? alphabet[(n >> 6) & 63] : '=';
    quad[3] = '=';
    out.append(std::string_view(quad, 4));
}

template <class Out>
bool decode_into(std::string_view text, Out& out) {
    // Empty text passes and decodes to no bytes.
    if (text.size() % 4 != 0) return false;
    char triple[3];
    const WipeOnExit wipe_triple{triple, sizeof triple};
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        // Padding is counted in the last group only; a '=' elsewhere goes through the table and
        // fails there.
        if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
        int v[4];
        for (int k = 0; k < 4 - pad; ++k) {
            v[k] = decode_table[static_cast<unsigned char>(text[i + k])];
            if (v[k] == invalid) return false;
        }
        for (int k = 4 - pad; k < 4; ++k) v[k] = 0;
        // The bits beyond the last whole byte must be zero.
        if (pad == 1 && (v[2] & 0x3) != 0) return false;
        // "TQ==" passes as Q is 16, but "TR==" has a stray low bit (17) and fails. So each byte
        // string has exactly one accepted spelling.
        if (pad == 2 && (v[1] & 0xF) != 0) return false;
        const std::uint32_t n = (std::uint32_t(v[0]) << 18) | (std::uint32_t(v[1]) << 12) |
                                (std::uint32_t(v[2]) << 6) | std::uint32_t(v[3]);
        triple[0] = static_cast<char>((n >> 16) & 0xFF);
        triple[1] = static_cast<char>((n >> 8) & 0xFF);
        triple[2] = static_cast<char>(n & 0xFF);
        out.append(std::string_view(triple, static_cast<std::size_t>(3 - pad)));
    }
    return true;
}

} // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 symbols.
    out.reserve((bytes.size() + 2) / 3 * 4);
    encode_into(bytes, out);
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::string out;
    if (!decode_into(text, out)) return std::nullopt;
    return out;
}

Secret base64_encode_secret(std::string_view bytes) {
    Secret out;
    encode_into(bytes, out);
    return out;
}

std::optional<Secret> base64_decode_secret(std::string_view text) {
    Secret out;
    if (!decode_into(text, out)) return std::nullopt;
    return out;
}

} // namespace kelp
