/*
 * Checks quote_identifier in two ways: against the expected text, and by creating, filling and
 * finding a table under each non-empty name. A quote inside a name is doubled, so a"b becomes
 * "a""b" and cannot end the identifier early.
 */
#include "sqlite/identifier.h"

#include <gtest/gtest.h>

#include <string>

#include "sqlite/sqlite.h"

namespace tallow::sqlite {
namespace {

TEST(QuoteIdentifier, EveryNameNamesItselfAndNothingElse) {
  const struct {
    std::string name;
    std::string quoted;
  } cases[] = {
      {"data_x", "\"data_x\""},
      {"order", "\"order\""},
      {"a\"b", "\"a\"\"b\""},
      {"\"", "\"\"\"\""},
      {"t\"; DROP TABLE keep; --", "\"t\"\"; DROP TABLE keep; --\""},
      {"名 字", "\"名 字\""},
      {"", "\"\""},
  };
  Connection conn = Connection::open_in_memory();
  conn.execute_batch("CREATE TABLE keep (a)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quote_identifier(c.name), c.quoted);
    // For the empty name only the quoted form is checked.
    if (c.name.empty()) continue;
    conn.execute_batch("CREATE TABLE " + quote_identifier(c.name) + " (v)");
    conn.execute("INSERT INTO " + quote_identifier(c.name) + " VALUES (1)");
    EXPECT_EQ(conn.query_row("SELECT COUNT(*) FROM " + quote_identifier(c.name),
                             [](Statement& s) { return s.get<std::int64_t>(0); }),
              1);
    EXPECT_TRUE(conn.table_exists(c.name));
  }
  // One of the names contains DROP TABLE keep; this table survives only if that text stayed part
  // of the name.
  EXPECT_TRUE(conn.table_exists("keep"));
}

}  // namespace
}  // namespace tallow::sqlite
