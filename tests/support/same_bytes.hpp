#pragma once
// Compares two files' contents and, when they differ, says how (sizes and
// the first difference) instead of printing kilobytes of both.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kelp::testing_support {

inline ::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) return ::testing::AssertionSuccess();
    const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const std::size_t at = static_cast<std::size_t>(mismatch.first - actual.begin());
    return ::testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                         << " were expected, first differing at byte " << at << ": \""
                                         << actual.substr(at, 40) << "\" for \"" << expected.substr(at, 40) << "\"";
}

} // namespace kelp::testing_support
