#include "base/base64.h"

#include <gtest/gtest.h>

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
  }
}

}  // namespace
}  // namespace tallow::base
