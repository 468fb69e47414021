#include "vtl/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vtl {
namespace {

std::string to_string(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(Base64, RfcVectorsRoundTrip) {
  struct Case {
    std::string plain;
    std::string encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\x00\xff\xfe", 3), "AP/+"},  // uses both non-letter symbols
      {std::string("\xfb\xff", 2), "+/8="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_base64(c.plain), c.encoded) << "plain: " << c.plain;
    auto decoded = decode_base64(c.encoded);
    ASSERT_TRUE(decoded.ok()) << c.encoded << ": " << decoded.error();
    EXPECT_EQ(to_string(*decoded), c.plain) << c.encoded;
  }
}

TEST(Base64, AllByteValuesRoundTripWithoutLineBreaks) {
  std::vector<uint8_t> bytes;
  for (int round = 0; round < 4; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<uint8_t>(b));
  }
  // 1024 bytes: one byte after the last full group, so two padding characters
  const std::string encoded = encode_base64(bytes);
  EXPECT_EQ(encoded.size(), 4 * ((bytes.size() + 2) / 3));
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  EXPECT_EQ(encoded.substr(encoded.size() - 2), "==");
  auto decoded = decode_base64(encoded);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(*decoded, bytes);
}

TEST(Base64, RefusesMalformedInput) {
  const char* bad[] = {
      "Zg",        // unpadded
      "Zm9",       // length not a multiple of 4
      "Zm9v\n",    // line break
      "Zm 9",      // space
      "Zm9-",      // URL-safe alphabet
      "Zg=a",      // data after padding
      "=Zm9",      // padding first
      "Z===",      // too much padding
      "====",      // only padding
      "Zh==",      // non-zero bits after the last byte
      "Zm9=Zm9v",  // padding in the middle
  };
  for (const char* text : bad) {
    auto decoded = decode_base64(text);
    ASSERT_FALSE(decoded.ok()) << text;
    EXPECT_EQ(decoded.error().rfind("invalid base64: ", 0), 0u) << decoded.error();
  }
}

TEST(Fnv1a64, KnownVectors) {
  struct Case {
    std::string text;
    uint64_t hash;
  };
  const Case cases[] = {
      {"", 0xcbf29ce484222325ull},
      {"a", 0xaf63dc4c8601ec8cull},
      {"foobar", 0x85944171f73967e8ull},
      {std::string("\0", 1), 0xaf63bd4c8601b7dfull},  // a zero byte still counts
  };
  for (const auto& c : cases) EXPECT_EQ(fnv1a64(c.text), c.hash) << c.text;
}

}  // namespace
}  // namespace vtl
