/*
 * Writes a float as plain decimal text: std::to_chars gives the shortest scientific form, and
 * positional moves the decimal point by its exponent.
 */
#include "config/float_text.hpp"

#include <array>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace kelp {
namespace {

// Lays out the digits of a scientific-form shortest representation
// ("d.ddde±x") as plain positional text.
std::string positional(std::string_view scientific) {
    std::string out;
    if (scientific.starts_with('-')) {
        out += '-';
        scientific.remove_prefix(1);
    }
    const auto e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e)) {
        if (c != '.') digits += c;
    }
    const int exponent = std::atoi(std::string(scientific.substr(e + 1)).c_str());
    // The decimal point sits after digit number exponent + 1.
    const int point = exponent + 1;
    // 1.25e-03 has digits 125 and point -2, giving 0.00125.
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        // 1.5e+03 has digits 15 and point 4, so two zeros are added: 1500.0.
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
        out += ".0";
    } else {
        // 1.25e+01 has point 2, which splits 125 into 12.5.
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

// Kept per type because widening changes the digits: 0.1f is 1e-01 as a float but
// 1.0000000149011612e-01 as a double.
template <class F>
std::string shortest(F value) {
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::scientific);
    return positional(std::string_view(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data())));
}

} // namespace

std::string float_text(double value) { return shortest(value); }
std::string float_text(float value) { return shortest(value); }

} // namespace kelp
