#pragma once
// The user's state files (setup.toml, credentials, window.toml) read as TOML
// documents. They come from outside the program, and the parser goes one
// level deeper on the stack for each level of nesting, both while it builds
// the document and while it frees it: a dotted key `a.a.…` two million
// levels deep overflows the stack. So the nesting is bounded before the
// text is parsed.

#include "config/toml.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelp {

// Far deeper than any state file of ours needs, far shallower than what the
// stack takes (a level costs the parser some hundreds of bytes, a few
// times that under the sanitizers); also the parser's own bound on nested
// arrays and inline tables.
inline constexpr std::size_t deepest_state_nesting = 256;

// The largest state file that is read; a larger one counts as absent. For
// some documents the parser's time grows with the square of their size
// (array-of-tables headers of varying depth, chains of dotted keys): 100,000
// such headers take it a minute. setup.toml and window.toml stay under a
// kilobyte as the program writes them, and the slowest document of this
// size found so far reads in about a millisecond (bench/state_file_read
// prints the figures). The credentials file, which grows with every login
// remembered, has a limit of its own (largest_credentials_file).
inline constexpr std::size_t largest_state_file = std::size_t{8} << 10;

// The text of a state file, or none when it is missing, unreadable, not a
// regular file, or larger than `largest` (also when it grows past that
// while it is read).
std::optional<std::string> read_state_file(const std::filesystem::path& path,
                                           std::size_t largest = largest_state_file);

// Whether nothing in the document lies more than `deepest` levels down,
// counting every part of a table header or a dotted key and every array and
// inline table on the way.
bool toml_nesting_within(std::string_view text, std::size_t deepest);

// The document's top-level table, or none for text that does not parse or
// nests deeper than deepest_state_nesting.
std::optional<toml::table> parse_state_toml(std::string_view text);

} // namespace kelp
