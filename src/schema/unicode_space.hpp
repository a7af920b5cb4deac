#pragma once
// Unicode white space over UTF-8 text, for trimming and splitting.

#include <string_view>
#include <vector>

namespace kelp {

// Bytes of the white-space character that starts `text`, or 0.
std::size_t leading_space_length(std::string_view text);
// Bytes of the white-space character that ends `text`, or 0.
std::size_t trailing_space_length(std::string_view text);

std::string_view trim_space(std::string_view text);
// The pieces between runs of white space; never an empty piece.
std::vector<std::string_view> split_space(std::string_view text);

} // namespace kelp
