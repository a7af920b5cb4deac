// Collecting the parts of a sequence: parameters, intermediates, OSC bytes.

#include "term/vt_parser.hpp"

#include <algorithm>
#include <cstring>

namespace kelp {

using namespace vt;

// ---- collecting ------------------------------------------------------------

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

const std::uint8_t* VtParser::scan_params(const std::uint8_t* it, const std::uint8_t* const end) noexcept {
    // Locals instead of members inside the loop: the compiler must assume a
    // store to a member may change the bytes being read, and reload them.
    std::uint16_t* const values = params_.values_.data();
    std::uint8_t* const starts = params_.starts_.data();
    std::size_t value_count = params_.value_count_;
    std::size_t group_count = params_.group_count_;
    bool overflow = overflow_;
    std::uint32_t current = 0;
    if (params_open_) {
        // Digits that found no room (overflow) are dropped, not stored.
        if (!overflow) current = values[value_count - 1];
    } else if (it != end && is_param(*it)) {
        params_open_ = true;
        starts[group_count++] = static_cast<std::uint8_t>(value_count);
        values[value_count++] = 0;
    } else {
        return it;
    }

    const std::uint8_t* const start = it;
    while (it != end) {
        const std::uint8_t byte = *it;
        if (byte >= '0' && byte <= '9') {
            if (current == 0 && end - it >= 8) {
                std::uint64_t word;
                std::memcpy(&word, it, sizeof word);
                const Digits digits = leading_digits(word);
                current = std::min(digits.value, kMaxParamValue);
                it += digits.count;
            }
            // Digits beyond eight, or near the end of the chunk.
            while (it != end && *it >= '0' && *it <= '9') {
                current = std::min(current * 10u + (*it - '0'), kMaxParamValue);
                ++it;
            }
            continue;
        }
        if (byte != ';' && byte != ':') break;
        // The value ends; ';' starts the next parameter, ':' a sub-parameter.
        if (!overflow) values[value_count - 1] = static_cast<std::uint16_t>(current);
        current = 0;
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

} // namespace kelp
