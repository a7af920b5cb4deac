#pragma once
// A DEC/ANSI escape-sequence state machine with UTF-8 decoding. Its state,
// including an unfinished UTF-8 sequence or escape sequence, lives in the
// object between calls, so output may be split at any byte.

#include "term/vt_performer.hpp"

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelp {

enum class VtState : std::uint8_t {
    Ground,
    Escape,
    EscapeIntermediate,
    CsiEntry,
    CsiParam,
    CsiIntermediate,
    CsiIgnore,
    DcsEntry,
    DcsParam,
    DcsIntermediate,
    DcsPassthrough,
    DcsIgnore,
    OscString,
    SosPmApcString,
};

// An OSC string keeps at most this many bytes; the rest is dropped (the
// model ignores OSC, so this bounds memory, not meaning).
inline constexpr std::size_t kMaxOscBytes = 1024;
// ... and is split into at most this many ';'-separated fields.
inline constexpr std::size_t kMaxOscParams = 16;

class VtParser {
public:
    // Runs the bytes through the state machine, calling the performer. A
    // template so that a concrete performer (the terminal model) is called
    // directly, not through its virtual functions.
    template <class P>
        requires std::derived_from<P, VtPerformer>
    void advance(P& performer, std::span<const std::uint8_t> bytes);
    template <class P>
        requires std::derived_from<P, VtPerformer>
    void advance(P& performer, std::string_view bytes) {
        advance(performer, std::span{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    }
    // Back to the ground state, dropping any unfinished sequence.
    void reset() noexcept { *this = VtParser{}; }

    VtState state() const noexcept { return state_; }

private:
    template <class P>
    void step(P& p, std::uint8_t byte);
    template <class P>
    void ground(P& p, std::uint8_t byte);
    template <class P>
    void escape(P& p, std::uint8_t byte);
    template <class P>
    void escape_intermediate(P& p, std::uint8_t byte);
    template <class P>
    void csi_entry(P& p, std::uint8_t byte);
    template <class P>
    void csi_param(P& p, std::uint8_t byte);
    template <class P>
    void csi_intermediate(P& p, std::uint8_t byte);
    template <class P>
    void csi_ignore(P& p, std::uint8_t byte);
    template <class P>
    void dcs_entry(P& p, std::uint8_t byte);
    template <class P>
    void dcs_param(P& p, std::uint8_t byte);
    template <class P>
    void dcs_intermediate(P& p, std::uint8_t byte);
    template <class P>
    void dcs_passthrough(P& p, std::uint8_t byte);
    template <class P>
    void dcs_ignore(P& p, std::uint8_t byte);
    template <class P>
    void osc_string(P& p, std::uint8_t byte);
    template <class P>
    void sos_pm_apc_string(P& p, std::uint8_t byte);

    // Hands over a finished CSI sequence and returns to ground.
    template <class P>
    void dispatch_csi(P& p, std::uint8_t final_byte);

    // Feeds one byte to the UTF-8 decoder of the ground state.
    template <class P>
    void decode(P& p, std::uint8_t byte);
    // Ends an unfinished UTF-8 sequence as U+FFFD before a control or ESC.
    template <class P>
    void flush_utf8(P& p);
    template <class P>
    void emit_char(P& p, char32_t ch);

    void enter(VtState next) noexcept;
    void clear_sequence() noexcept;
    void collect(std::uint8_t byte) noexcept;
    void param_byte(std::uint8_t byte) noexcept;
    // Takes parameter bytes (digits, ';', ':') of a CSI sequence up to the
    // first other byte; returns where it stopped.
    const std::uint8_t* scan_params(const std::uint8_t* it, const std::uint8_t* end) noexcept;
    void begin_value(bool new_group) noexcept;
    void osc_put(std::uint8_t byte) noexcept;
    template <class P>
    void osc_end(P& p, bool bell_terminated);

    VtState state_ = VtState::Ground;

    // UTF-8 decoding: the code point so far, how many continuation bytes are
    // still due, and the range the next one must fall in (rejects overlong
    // forms, surrogates and values above U+10FFFF).
    char32_t utf8_code_ = 0;
    std::uint8_t utf8_needed_ = 0;
    std::uint8_t utf8_low_ = 0x80;
    std::uint8_t utf8_high_ = 0xBF;

    // The sequence being collected.
    CsiParams params_;
    bool params_open_ = false;
    std::array<std::uint8_t, kMaxIntermediates> intermediates_{};
    std::uint8_t intermediate_count_ = 0;
    bool overflow_ = false;

    std::array<std::uint8_t, kMaxOscBytes> osc_bytes_{};
    std::size_t osc_size_ = 0;
    std::array<std::uint16_t, kMaxOscParams> osc_starts_{};
    std::size_t osc_param_count_ = 0;
};

} // namespace kelp

#include "term/vt_parser_impl.hpp"
