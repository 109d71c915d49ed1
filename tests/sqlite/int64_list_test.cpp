// The int64_list aggregate every connection has.
#include "sqlite/int64_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sqlite/sqlite.h"

namespace tallow::sqlite {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The aggregate over `values` (SQL literals) in that order, decoded; none for NULL.
std::optional<std::vector<std::int64_t>> list_of(Connection& conn, const std::string& values) {
  return conn.query_row("SELECT int64_list(v) FROM (" + values + ")",
                        [](Statement& s) -> std::optional<std::vector<std::int64_t>> {
                          // NULL is told apart before the bytes are read; otherwise it could pass
                          // for a list with no elements.
                          if (s.column_type(0) == ValueType::Null) return std::nullopt;
                          return decode_int64_list(s.column_bytes(0));
                        });
}

TEST(Int64List, IntegersInRowOrderOthersSkippedNoRowsNull) {
  Connection conn = Connection::open_in_memory();
  // The two ends of the signed range fill all eight bytes of an entry, the sign bit included.
  const std::string extremes = "SELECT " +
                               std::to_string(std::numeric_limits<std::int64_t>::min()) +
                               " AS v UNION ALL SELECT 9223372036854775807";
  EXPECT_THAT(*list_of(conn, "SELECT 3 AS v UNION ALL SELECT 1 UNION ALL SELECT -2"),
              ElementsAre(3, 1, -2));
  EXPECT_THAT(*list_of(conn, extremes), ElementsAre(std::numeric_limits<std::int64_t>::min(),
                                                    std::numeric_limits<std::int64_t>::max()));
  // Text, NULL, 2.5 and a blob are left out, not converted or stored as 0, so the list can be
  // shorter than the number of rows.
  EXPECT_THAT(*list_of(conn,
                       "SELECT 'a' AS v UNION ALL SELECT 5 UNION ALL SELECT NULL UNION "
                       "ALL SELECT 2.5 UNION ALL SELECT x'01'"),
              ElementsAre(5));
  // No rows, and rows without a single integer, both give NULL rather than an empty blob. In the
  // grouped query that follows, length() counts bytes at 8 per value: one value gives 8, two give
  // 16.
  EXPECT_EQ(list_of(conn, "SELECT 1 AS v WHERE 0"), std::nullopt);
  EXPECT_EQ(list_of(conn, "SELECT 'only text' AS v"), std::nullopt);
  // Each group has its own list.
  EXPECT_EQ(conn.query_map("SELECT length(int64_list(v)) FROM (SELECT 1 AS g, 7 AS v UNION ALL "
                           "SELECT 2, 8 UNION ALL SELECT 2, 9) GROUP BY g ORDER BY g",
                           [](Statement& s) { return s.get<std::int64_t>(0); }),
            (std::vector<std::int64_t>{8, 16}));
}

TEST(Int64List, NotUsableFromTheSchema) {
  Connection conn = Connection::open_in_memory();
  conn.execute_batch("CREATE TABLE t (v INTEGER)");
  // The batch both creates the view and reads from it, so the test passes whichever of the two
  // statements SQLite refuses.
  EXPECT_THROW(conn.execute_batch("CREATE VIEW w AS SELECT int64_list(v) FROM t; SELECT * FROM w"),
               SqliteError);
}

TEST(DecodeInt64List, PartialTrailingBytesDropped) {
  EXPECT_THAT(decode_int64_list(""), IsEmpty());
  EXPECT_THAT(decode_int64_list("1234567"), IsEmpty());
  // The value is copied as it lies in memory, so the list uses the machine's own byte order. With
  // "xyz" added there are 11 bytes: the first 8 make one value and the last 3 are dropped, just as
  // 7 bytes alone give none.
  const std::int64_t one = 1;
  std::string bytes(reinterpret_cast<const char*>(&one), sizeof one);
  EXPECT_THAT(decode_int64_list(bytes + "xyz"), ElementsAre(1));
}

}  // namespace
}  // namespace tallow::sqlite
