#pragma once
// The mapping of single TOML values onto the schema's key types, with the
// reader's messages. Used by the record reader in read_config.cpp.

#include "schema/enums.hpp"

#include "config/toml.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelp::config_rules {

// TOML date-times reach the mapping as a table with one entry under this key.
inline constexpr std::string_view DATETIME_KEY = "$__toml_private_datetime";

// A reading failure before the key path and position are attached.
struct Fault {
    std::string message;
    std::optional<toml::source_position> at;
};

bool is_datetime(const toml::node& node);
// How the messages describe a value that was found.
std::string describe_value(const toml::node& node);
// A text as the messages quote it: double quotes, special characters escaped.
std::string quoted(std::string_view text);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_list(std::span<const std::string_view> names);

Fault invalid_type(const toml::node& found, std::string_view expected);

std::optional<Fault> read_value(const toml::node& node, std::string& out);
std::optional<Fault> read_value(const toml::node& node, bool& out);
std::optional<Fault> read_value(const toml::node& node, float& out);
std::optional<Fault> read_value(const toml::node& node, std::vector<std::string>& out);
// Unsigned integers up to `max`, named `type_name` in messages.
std::optional<Fault> read_unsigned(const toml::node& node, std::uint64_t max, std::string_view type_name,
                                   std::uint64_t& out);
// The variant's index among `names`.
std::optional<Fault> read_variant(const toml::node& node, std::span<const std::string_view> names,
                                  std::size_t& out);

} // namespace kelp::config_rules
