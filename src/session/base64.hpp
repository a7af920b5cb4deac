#pragma once
// Base64 with the standard alphabet and "=" padding. Decoding is strict: a
// symbol outside the alphabet, a length that is not a multiple of four,
// padding anywhere but at the end, or non-zero bits after the last whole
// byte make the text invalid.

#include "session/secret.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace kelp {

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

// The same for texts that must not linger in memory: every buffer the result
// passes through is wiped.
Secret base64_encode_secret(std::string_view bytes);
std::optional<Secret> base64_decode_secret(std::string_view text);

} // namespace kelp
