/*
 * Tests Statement at the level of single rows: which column types each typed read accepts, the
 * exact text when it refuses, and the life of a statement through bind, step, reset and rebind. A
 * read needs a current row, so step() has to return true first. The failing reads are driven from
 * one table of cases, each prepared on its own; the accepted reads share a single row with one
 * column per kind of value.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sqlite/sqlite.h"
#include "sqlite/test_support.h"

namespace tallow::sqlite {
namespace {

using testing::error_text;

// One failing read: the query that produces the row, the typed read to run on it, and the full
// message it must throw.
struct ReadCase {
  const char* select;  // one row; the read is of column `column`
  int column;
  std::function<void(Statement&)> read;
  const char* expected;  // the error text
};

// Hides the type T behind a common signature, so reads of different types fit in one vector. The
// value is discarded because only the exception matters.
template <class T>
std::function<void(Statement&)> read_as(int column) {
  return [column](Statement& row) { (void)row.get<T>(column); };
}

// An optional accepts NULL and nothing else beyond its inner type: 1.5 read as optional<int> still
// fails on the type, and 256 as optional<uint8_t> on the range. Numbers are not parsed from text,
// and a negative index is refused like one past the end.
TEST(Statement, TypedReadsFailWithTheConversionTexts) {
  // CAST turns a blob into text without checking it, which is how malformed UTF-8 gets into a row.
  // In 61 e2 82 28, the lead byte e2 wants two more bytes but 28 is not one, so 2 bytes are
  // invalid from index 1. In 61 62 f0 9f 98, the text ends before the fourth byte of the sequence,
  // so it is incomplete from index 2. The bytes ed a0 80 would encode a surrogate, which UTF-8
  // forbids, so ed alone is reported.
  const std::vector<ReadCase> cases = {
      {"SELECT NULL AS x", 0, read_as<int64_t>(0), "Invalid column type Null at index: 0, name: x"},
      {"SELECT NULL AS x", 0, read_as<std::string>(0),
       "Invalid column type Null at index: 0, name: x"},
      {"SELECT NULL AS x", 0, read_as<double>(0), "Invalid column type Null at index: 0, name: x"},
      {"SELECT NULL AS x", 0, read_as<bool>(0), "Invalid column type Null at index: 0, name: x"},
      {"SELECT 1, 1.5 AS r", 1, read_as<int64_t>(1),
       "Invalid column type Real at index: 1, name: r"},
      {"SELECT 1.5 AS r", 0, read_as<std::optional<int>>(0),
       "Invalid column type Real at index: 0, name: r"},
      {"SELECT '7' AS t", 0, read_as<int>(0), "Invalid column type Text at index: 0, name: t"},
      {"SELECT '7' AS t", 0, read_as<double>(0), "Invalid column type Text at index: 0, name: t"},
      {"SELECT 'a' AS t", 0, read_as<std::vector<uint8_t>>(0),
       "Invalid column type Text at index: 0, name: t"},
      {"SELECT x'00' AS b", 0, read_as<std::string>(0),
       "Invalid column type Blob at index: 0, name: b"},
      {"SELECT 5 AS i", 0, read_as<std::string>(0),
       "Invalid column type Integer at index: 0, name: i"},
      {"SELECT 5 AS i", 0, read_as<std::vector<uint8_t>>(0),
       "Invalid column type Integer at index: 0, name: i"},
      {"SELECT 3000000000", 0, read_as<int>(0), "Integer 3000000000 out of range at index 0"},
      {"SELECT 1, -2147483649", 1, read_as<int32_t>(1),
       "Integer -2147483649 out of range at index 1"},
      {"SELECT -1", 0, read_as<uint64_t>(0), "Integer -1 out of range at index 0"},
      {"SELECT 256", 0, read_as<std::optional<uint8_t>>(0), "Integer 256 out of range at index 0"},
      {"SELECT 1 AS a", 0, read_as<int64_t>(1), "Invalid column index: 1"},
      {"SELECT 1 AS a", 0, read_as<std::string>(-1), "Invalid column index: -1"},
      {"SELECT CAST(x'ff' AS TEXT)", 0, read_as<std::string>(0),
       "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index "
       "0"},
      {"SELECT CAST(x'61e28228' AS TEXT)", 0, read_as<std::string>(0),
       "Conversion error from type Text at index: 0, invalid utf-8 sequence of 2 bytes from index "
       "1"},
      {"SELECT CAST(x'6162f09f98' AS TEXT)", 0, read_as<std::optional<std::string>>(0),
       "Conversion error from type Text at index: 0, incomplete utf-8 byte sequence from index 2"},
      // Faults after a run of ASCII longer than a word, read in place too.
      {"SELECT CAST(x'616263646566676869ff' AS TEXT)", 0, read_as<std::string_view>(0),
       "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index "
       "9"},
      {"SELECT CAST(x'6162636465666768616263646566676861e282' AS TEXT)", 0,
       read_as<std::optional<std::string_view>>(0),
       "Conversion error from type Text at index: 0, incomplete utf-8 byte sequence from index 17"},
      {"SELECT 5 AS i", 0, read_as<std::string_view>(0),
       "Invalid column type Integer at index: 0, name: i"},
      {"SELECT CAST(x'eda080' AS TEXT)", 0, read_as<std::string>(0),
       "Conversion error from type Text at index: 0, invalid utf-8 sequence of 1 bytes from index "
       "0"},
  };
  Connection conn = Connection::open_in_memory();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.select);
    Statement stmt = conn.prepare(c.select);
    ASSERT_TRUE(stmt.step());
    try {
      c.read(stmt);
      ADD_FAILURE() << "expected an error";
    } catch (const SqliteError& e) {
      EXPECT_EQ(std::string(e.what()), c.expected);
      // These faults are found while converting a value, not by a failing library call, so there
      // is no SQLite code to report.
      EXPECT_EQ(e.code(), 0);
    }
  }
}

TEST(Statement, TypedReadsConvertWhatTheyAccept) {
  Connection conn = Connection::open_in_memory();
  Statement stmt = conn.prepare(
      "SELECT 7, 2, 0, 2.5, 'héllo', x'0001ff', NULL, -1, 4294967295, 9223372036854775807, x''");
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.column_count(), 11);
  EXPECT_EQ(stmt.get<int64_t>(0), 7);
  EXPECT_DOUBLE_EQ(stmt.get<double>(0), 7.0);  // an integer reads as floating point
  EXPECT_TRUE(stmt.get<bool>(1));
  EXPECT_FALSE(stmt.get<bool>(2));
  EXPECT_DOUBLE_EQ(stmt.get<double>(3), 2.5);
  EXPECT_FLOAT_EQ(stmt.get<float>(3), 2.5f);
  EXPECT_EQ(stmt.get<std::string>(4), "héllo");
  // A view does not own its characters. SQLite keeps column text only until the statement is
  // stepped or reset, so a caller that needs it longer must read a std::string.
  EXPECT_EQ(stmt.get<std::string_view>(4), "héllo");
  EXPECT_EQ(stmt.get<std::optional<std::string_view>>(6), std::nullopt);
  EXPECT_EQ(stmt.get<std::vector<uint8_t>>(5), (std::vector<uint8_t>{0, 1, 255}));
  EXPECT_EQ(stmt.get<std::optional<std::string>>(6), std::nullopt);
  EXPECT_EQ(stmt.get<std::optional<int64_t>>(0), 7);
  EXPECT_EQ(stmt.get<int>(7), -1);
  // 4294967295 is the largest uint32_t and 9223372036854775807 the largest integer SQLite stores,
  // so both reads sit on the edge of what is accepted.
  EXPECT_EQ(stmt.get<uint32_t>(8), 4294967295u);
  EXPECT_EQ(stmt.get<uint64_t>(9), 9223372036854775807ull);
  EXPECT_TRUE(stmt.get<std::vector<uint8_t>>(10).empty());
  EXPECT_EQ(stmt.column_type(6), ValueType::Null);
  EXPECT_EQ(stmt.column_type(5), ValueType::Blob);
  EXPECT_FALSE(stmt.step());
  // Reading without a current row is refused rather than left undefined.
  EXPECT_EQ(error_text([&] { stmt.get<int64_t>(0); }),
            "no current row: step() has not returned a row");
}

TEST(Statement, ColumnNamesAndParameterCount) {
  Connection conn = Connection::open_in_memory();
  Statement stmt = conn.prepare("SELECT ?1 AS first, ?3 AS third, ?1 + 1");
  // The count is the highest parameter number, not how many are used: ?1 and ?3 appear, ?2 does
  // not, and the result is still 3.
  EXPECT_EQ(stmt.bind_parameter_count(), 3);
  EXPECT_EQ(stmt.column_name(0), "first");
  EXPECT_EQ(stmt.column_name(1), "third");
  EXPECT_EQ(stmt.column_name(2), "?1 + 1");
  EXPECT_EQ(error_text([&] { stmt.column_name(3); }), "Invalid column index: 3");
  // Binding by index past the count is the library's range error.
  EXPECT_EQ(error_text([&] { stmt.bind(4, 1); }), "column index out of range");

  stmt.bind(1, 10);
  stmt.bind(3, "z");
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.get<int64_t>(0), 10);
  EXPECT_EQ(stmt.get<std::string>(1), "z");
  EXPECT_EQ(stmt.get<int64_t>(2), 11);
  // In SQLite a reset rewinds the statement but keeps its bindings. Clearing them is a separate
  // step, and without it the next row would show 10 again instead of NULL.
  stmt.reset();
  stmt.clear_bindings();
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.column_type(0), ValueType::Null);
}

TEST(Statement, StepFailureResetsAndReportsTheLibraryError) {
  Connection conn = Connection::open_in_memory();
  conn.execute_batch("CREATE TABLE t(a NOT NULL)");
  Statement& insert = conn.prepare_cached("INSERT INTO t VALUES (?1)");
  EXPECT_EQ(error_text([&] { insert.execute(nullptr); }), "NOT NULL constraint failed: t.a");
  // SQLite refuses to bind to a statement in the middle of a run. The failed execute must
  // therefore leave this cached statement reset, or the next call on it would fail for a reason of
  // its own.
  EXPECT_FALSE(insert.busy());
  EXPECT_EQ(insert.execute(1), 1);
  EXPECT_EQ(testing::count_rows(conn, "t"), 1);
}

}  // namespace
}  // namespace tallow::sqlite
