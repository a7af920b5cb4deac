#include "config/float_text.hpp"

#include <gtest/gtest.h>

namespace kelp {
namespace {

TEST(FloatText, ShortestDigitsWithoutExponent) {
    struct Row {
        double value;
        const char* text;
    };
    const Row rows[] = {
        {0.0, "0.0"},                       // zero keeps its .0
        {-0.0, "-0.0"},                     // and its sign
        {800.0, "800.0"},                   // whole numbers get .0
        {1.5, "1.5"},                       //
        {1e20, "100000000000000000000.0"},  // no exponent for large values
        {1.5e-7, "0.00000015"},             // nor for small ones
        {0.1, "0.1"},                       // shortest round trip, not 0.1000000000000000055
        {-12.25, "-12.25"},
    };
    for (const Row& row : rows) EXPECT_EQ(float_text(row.value), row.text);
}

TEST(FloatText, SinglePrecisionUsesItsOwnShortestDigits) {
    EXPECT_EQ(float_text(1044.8f), "1044.8");
    EXPECT_EQ(float_text(652.1f), "652.1");
    EXPECT_EQ(float_text(0.1f), "0.1");
    EXPECT_EQ(float_text(16777216.0f), "16777216.0");
}

} // namespace
} // namespace kelp
