#pragma once
// What the VT parser reports to: one call per printable character, control,
// complete escape sequence or operating-system command. The parser recognises
// grammar only; the performer gives it meaning.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace kelp {

// At most this many parameter values in one CSI sequence, sub-parameters
// included; a longer sequence is still parsed but arrives flagged.
inline constexpr std::size_t kMaxCsiValues = 32;
// At most this many intermediate bytes (a private marker counts as one) in a
// CSI or ESC sequence; more flag the sequence.
inline constexpr std::size_t kMaxIntermediates = 2;
// Parameter numbers saturate here: the model reads them as 16-bit values.
inline constexpr std::uint32_t kMaxParamValue = 65535;

// The parameters of one CSI sequence: a list of parameters, each a first value
// followed by its colon-separated sub-parameters. An empty parameter is 0; a
// sequence without any parameter bytes has no parameters at all.
class CsiParams {
public:
    std::size_t size() const noexcept { return group_count_; }
    bool empty() const noexcept { return group_count_ == 0; }
    // The first value of parameter i (i < size()).
    std::uint16_t first(std::size_t i) const noexcept { return values_[starts_[i]]; }
    // Parameter i whole: its first value, then its sub-parameters.
    std::span<const std::uint16_t> group(std::size_t i) const noexcept {
        return {values_.data() + starts_[i], values_.data() + starts_[i + 1]};
    }
    // Every value in order, sub-parameters included.
    std::span<const std::uint16_t> values() const noexcept {
        return {values_.data(), value_count_};
    }

private:
    friend class VtParser;
    std::array<std::uint16_t, kMaxCsiValues> values_{};
    // starts_[g] is the index of parameter g's first value; starts_[size()]
    // closes the last one.
    std::array<std::uint8_t, kMaxCsiValues + 1> starts_{};
    std::uint8_t value_count_ = 0;
    std::uint8_t group_count_ = 0;
};

class VtPerformer {
public:
    VtPerformer() = default;
    VtPerformer(const VtPerformer&) = default;
    VtPerformer& operator=(const VtPerformer&) = default;
    virtual ~VtPerformer() = default;

    // One printable character (malformed UTF-8 arrives as U+FFFD).
    virtual void print(char32_t) {}
    // A C0 control other than ESC, or a C1 control (U+0080..U+009F) as its
    // low byte.
    virtual void execute(std::uint8_t) {}
    virtual void csi_dispatch(const CsiParams&, std::span<const std::uint8_t> /*intermediates*/,
                              bool /*overflow*/, std::uint8_t /*final_byte*/) {}
    virtual void esc_dispatch(std::span<const std::uint8_t> /*intermediates*/,
                              bool /*overflow*/, std::uint8_t /*final_byte*/) {}
    // The ';'-separated fields of an operating-system command.
    virtual void osc_dispatch(std::span<const std::string_view> /*params*/,
                              bool /*bell_terminated*/) {}
    // A ground-state run of complete, valid UTF-8 without ESC. Must have the
    // same effect as the character path: U+0000..U+001F and U+0080..U+009F
    // go to execute as their low byte, everything else to print. This
    // default does exactly that one character at a time; a performer
    // overrides it to take long runs of text faster.
    virtual void dispatch_text_run(std::string_view utf8);
};

// Ignores everything: for tests and for measuring the parser alone.
class NullPerformer final : public VtPerformer {
public:
    void dispatch_text_run(std::string_view) override {}
};

} // namespace kelp
