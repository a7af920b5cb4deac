// The state machine follows the DEC/ANSI parser diagram (vt100.net, "A parser
// for DEC's ANSI-compatible video terminals"), with these changes for a UTF-8
// byte stream: bytes 0x80..0x9F are not C1 controls but UTF-8 continuation
// bytes, so C1 controls arrive only as decoded characters U+0080..U+009F and
// a string ends only with BEL (OSC) or ESC \; and ':' separates
// sub-parameters instead of sending the sequence to the ignore state.

#include "term/vt_parser.hpp"

#include "term/utf8.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kelp {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kBel = 0x07;
constexpr std::uint8_t kCan = 0x18;
constexpr std::uint8_t kSub = 0x1A;
constexpr std::uint8_t kDel = 0x7F;

constexpr bool is_c0(std::uint8_t b) noexcept { return b < 0x20; }
constexpr bool is_intermediate(std::uint8_t b) noexcept { return b >= 0x20 && b <= 0x2F; }
constexpr bool is_param(std::uint8_t b) noexcept { return b >= 0x30 && b <= 0x3B; }
constexpr bool is_private_marker(std::uint8_t b) noexcept { return b >= 0x3C && b <= 0x3F; }
constexpr bool is_final(std::uint8_t b) noexcept { return b >= 0x40 && b <= 0x7E; }
// CAN and SUB abort any sequence.
constexpr bool is_cancel(std::uint8_t b) noexcept { return b == kCan || b == kSub; }

// The end of the text run starting at it: the longest prefix of [it, end)
// that is complete, valid UTF-8 without ESC. Eight bytes at a time while the
// text is ASCII.
const std::uint8_t* text_run_end(const std::uint8_t* it, const std::uint8_t* end) noexcept {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    constexpr std::uint64_t kEscs = kOnes * kEsc;
    while (it != end) {
        while (end - it >= 8) {
            std::uint64_t word;
            std::memcpy(&word, it, sizeof word);
            // Flags bytes with the high bit set and bytes equal to ESC (the
            // zero-byte test on word ^ ESC...ESC). That test can also flag a
            // byte above a true match, never below one, so the lowest flag
            // is exact.
            const std::uint64_t x = word ^ kEscs;
            const std::uint64_t flags = (word | ((x - kOnes) & ~x)) & kHighBits;
            if (flags) {
                it += std::countr_zero(flags) / 8;
                break;
            }
            it += 8;
        }
        if (it == end) break;
        const std::uint8_t byte = *it;
        if (byte < 0x80) {
            if (byte == kEsc) break;
            ++it;
            continue;
        }
        const std::size_t length = utf8::decode(it, static_cast<std::size_t>(end - it)).length;
        if (length == 0) break;
        it += length;
    }
    return it;
}

// The value of the leading decimal digits of word (eight bytes as they lie in
// memory) and how many there are (0..8), without a branch per digit.
struct Digits {
    std::uint32_t value;
    unsigned count;
};

constexpr Digits leading_digits(std::uint64_t word) noexcept {
    constexpr std::uint64_t kZeros = 0x3030303030303030ull;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    // A byte below '0' borrows, one above '9' carries into its high bit, and
    // a byte >= 0x80 has it already. Borrows and carries only run upwards,
    // so the lowest flagged byte is the first non-digit.
    const std::uint64_t non_digits = ((word - kZeros) | (word + 0x4646464646464646ull) | word) & kHighBits;
    const unsigned count = non_digits ? static_cast<unsigned>(std::countr_zero(non_digits)) / 8 : 8;
    if (count == 0) return {0, 0};
    // Digits to the top bytes (leading zeros below), then pairs, quads and
    // the whole: the first digit is the lowest byte and the most significant.
    std::uint64_t d = (word - kZeros) << (8 * (8 - count));
    d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFull;
    d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFFull;
    d = (d * 10000 + (d >> 32)) & 0xFFFFFFFFull;
    return {static_cast<std::uint32_t>(d), count};
}

static_assert(leading_digits(0x3837363534333231ull).value == 12345678); // "12345678"
static_assert(leading_digits(0x0000003B32313030ull).value == 12);       // "0012;"
static_assert(leading_digits(0x0000003B32313030ull).count == 4);
static_assert(leading_digits(0x000000000000006Dull).count == 0);        // "m"

} // namespace

void VtParser::advance(VtPerformer& p, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* it = bytes.data();
    const std::uint8_t* const end = it + bytes.size();
    while (it != end) {
        if (state_ == VtState::Ground && utf8_needed_ == 0) {
            // Fast path: hand the text up to the next ESC over in one piece,
            // as far as it is complete, valid UTF-8.
            const std::uint8_t* run_end = text_run_end(it, end);
            if (run_end != it) {
                p.dispatch_text_run({reinterpret_cast<const char*>(it),
                                     static_cast<std::size_t>(run_end - it)});
                it = run_end;
                continue;
            }
            if (*it == kEsc && end - it >= 2 && it[1] == '[') {
                // The commonest sequence start, without two state steps.
                enter(VtState::CsiEntry);
                it += 2;
                continue;
            }
        } else if (state_ == VtState::CsiEntry || state_ == VtState::CsiParam) {
            // Parameters are most of a CSI sequence's bytes: take them in a
            // tight loop rather than a state step per byte.
            it = scan_params(it, end);
            if (it == end) break;
            if (is_final(*it)) {
                p.csi_dispatch(params_, {intermediates_.data(), intermediate_count_}, overflow_, *it);
                enter(VtState::Ground);
                ++it;
                continue;
            }
        }
        step(p, *it++);
    }
}

void VtParser::step(VtPerformer& p, std::uint8_t byte) {
    switch (state_) {
    case VtState::Ground: return ground(p, byte);
    case VtState::Escape: return escape(p, byte);
    case VtState::EscapeIntermediate: return escape_intermediate(p, byte);
    case VtState::CsiEntry: return csi_entry(p, byte);
    case VtState::CsiParam: return csi_param(p, byte);
    case VtState::CsiIntermediate: return csi_intermediate(p, byte);
    case VtState::CsiIgnore: return csi_ignore(p, byte);
    case VtState::DcsEntry: return dcs_entry(p, byte);
    case VtState::DcsParam: return dcs_param(p, byte);
    case VtState::DcsIntermediate: return dcs_intermediate(p, byte);
    case VtState::DcsPassthrough: return dcs_passthrough(p, byte);
    case VtState::DcsIgnore: return dcs_ignore(p, byte);
    case VtState::OscString: return osc_string(p, byte);
    case VtState::SosPmApcString: return sos_pm_apc_string(p, byte);
    }
}

// ---- ground and UTF-8 ----------------------------------------------------

void VtParser::ground(VtPerformer& p, std::uint8_t byte) {
    if (byte >= 0x80 || utf8_needed_ != 0) return decode(p, byte);
    if (byte == kEsc) return enter(VtState::Escape);
    if (is_c0(byte)) return p.execute(byte);
    p.print(byte); // 0x20..0x7F, DEL included
}

void VtParser::decode(VtPerformer& p, std::uint8_t byte) {
    if (utf8_needed_ != 0) {
        if (byte >= utf8_low_ && byte <= utf8_high_) {
            utf8_code_ = (utf8_code_ << 6) | (byte & 0x3Fu);
            utf8_low_ = 0x80;
            utf8_high_ = 0xBF;
            if (--utf8_needed_ == 0) emit_char(p, utf8_code_);
            return;
        }
        // The sequence broke off: it becomes one replacement character and
        // the byte starts afresh.
        flush_utf8(p);
        return ground(p, byte);
    }
    const utf8::Lead lead = utf8::kLeads[byte];
    if (lead.needed == 0) return emit_char(p, utf8::kReplacement);
    utf8_code_ = byte & lead.payload_mask;
    utf8_needed_ = lead.needed;
    utf8_low_ = lead.low;
    utf8_high_ = lead.high;
}

void VtParser::flush_utf8(VtPerformer& p) {
    if (utf8_needed_ == 0) return;
    utf8_needed_ = 0;
    utf8_low_ = 0x80;
    utf8_high_ = 0xBF;
    emit_char(p, utf8::kReplacement);
}

void VtParser::emit_char(VtPerformer& p, char32_t ch) {
    if (utf8::is_control(ch))
        p.execute(static_cast<std::uint8_t>(ch));
    else
        p.print(ch);
}

// ---- escape --------------------------------------------------------------

void VtParser::escape(VtPerformer& p, std::uint8_t byte) {
    if (byte == kEsc) return enter(VtState::Escape);
    if (is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    if (is_c0(byte)) return p.execute(byte);
    if (is_intermediate(byte)) {
        collect(byte);
        return enter(VtState::EscapeIntermediate);
    }
    switch (byte) {
    case '[': return enter(VtState::CsiEntry);
    case ']': return enter(VtState::OscString);
    case 'P': return enter(VtState::DcsEntry);
    case 'X':
    case '^':
    case '_': return enter(VtState::SosPmApcString);
    default: break;
    }
    if (byte >= 0x30 && byte <= 0x7E) {
        p.esc_dispatch({intermediates_.data(), intermediate_count_}, overflow_, byte);
        return enter(VtState::Ground);
    }
    // DEL and bytes above 0x7F are ignored inside a sequence.
}

void VtParser::escape_intermediate(VtPerformer& p, std::uint8_t byte) {
    if (byte == kEsc) return enter(VtState::Escape);
    if (is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    if (is_c0(byte)) return p.execute(byte);
    if (is_intermediate(byte)) return collect(byte);
    if (byte >= 0x30 && byte <= 0x7E) {
        p.esc_dispatch({intermediates_.data(), intermediate_count_}, overflow_, byte);
        return enter(VtState::Ground);
    }
}

// ---- CSI -----------------------------------------------------------------

void VtParser::csi_entry(VtPerformer& p, std::uint8_t byte) {
    if (byte == kEsc) return enter(VtState::Escape);
    if (is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    if (is_c0(byte)) return p.execute(byte);
    if (is_intermediate(byte)) {
        collect(byte);
        return enter(VtState::CsiIntermediate);
    }
    if (is_param(byte)) {
        param_byte(byte);
        return enter(VtState::CsiParam);
    }
    if (is_private_marker(byte)) {
        collect(byte);
        return enter(VtState::CsiParam);
    }
    if (is_final(byte)) {
        p.csi_dispatch(params_, {intermediates_.data(), intermediate_count_}, overflow_, byte);
        return enter(VtState::Ground);
    }
}

void VtParser::csi_param(VtPerformer& p, std::uint8_t byte) {
    if (byte == kEsc) return enter(VtState::Escape);
    if (is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    if (is_c0(byte)) return p.execute(byte);
    if (is_param(byte)) return param_byte(byte);
    if (is_private_marker(byte)) return enter(VtState::CsiIgnore);
    if (is_intermediate(byte)) {
        collect(byte);
        return enter(VtState::CsiIntermediate);
    }
    if (is_final(byte)) {
        p.csi_dispatch(params_, {intermediates_.data(), intermediate_count_}, overflow_, byte);
        return enter(VtState::Ground);
    }
}

void VtParser::csi_intermediate(VtPerformer& p, std::uint8_t byte) {
    if (byte == kEsc) return enter(VtState::Escape);
    if (is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    if (is_c0(byte)) return p.execute(byte);
    if (is_intermediate(byte)) return collect(byte);
    if (is_param(byte) || is_private_marker(byte)) return enter(VtState::CsiIgnore);
    if (is_final(byte)) {
        p.csi_dispatch(params_, {intermediates_.data(), intermediate_count_}, overflow_, byte);
        return enter(VtState::Ground);
    }
}

void VtParser::csi_ignore(VtPerformer& p, std::uint8_t byte) {
    if (byte == kEsc) return enter(VtState::Escape);
    if (is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    if (is_c0(byte)) return p.execute(byte);
    if (is_final(byte)) return enter(VtState::Ground);
}

// ---- DCS: recognised so that its end is found, and otherwise consumed ----

void VtParser::dcs_entry(VtPerformer& p, std::uint8_t byte) {
    if (byte == kEsc) return enter(VtState::Escape);
    if (is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    if (is_intermediate(byte)) return enter(VtState::DcsIntermediate);
    if (is_param(byte) || is_private_marker(byte)) return enter(VtState::DcsParam);
    if (is_final(byte)) return enter(VtState::DcsPassthrough);
}

void VtParser::dcs_param(VtPerformer& p, std::uint8_t byte) {
    if (byte == kEsc) return enter(VtState::Escape);
    if (is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    if (is_intermediate(byte)) return enter(VtState::DcsIntermediate);
    if (is_private_marker(byte)) return enter(VtState::DcsIgnore);
    if (is_final(byte)) return enter(VtState::DcsPassthrough);
}

void VtParser::dcs_intermediate(VtPerformer& p, std::uint8_t byte) {
    if (byte == kEsc) return enter(VtState::Escape);
    if (is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    if (is_param(byte) || is_private_marker(byte)) return enter(VtState::DcsIgnore);
    if (is_final(byte)) return enter(VtState::DcsPassthrough);
}

void VtParser::dcs_passthrough(VtPerformer& p, std::uint8_t byte) {
    if (byte == kEsc) return enter(VtState::Escape);
    if (is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
}

void VtParser::dcs_ignore(VtPerformer& p, std::uint8_t byte) { dcs_passthrough(p, byte); }

// ---- strings -------------------------------------------------------------

void VtParser::osc_string(VtPerformer& p, std::uint8_t byte) {
    if (byte == kBel) {
        osc_end(p, true);
        return enter(VtState::Ground);
    }
    if (byte == kEsc) {
        // ESC ends the string; ESC \ (the string terminator) then finishes
        // in the escape state as an ordinary ESC sequence.
        osc_end(p, false);
        return enter(VtState::Escape);
    }
    if (is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    if (is_c0(byte)) return;
    osc_put(byte);
}

void VtParser::sos_pm_apc_string(VtPerformer& p, std::uint8_t byte) {
    if (byte == kEsc) return enter(VtState::Escape);
    if (is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
}

// ---- collecting ------------------------------------------------------------

void VtParser::enter(VtState next) noexcept {
    state_ = next;
    switch (next) {
    case VtState::Escape:
    case VtState::CsiEntry:
    case VtState::DcsEntry: clear_sequence(); break;
    case VtState::OscString:
        osc_size_ = 0;
        osc_param_count_ = 1;
        osc_starts_[0] = 0;
        break;
    case VtState::Ground:
    case VtState::EscapeIntermediate:
    case VtState::CsiParam:
    case VtState::CsiIntermediate:
    case VtState::CsiIgnore:
    case VtState::DcsParam:
    case VtState::DcsIntermediate:
    case VtState::DcsPassthrough:
    case VtState::DcsIgnore:
    case VtState::SosPmApcString: break;
    }
}

void VtParser::clear_sequence() noexcept {
    params_.value_count_ = 0;
    params_.group_count_ = 0;
    params_.starts_[0] = 0;
    params_open_ = false;
    intermediate_count_ = 0;
    overflow_ = false;
}

void VtParser::collect(std::uint8_t byte) noexcept {
    if (intermediate_count_ == kMaxIntermediates) {
        overflow_ = true;
        return;
    }
    intermediates_[intermediate_count_++] = byte;
}

void VtParser::begin_value(bool new_group) noexcept {
    if (params_.value_count_ == kMaxCsiValues) {
        overflow_ = true;
        return;
    }
    if (new_group) params_.starts_[params_.group_count_++] = params_.value_count_;
    params_.values_[params_.value_count_++] = 0;
    params_.starts_[params_.group_count_] = params_.value_count_;
}

void VtParser::param_byte(std::uint8_t byte) noexcept {
    if (!params_open_) {
        params_open_ = true;
        begin_value(true);
    }
    if (byte == ';') return begin_value(true);
    if (byte == ':') return begin_value(false);
    if (overflow_) return; // the digits of a value that found no room
    std::uint16_t& value = params_.values_[params_.value_count_ - 1];
    const std::uint32_t next = value * 10u + (byte - '0');
    value = static_cast<std::uint16_t>(std::min(next, kMaxParamValue));
}

const std::uint8_t* VtParser::scan_params(const std::uint8_t* it, const std::uint8_t* end) noexcept {
    const std::uint8_t* const start = it;
    while (it != end) {
        const std::uint8_t byte = *it;
        if (byte >= '0' && byte <= '9') {
            if (!params_open_) {
                params_open_ = true;
                begin_value(true);
            }
            std::uint32_t value = params_.values_[params_.value_count_ - 1];
            if (value == 0 && end - it >= 8) {
                std::uint64_t word;
                std::memcpy(&word, it, sizeof word);
                const Digits digits = leading_digits(word);
                value = std::min(digits.value, kMaxParamValue);
                it += digits.count;
            }
            // Digits beyond eight, or near the end of the chunk.
            while (it != end && *it >= '0' && *it <= '9') {
                value = std::min(value * 10u + (*it - '0'), kMaxParamValue);
                ++it;
            }
            // Digits of a value that found no room change nothing.
            if (!overflow_) params_.values_[params_.value_count_ - 1] = static_cast<std::uint16_t>(value);
            continue;
        }
        if (byte != ';' && byte != ':') break;
        param_byte(byte);
        ++it;
    }
    if (it != start) state_ = VtState::CsiParam;
    return it;
}

void VtParser::osc_put(std::uint8_t byte) noexcept {
    if (byte == ';' && osc_param_count_ < kMaxOscParams) {
        osc_starts_[osc_param_count_++] = static_cast<std::uint16_t>(osc_size_);
        return;
    }
    if (osc_size_ < kMaxOscBytes) osc_bytes_[osc_size_++] = byte;
}

void VtParser::osc_end(VtPerformer& p, bool bell_terminated) {
    std::array<std::string_view, kMaxOscParams> fields;
    const auto* bytes = reinterpret_cast<const char*>(osc_bytes_.data());
    for (std::size_t i = 0; i < osc_param_count_; ++i) {
        const std::size_t from = osc_starts_[i];
        const std::size_t to = i + 1 < osc_param_count_ ? osc_starts_[i + 1] : osc_size_;
        fields[i] = std::string_view(bytes + from, to - from);
    }
    p.osc_dispatch({fields.data(), osc_param_count_}, bell_terminated);
}

} // namespace kelp
