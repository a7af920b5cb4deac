/*
 * Decodes UTF-8 byte by byte, keeping the open sequence in members so that the next call can
 * continue it. Once a byte is refused, the object stays bad.
 */
#include "session/utf8_check.hpp"

namespace kelp {

bool Utf8Check::take(std::string_view bytes) {
    // Indexed by sequence length: C0 AF takes two bytes but decodes to 0x2F, below 0x80, so it is
    // overlong.
    constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    for (const char c : bytes) {
        if (bad_) return false;
        const auto byte = static_cast<unsigned char>(c);
        if (pending_ == 0) {
            if (byte < 0x80) continue;
            if ((byte & 0xE0) == 0xC0) {
                length_ = 2;
                point_ = byte & 0x1F;
            } else if ((byte & 0xF0) == 0xE0) {
                length_ = 3;
                point_ = byte & 0x0F;
            } else if ((byte & 0xF8) == 0xF0) {
                length_ = 4;
                point_ = byte & 0x07;
            } else {
                bad_ = true;
                continue;
            }
            pending_ = length_ - 1;
            continue;
        }
        if ((byte & 0xC0) != 0x80) {
            bad_ = true;
            continue;
        }
        // E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        point_ = (point_ << 6) | (byte & 0x3F);
        if (--pending_ > 0) continue;
        bad_ = point_ < smallest[length_] || point_ > 0x10FFFF || (point_ >= 0xD800 && point_ <= 0xDFFF);
    }
    return !bad_;
}

bool is_valid_utf8(std::string_view text) {
    Utf8Check check;
    // take() accepts text that stops inside a sequence; complete() does not.
    check.take(text);
    return check.complete();
}

} // namespace kelp
