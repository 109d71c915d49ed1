// The in-memory NOCASE order against the database's own.
#include "sqlite/collation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sqlite/sqlite.h"

namespace tallow::sqlite {
namespace {

TEST(CompareNocase, OrdersEveryPairAsTheDatabaseDoes) {
  using namespace std::string_literals;
  // Letters beyond ASCII, embedded NULs and a byte that is not valid UTF-8 sit beside plain case
  // pairs.
  const std::vector<std::string> texts = {
      "",  "a", "A",      "ab",       "aB",    "b",     "Z",     "_",    "[", "`",
      "é", "É", "会议",   "会议纪要", "a\0b"s, "a\0c"s, "A\0C"s, "\xFF", "~", "a b",
      "ä", "Ä", "résumé", "RÉSUMÉ",   "1",     "10",    "9",     "İ",    "i", "I"};
  Connection conn = Connection::open_in_memory();
  // Subtracting the two comparisons gives 1, 0 or -1: 'b' against 'A' is 1 - 0, 'a' against 'A' is
  // 0 - 0. The check is for equality, so compare_nocase must return exactly these values, not just
  // the right sign.
  Statement order = conn.prepare("SELECT (?1 COLLATE NOCASE > ?2) - (?1 COLLATE NOCASE < ?2)");
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      const std::int64_t expected =
          order.query_row([](Statement& s) { return s.get<std::int64_t>(0); }, a, b);
      EXPECT_EQ(compare_nocase(a, b), expected)
          << ::testing::PrintToString(a) << " vs " << ::testing::PrintToString(b);
    }
  }
}

}  // namespace
}  // namespace tallow::sqlite
