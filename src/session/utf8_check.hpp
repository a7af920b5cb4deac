#pragma once
// Whether bytes are UTF-8, also when they come in pieces (a file read in
// chunks): no overlong forms, no surrogates, nothing beyond U+10FFFF.

#include <cstdint>
#include <string_view>

namespace kelp {

class Utf8Check {
public:
    // Takes the next bytes; false once what was taken cannot be UTF-8.
    bool take(std::string_view bytes);
    // Everything taken is UTF-8 and no sequence is left open.
    bool complete() const { return !bad_ && pending_ == 0; }

private:
    bool bad_ = false;
    int length_ = 0;  // of the open sequence
    int pending_ = 0; // its continuation bytes still to come
    std::uint32_t point_ = 0;
};

bool is_valid_utf8(std::string_view text);

} // namespace kelp
