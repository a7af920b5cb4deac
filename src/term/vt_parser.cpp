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

void VtParser::osc_put(std::uint8_t byte) noexcept {
    if (byte == ';' && osc_param_count_ < kMaxOscParams) {
        osc_starts_[osc_param_count_++] = static_cast<std::uint16_t>(osc_size_);
        return;
    }
    if (osc_size_ < kMaxOscBytes) osc_bytes_[osc_size_++] = byte;
}

} // namespace kelp
