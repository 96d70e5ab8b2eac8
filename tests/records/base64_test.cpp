/*
 * Checks that encoding and strict decoding are inverses, on known vectors and on binary data, and
 * that decoding refuses text that encoding would never produce.
 */
#include "base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Base64, EncodesTheRfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Base64::encode(plain), encoded);
        EXPECT_EQ(Base64::decodeStrict(encoded), std::optional<std::string>(plain));
    }
}

TEST(Base64, RoundTripsEveryByteValue) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    // The lengths 256, 255, 254 and 253 leave remainders 1, 0, 2 and 1 modulo 3, so each padding
    // form occurs.
    for (std::size_t cut = 0; cut < 4; ++cut) {
        const std::string part = bytes.substr(cut);
        EXPECT_EQ(Base64::decodeStrict(Base64::encode(part)), std::optional<std::string>(part));
    }
}

TEST(Base64, RefusesNonCanonicalAndMalformedText) {
    // In "Zh==", h is 33, binary 100001, and its low four bits are dropped on decoding. A lenient
    // decoder would read "f" from it, just as from "Zg==".
    const char* refused[] = {
        "Zg",       // unpadded
        "Zg=",      // wrong length
        "Zh==",     // padding leaves non-zero bits
        "Zm9=",     // the same with one pad
        "Z===",     // too much padding
        "Zg==Zg==", // padding in the middle
        "Zm9v\n",   "Zm 9v", "Zm-v", "Zm_v", "Zm9v=", "====",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(Base64::decodeStrict(text).has_value()) << text;
    }
}

} // namespace
