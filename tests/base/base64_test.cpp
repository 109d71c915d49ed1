/*
 * Checks the Base64 encoder and its two decoders, one giving text and one giving bytes, against
 * fixed pairs, malformed input and generated data. The fixed pairs matter because a round trip
 * alone would also pass if encoder and decoder shared a mistake. Error texts are compared word for
 * word, so rewording one breaks these tests.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tallow::base {
namespace {

TEST(Base64, RoundTripsEveryTailLength) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(plain), encoded);
    EXPECT_EQ(base64_decode(encoded), plain);
    std::string appended = "[x";
    base64_encode_append(plain, appended);
    EXPECT_EQ(appended, "[x" + encoded);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(base64_decode(base64_encode(all)), all);
}

TEST(Base64, DecodingIsStrict) {
  // A bad byte is reported ahead of a bad length: "Zm9v\n" has five characters, yet the text names
  // byte 10. In "Zh==" the h stands for 33, binary 100001, and its low four bits fall outside the
  // one decoded byte, so they must be zero.
  const std::pair<const char*, const char*> cases[] = {
      {"Zm9v\n", "invalid byte 10 at offset 4"},
      {"Zm 9v", "invalid byte 32 at offset 2"},
      {"Zg", "invalid length 2"},
      {"Zm9vYg", "invalid length 6"},
      {"Zg=", "invalid length 3"},
      {"Z===", "invalid byte 61 at offset 1"},
      {"Zh==", "invalid padding"},
      {"Zm-v", "invalid byte 45 at offset 2"},
  };
  for (const auto& [text, error] : cases) {
    try {
      base64_decode(text);
      ADD_FAILURE() << text;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), error) << text;
    }
    try {
      base64_decode_bytes(text);
      ADD_FAILURE() << text;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), error) << text;
    }
  }
}

// Both decodings over every length up to a few groups and a large text, including the bytes
// whose bits land in each position of a group.
TEST(Base64, DecodesEveryLengthIntoTextAndBytes) {
  std::string plain;
  std::uint32_t x = 12345;
  for (int i = 0; i < 3 * 64 + 2; ++i) {
    x = x * 1103515245 + 12345;
    plain += static_cast<char>(x >> 16);
  }
  for (std::size_t n = 0; n <= plain.size(); ++n) {
    const std::string part = plain.substr(0, n);
    const std::string encoded = base64_encode(part);
    EXPECT_EQ(base64_decode(encoded), part) << n;
    const std::vector<std::uint8_t> bytes = base64_decode_bytes(encoded);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), part) << n;
  }
  std::string large(3 << 20, '\0');
  // The i * 7 part repeats every 256 bytes; the shifted part adds one per KiB, so data taken from
  // a neighbouring KiB would not match.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + (i >> 10));
  const std::vector<std::uint8_t> bytes = base64_decode_bytes(base64_encode(large));
  EXPECT_TRUE(std::string(bytes.begin(), bytes.end()) == large);
}

}  // namespace
}  // namespace tallow::base
