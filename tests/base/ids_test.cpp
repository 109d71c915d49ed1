/*
 * Checks version 4 UUIDs, first from chosen bytes, where the text is known to the digit, then from
 * the system's random source, where only form and distinctness can be checked.
 */
#include "base/ids.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace tallow::base {
namespace {

// Hands out consecutive byte values and keeps counting from one fill to the next, wrapping from
// 0xFF to 0x00.
class CountingSource : public RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = next_++;
  }

 private:
  std::uint8_t next_ = 0xF0;
};

TEST(UuidV4, FormatSetsVersionAndVariant) {
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xFF);
  // Six bits are fixed whatever the input: the high half of byte 6 becomes 4, so FF turns into 4f,
  // and the top two bits of byte 8 become 10, so FF turns into bf.
  EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(format_uuid_v4({}), "00000000-0000-4000-8000-000000000000");

  CountingSource source;
  {
    ScopedRandomOverride use(source);
    EXPECT_EQ(new_uuid_v4(), "f0f1f2f3-f4f5-46f7-b8f9-fafbfcfdfeff");
    // The counter has wrapped to 00, so bytes 6 and 8 are 06 and 08 and come out as 46 and 88.
    EXPECT_EQ(new_uuid_v4(), "00010203-0405-4607-8809-0a0b0c0d0e0f");
  }
}

TEST(UuidV4, OsSourceGivesDistinctWellFormedIds) {
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace tallow::base
