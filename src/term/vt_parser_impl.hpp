/*
 * Splits a byte stream into text, controls and escape sequences and passes each to the performer.
 * advance takes text runs and CSI parameters in bulk and sends the remaining bytes through step to
 * the handler of the current state. Handlers gather a sequence's parts in the parser's members,
 * and a final byte or terminator dispatches them. Storage is cleared by enter when a sequence
 * starts, not when it ends, so a handler that starts one must go through enter. The intermediates
 * and OSC fields given to the performer are views into those members, which later sequences
 * overwrite.
 */
#pragma once
// The VT parser's state steps, as templates over the performer: with the
// terminal model as performer every call is direct and the hot paths inline.
// Included by vt_parser.hpp only.
//
// The state machine follows the DEC/ANSI parser diagram (vt100.net, "A parser
// for DEC's ANSI-compatible video terminals"), with these changes for a UTF-8
// byte stream: bytes 0x80..0x9F are not C1 controls but UTF-8 continuation
// bytes, so C1 controls arrive only as decoded characters U+0080..U+009F and
// a string ends only with BEL (OSC) or ESC \; and ':' separates
// sub-parameters instead of sending the sequence to the ignore state.

#include "term/utf8.hpp"
#include "term/vt_bytes.hpp"

#include <array>
#include <concepts>
#include <string_view>

namespace kelp {

template <class P>
    requires std::derived_from<P, VtPerformer>
void VtParser::advance(P& p, std::span<const std::uint8_t> bytes) {
    const std::uint8_t* it = bytes.data();
    const std::uint8_t* const end = it + bytes.size();
    while (it != end) {
        // A character left unfinished by the previous call must be completed by decode first, so
        // the fast path waits until no continuation bytes are due.
        if (state_ == VtState::Ground && utf8_needed_ == 0) {
            // Fast path: hand the text up to the next ESC over in one piece,
            // as far as it is complete, valid UTF-8.
            const std::uint8_t* run_end = vt::text_run_end(it, end);
            if (run_end != it) {
                // The run stops only at ESC or at broken or cut-off UTF-8, so it can contain line
                // feeds and other controls, which the performer receives within the text.
                p.dispatch_text_run({reinterpret_cast<const char*>(it),
                                     static_cast<std::size_t>(run_end - it)});
                it = run_end;
                continue;
            }
            // If ESC is the last byte of the chunk, step handles it instead and escape sees the
            // '[' in the next call; both ways end in a cleared CsiEntry.
            if (*it == vt::kEsc && end - it >= 2 && it[1] == '[') {
                // The commonest sequence start, without two state steps.
                enter(VtState::CsiEntry);
                it += 2;
                continue;
            }
        } else if (state_ == VtState::CsiEntry || state_ == VtState::CsiParam) {
            // Parameters are most of a CSI sequence's bytes: take them in a
            // tight loop rather than a state step per byte.
            it = scan_params(it, end);
            // The chunk ended among the parameters; params_ and state_ hold what was read until
            // the next call.
            if (it == end) break;
            if (vt::is_final(*it)) {
                dispatch_csi(p, *it++);
                continue;
            }
        }
        // Besides the ground state's leftovers, this takes the bytes that interrupt CSI
        // parameters. The state survives a C0 control, so ESC [ 1 LF 2 m executes the line feed
        // and then dispatches the parameter 12.
        step(p, *it++);
    }
}

template <class P>
void VtParser::step(P& p, std::uint8_t byte) {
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

template <class P>
void VtParser::ground(P& p, std::uint8_t byte) {
    // While a character is unfinished even an ASCII byte goes to decode, which must first end the
    // broken sequence.
    if (byte >= 0x80 || utf8_needed_ != 0) return decode(p, byte);
    if (byte == vt::kEsc) return enter(VtState::Escape);
    if (vt::is_c0(byte)) return p.execute(byte);
    p.print(byte); // 0x20..0x7F, DEL included
}

// Builds a code point across calls, six bits per continuation byte: E2 leaves 2, 82 makes it 0x82
// and AC makes it 0x20AC, the euro sign.
template <class P>
void VtParser::decode(P& p, std::uint8_t byte) {
    if (utf8_needed_ != 0) {
        if (byte >= utf8_low_ && byte <= utf8_high_) {
            utf8_code_ = (utf8_code_ << 6) | (byte & 0x3Fu);
            // The lead byte narrows the range of the first continuation byte only: after E0 it
            // must be A0 to BF, and any later one may be 80 to BF.
            utf8_low_ = 0x80;
            utf8_high_ = 0xBF;
            if (--utf8_needed_ == 0) emit_char(p, utf8_code_);
            return;
        }
        // The sequence broke off: it becomes one replacement character and
        // the byte starts afresh.
        flush_utf8(p);
        // The recursion ends here because flush_utf8 has set utf8_needed_ to zero. E2 82 41 thus
        // gives one U+FFFD and then 'A'.
        return ground(p, byte);
    }
    const utf8::Lead lead = utf8::kLeads[byte];
    // The byte cannot start a character, such as a stray continuation byte, and is replaced on its
    // own.
    if (lead.needed == 0) return emit_char(p, utf8::kReplacement);
    utf8_code_ = byte & lead.payload_mask;
    utf8_needed_ = lead.needed;
    utf8_low_ = lead.low;
    utf8_high_ = lead.high;
}

template <class P>
void VtParser::flush_utf8(P& p) {
    if (utf8_needed_ == 0) return;
    utf8_needed_ = 0;
    utf8_low_ = 0x80;
    utf8_high_ = 0xBF;
    emit_char(p, utf8::kReplacement);
}

template <class P>
void VtParser::emit_char(P& p, char32_t ch) {
    // Decoded C1 controls fit in one byte, so the cast keeps their value: C2 85 is executed as
    // 0x85.
    if (utf8::is_control(ch))
        p.execute(static_cast<std::uint8_t>(ch));
    else
        p.print(ch);
}

// ---- escape --------------------------------------------------------------

template <class P>
void VtParser::escape(P& p, std::uint8_t byte) {
    if (byte == vt::kEsc) return enter(VtState::Escape);
    // CAN and SUB are C0 bytes too, so this test must precede the general one, which would execute
    // them but leave the sequence open. The other handlers keep the same order.
    if (vt::is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    if (vt::is_c0(byte)) return p.execute(byte);
    if (vt::is_intermediate(byte)) {
        // Entering EscapeIntermediate does not clear the sequence, so the byte collected here is
        // still there at dispatch.
        collect(byte);
        return enter(VtState::EscapeIntermediate);
    }
    // These introducers lie within the range of final bytes tested below, so they have to be
    // picked out first.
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

template <class P>
void VtParser::escape_intermediate(P& p, std::uint8_t byte) {
    if (byte == vt::kEsc) return enter(VtState::Escape);
    if (vt::is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    if (vt::is_c0(byte)) return p.execute(byte);
    if (vt::is_intermediate(byte)) return collect(byte);
    // After an intermediate there are no introducers: '[' is an ordinary final byte here. ESC ( B
    // dispatches '(' as the intermediate and B as the final.
    if (byte >= 0x30 && byte <= 0x7E) {
        p.esc_dispatch({intermediates_.data(), intermediate_count_}, overflow_, byte);
        return enter(VtState::Ground);
    }
}

// ---- CSI -----------------------------------------------------------------

template <class P>
void VtParser::csi_entry(P& p, std::uint8_t byte) {
    if (byte == vt::kEsc) return enter(VtState::Escape);
    if (vt::is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    if (vt::is_c0(byte)) return p.execute(byte);
    if (vt::is_intermediate(byte)) {
        collect(byte);
        return enter(VtState::CsiIntermediate);
    }
    if (vt::is_param(byte)) {
        param_byte(byte);
        return enter(VtState::CsiParam);
    }
    // A marker directly after the '[' is stored with the intermediates, so ESC [ ? 25 h arrives as
    // '?' plus the parameter 25.
    if (vt::is_private_marker(byte)) {
        collect(byte);
        return enter(VtState::CsiParam);
    }
    if (vt::is_final(byte)) return dispatch_csi(p, byte);
}

// An overflow_ of true tells the performer that parameters or intermediates were dropped; the
// sequence is dispatched all the same. ESC [ m arrives with no parameters at all, not with a zero.
template <class P>
void VtParser::dispatch_csi(P& p, std::uint8_t final_byte) {
    p.csi_dispatch(params_, {intermediates_.data(), intermediate_count_}, overflow_, final_byte);
    enter(VtState::Ground);
}

template <class P>
void VtParser::csi_param(P& p, std::uint8_t byte) {
    if (byte == vt::kEsc) return enter(VtState::Escape);
    if (vt::is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    if (vt::is_c0(byte)) return p.execute(byte);
    if (vt::is_param(byte)) return param_byte(byte);
    // A marker is valid only before the parameters and before another marker; otherwise the whole
    // sequence is swallowed up to its final byte.
    if (vt::is_private_marker(byte)) return enter(VtState::CsiIgnore);
    if (vt::is_intermediate(byte)) {
        collect(byte);
        return enter(VtState::CsiIntermediate);
    }
    if (vt::is_final(byte)) return dispatch_csi(p, byte);
}

template <class P>
void VtParser::csi_intermediate(P& p, std::uint8_t byte) {
    if (byte == vt::kEsc) return enter(VtState::Escape);
    if (vt::is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    if (vt::is_c0(byte)) return p.execute(byte);
    if (vt::is_intermediate(byte)) return collect(byte);
    // Parameters may not follow intermediates, so the sequence is consumed without a dispatch.
    if (vt::is_param(byte) || vt::is_private_marker(byte)) return enter(VtState::CsiIgnore);
    if (vt::is_final(byte)) return dispatch_csi(p, byte);
}

// Waits for the final byte so that the rest of a malformed sequence is not printed as text. C0
// controls inside it still take effect.
template <class P>
void VtParser::csi_ignore(P& p, std::uint8_t byte) {
    if (byte == vt::kEsc) return enter(VtState::Escape);
    if (vt::is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    if (vt::is_c0(byte)) return p.execute(byte);
    if (vt::is_final(byte)) return enter(VtState::Ground);
}

// ---- DCS: recognised so that its end is found, and otherwise consumed ----

template <class P>
void VtParser::dcs_entry(P& p, std::uint8_t byte) {
    if (byte == vt::kEsc) return enter(VtState::Escape);
    if (vt::is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    // Unlike in a CSI sequence, C0 controls other than ESC, CAN and SUB are neither executed nor
    // stored here or in the later DCS states.
    if (vt::is_intermediate(byte)) return enter(VtState::DcsIntermediate);
    if (vt::is_param(byte) || vt::is_private_marker(byte)) return enter(VtState::DcsParam);
    if (vt::is_final(byte)) return enter(VtState::DcsPassthrough);
}

// Further parameter bytes match no test, so they are discarded and the state stays as it is.
template <class P>
void VtParser::dcs_param(P& p, std::uint8_t byte) {
    if (byte == vt::kEsc) return enter(VtState::Escape);
    if (vt::is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    if (vt::is_intermediate(byte)) return enter(VtState::DcsIntermediate);
    if (vt::is_private_marker(byte)) return enter(VtState::DcsIgnore);
    if (vt::is_final(byte)) return enter(VtState::DcsPassthrough);
}

template <class P>
void VtParser::dcs_intermediate(P& p, std::uint8_t byte) {
    if (byte == vt::kEsc) return enter(VtState::Escape);
    if (vt::is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    if (vt::is_param(byte) || vt::is_private_marker(byte)) return enter(VtState::DcsIgnore);
    if (vt::is_final(byte)) return enter(VtState::DcsPassthrough);
}

template <class P>
void VtParser::dcs_passthrough(P& p, std::uint8_t byte) {
    if (byte == vt::kEsc) return enter(VtState::Escape);
    if (vt::is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
}

template <class P>
void VtParser::dcs_ignore(P& p, std::uint8_t byte) { dcs_passthrough(p, byte); }

// ---- strings -------------------------------------------------------------

template <class P>
void VtParser::osc_string(P& p, std::uint8_t byte) {
    if (byte == vt::kBel) {
        osc_end(p, true);
        return enter(VtState::Ground);
    }
    if (byte == vt::kEsc) {
        // ESC ends the string; ESC \ (the string terminator) then finishes
        // in the escape state as an ordinary ESC sequence.
        osc_end(p, false);
        return enter(VtState::Escape);
    }
    // Cancelling drops the collected string: the performer gets the control byte but no
    // osc_dispatch.
    if (vt::is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
    // Other controls are skipped, not executed. Bytes from 0x80 up are stored undecoded, so UTF-8
    // text in the string stays intact.
    if (vt::is_c0(byte)) return;
    osc_put(byte);
}

template <class P>
void VtParser::sos_pm_apc_string(P& p, std::uint8_t byte) {
    if (byte == vt::kEsc) return enter(VtState::Escape);
    if (vt::is_cancel(byte)) {
        p.execute(byte);
        return enter(VtState::Ground);
    }
}

// Cuts the stored bytes at the recorded field starts; the separators themselves were not stored.
// "0;hi" is held as "0hi" with starts 0 and 1, giving the fields "0" and "hi". An empty string
// still gives one empty field.
template <class P>
void VtParser::osc_end(P& p, bool bell_terminated) {
    std::array<std::string_view, kMaxOscParams> fields;
    const auto* bytes = reinterpret_cast<const char*>(osc_bytes_.data());
    for (std::size_t i = 0; i < osc_param_count_; ++i) {
        const std::size_t from = osc_starts_[i];
        const std::size_t to = i + 1 < osc_param_count_ ? osc_starts_[i + 1] : osc_size_;
        fields[i] = std::string_view(bytes + from, to - from);
    }
    p.osc_dispatch({fields.data(), osc_param_count_}, bell_terminated);
}

// ---- sequence state ------------------------------------------------------

inline const std::uint8_t* VtParser::scan_params(const std::uint8_t* it, const std::uint8_t* const end) noexcept {
    // Locals instead of members inside the loop: the compiler must assume a
    // store to a member may change the bytes being read, and reload them.
    std::uint16_t* const values = params_.values_.data();
    // Group g's values run from starts[g] up to starts[g + 1]: "1;38:2" gives the values 1, 38, 2
    // and the starts 0, 1, 3. The closing entry means starts needs one slot more than the largest
    // number of groups.
    std::uint8_t* const starts = params_.starts_.data();
    std::size_t value_count = params_.value_count_;
    std::size_t group_count = params_.group_count_;
    bool overflow = overflow_;
    std::uint32_t current = 0;
    // Resumes a number split between calls: "12" followed by "3" gives 123. Open parameters imply
    // at least one stored value, so value_count - 1 is a valid index.
    if (params_open_) {
        // vt::Digits that found no room (overflow) are dropped, not stored.
        if (!overflow) current = values[value_count - 1];
    } else if (it != end && vt::is_param(*it)) {
        params_open_ = true;
        // The first value exists before any digit is read, so a leading ';' leaves an empty first
        // parameter of 0.
        starts[group_count++] = static_cast<std::uint8_t>(value_count);
        values[value_count++] = 0;
    } else {
        return it;
    }

    const std::uint8_t* const start = it;
    while (it != end) {
        const std::uint8_t byte = *it;
        if (byte >= '0' && byte <= '9') {
            // leading_digits replaces current instead of extending it, so it may run only while
            // nothing but zeros has been read, and only with eight readable bytes left.
            if (current == 0 && end - it >= 8) {
                std::uint64_t word;
                std::memcpy(&word, it, sizeof word);
                const vt::Digits digits = vt::leading_digits(word);
                current = std::min(digits.value, kMaxParamValue);
                it += digits.count;
            }
            // vt::Digits beyond eight, or near the end of the chunk.
            while (it != end && *it >= '0' && *it <= '9') {
                // Clamping after every digit keeps current from growing with the length of the
                // number.
                current = std::min(current * 10u + (*it - '0'), kMaxParamValue);
                ++it;
            }
            continue;
        }
        if (byte != ';' && byte != ':') break;
        // The value ends; ';' starts the next parameter, ':' a sub-parameter.
        if (!overflow) values[value_count - 1] = static_cast<std::uint16_t>(current);
        current = 0;
        // With no slot left the last stored value stays untouched; later numbers are still read
        // past, but not kept.
        if (value_count == kMaxCsiValues) {
            overflow = true;
        } else {
            if (byte == ';') starts[group_count++] = static_cast<std::uint8_t>(value_count);
            values[value_count++] = 0;
        }
        ++it;
    }
    if (!overflow) values[value_count - 1] = static_cast<std::uint16_t>(current);
    starts[group_count] = static_cast<std::uint8_t>(value_count);
    params_.value_count_ = static_cast<std::uint8_t>(value_count);
    params_.group_count_ = static_cast<std::uint8_t>(group_count);
    overflow_ = overflow;
    // Leaving CsiEntry once a byte was taken makes a later marker invalid, as in ESC [ 1 ?. If
    // nothing was taken, a marker may still follow.
    if (it != start) state_ = VtState::CsiParam;
    return it;
}

inline void VtParser::enter(VtState next) noexcept {
    state_ = next;
    switch (next) {
    // Clearing on entry also covers sequences that were aborted halfway, whichever state they
    // stopped in.
    case VtState::Escape:
    case VtState::CsiEntry:
    case VtState::DcsEntry: clear_sequence(); break;
    case VtState::OscString:
        osc_size_ = 0;
        // The first field is open from the start, so the count is always one more than the
        // separators recorded.
        osc_param_count_ = 1;
        osc_starts_[0] = 0;
        break;
    // These states keep what was collected. CsiParam in particular must not clear, since a private
    // marker is stored just before it is entered.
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

// Resets only the counts and flags; old array contents remain but lie beyond the counts, so they
// are not read as part of the new sequence.
inline void VtParser::clear_sequence() noexcept {
    params_.value_count_ = 0;
    params_.group_count_ = 0;
    params_.starts_[0] = 0;
    params_open_ = false;
    intermediate_count_ = 0;
    overflow_ = false;
}

} // namespace kelp
