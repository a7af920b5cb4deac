#pragma once
// Reads the configuration document into `Config`, completely or not at all.

#include "schema/config.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kelp {

struct ConfigError {
    std::string message;  // the rule's own text, e.g. "missing field `app`"
    std::string key_path; // dotted path of the key it concerns; empty for the document
    std::optional<std::uint32_t> line;
    std::optional<std::uint32_t> column;

    // The message with the key path and position, for the operator.
    std::string describe() const;
};

std::expected<Config, ConfigError> read_config(std::string_view text);

} // namespace kelp
