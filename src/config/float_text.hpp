#pragma once
// Decimal text of floats: the shortest digits that read back as the same
// value, never an exponent, and ".0" after a whole number.

#include <string>

namespace kelp {

// Finite values only; callers spell the non-finite ones their own way.
std::string float_text(double value);
std::string float_text(float value);

} // namespace kelp
