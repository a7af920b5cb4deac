/*
 * Checks Base64 encoding and strict decoding, each in a plain form and in one that hands out a
 * secret, which have to agree. The tables hold known pairs and texts to refuse; the last test
 * sends each byte value there and back.
 */
#include "session/base64.hpp"

#include <gtest/gtest.h>

namespace kelp {
namespace {

TEST(Base64, EncodesWithPadding) {
    struct Row {
        std::string bytes;
        std::string text;
    };
    // The last row gives its length because a plain C string would end at the NUL. Its bits fall
    // into the groups 63, 63, 56 and 0, which are "//4A".
    const Row rows[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xFF\xFE\x00", 3), "//4A"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(base64_encode(row.bytes), row.text);
        EXPECT_EQ(base64_encode_secret(row.bytes).view(), row.text);
        EXPECT_EQ(base64_decode(row.text), row.bytes);
        EXPECT_EQ(base64_decode_secret(row.text)->view(), row.bytes);
    }
}

TEST(Base64, StrictDecodingRejects) {
    struct Row {
        std::string text;
        const char* why;
    };
    // In "Zh==" the h is 33, binary 100001, and its low four bits belong to no byte, so they must
    // be zero, as in the g (100000) of "Zg==". In "Zm9=" it is the low two bits of the 9.
    const Row rows[] = {
        {"Zg", "length not a multiple of four"},
        {"Zg=", "length not a multiple of four"},
        {"Zm9vY", "length not a multiple of four"},
        {"Zh==", "non-zero bits after the last byte (one byte)"},
        {"Zm9=", "non-zero bits after the last byte (two bytes)"},
        {"Zg==Zg==", "padding before the end"},
        {"Z===", "three padding symbols"},
        {"====", "only padding"},
        {"Zm=v", "padding inside a block"},
        {"Zm9v\n", "a line feed"},
        {"Zm 9", "a blank"},
        {"Zm9-", "URL-safe alphabet"},
        {"Zm9_", "URL-safe alphabet"},
        {std::string("Zm\0v", 4), "a NUL"},
        {"Zm9v\xC3\xA4==", "not ASCII"},
    };
    for (const auto& row : rows) {
        EXPECT_FALSE(base64_decode(row.text).has_value()) << row.why;
        EXPECT_FALSE(base64_decode_secret(row.text).has_value()) << row.why;
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
    // The lengths 256, 255, 254 and 253 leave 1, 0, 2 and 1 over when divided by three, so each
    // kind of padding occurs.
    for (std::size_t cut = 0; cut < 4; ++cut) {
        const std::string part = bytes.substr(cut);
        EXPECT_EQ(base64_decode(base64_encode(part)), part);
    }
}

} // namespace
} // namespace kelp
