#pragma once
// The name of a key or table that the TOML reader refused as given twice,
// read back from the document: the reader's own wording mangles quoted keys.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelp {

// The key of the key-value pair whose value starts at `line` and `column`
// (1-based, columns counted in characters), unquoted, its dotted parts
// joined by "."; none when no such pair is found there.
std::optional<std::string> key_before_value(std::string_view document, std::uint32_t line, std::uint32_t column);

// The same for the table header that starts at `line` and `column`.
std::optional<std::string> table_in_header(std::string_view document, std::uint32_t line, std::uint32_t column);

} // namespace kelp
