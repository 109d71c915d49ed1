// Stored metas, derived field ids and the field registry that follows every load and save.
#include <gtest/gtest.h>

#include <string>

#include "base/time.h"
#include "data_table/field_identity.h"
#include "data_table/meta_storage.h"
#include "db/connection.h"
#include "support/storage_testing.h"

namespace tallow::data_table {
namespace {

using testing::query_count;
using testing::query_text;

// Covers storing a table's meta as JSON in file_recognition_results, deriving ids for fields that
// have none, and the registry table brought up to date on both save and load. The fixture shares
// an in-memory database and a manual clock, so the stored times can be compared exactly. Its tests
// save this three-field meta or insert its text directly, then read the rows back, partly through
// registry(), which prints the registry as one string. The last test runs on a bare schema that
// has no registry table.
DataTableMeta three_fields(const std::string& id) {
  DataTableMeta m;
  m.version = "1.0";
  m.file_id = id;
  m.data_sheet = "数据";
  m.data_start_row = 2;
  // An end row just before the start row is an empty range: 1 - 2 + 1 = 0 data rows.
  m.data_end_row = 1;
  for (const char* col : {"A", "B", "C"}) {
    MetaField f;
    f.name = std::string("f") + col;
    f.column = col;
    f.type = "text";
    m.fields.push_back(f);
    m.data_columns.push_back(col);
  }
  m.fields[1].semantic_path = "组/fB";  // a path without a group: the column is named after fB
  // With a group and a path the mirror column is named after the path, so 收入/合计 becomes 收入_合计 in
  // the registry.
  m.fields[2].group_id = "g_1";
  m.fields[2].semantic_path = "收入/合计";
  return m;
}

struct MetaStorageTest : ::testing::Test {
  sqlite::Connection conn = db::open_in_memory_database();
  // This second is 2023-11-14T22:13:20 in UTC, the text the tests expect in the time columns.
  base::ManualClock clock{base::Timestamp{1'700'000'000, 0}};
  // Declared after clock because members are built in order and destroyed in reverse: the override
  // starts once the clock exists and ends before it goes.
  base::ScopedClockOverride use_clock{clock};

  void SetUp() override {
    conn.execute_batch(
        "INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at,"
        " updated_at, manifest_path) VALUES ('tbl', 'ws', 'file', 'spreadsheet', 't.xlsx',"
        " 't.xlsx', 't', 't', 'm')");
  }
  // The inner SELECT puts the rows in order before they are joined. IFNULL matters because joining
  // with NULL gives NULL, which group_concat skips, so a field without a path would vanish from
  // the dump.
  std::string registry() {
    return query_text(conn,
                      "SELECT group_concat(field_id || ':' || display_name || ':' ||"
                      " mirror_column_name || ':' || field_position || ':' || is_active || ':' ||"
                      " IFNULL(semantic_path, '-'), ' ') FROM (SELECT * FROM"
                      " data_table_field_registry ORDER BY field_position, field_id)");
  }
};

TEST(DeriveStableFieldId, IsTheDigestOfIdZeroByteAndColumn) {
  EXPECT_EQ(derive_stable_field_id("abc", "A"),
            "fld_f8119763974b1812bf836d8c230d62b025a496d67bd3679611eca7ec7d0466ea");
  // Without the zero byte both pairs would be hashed as the same text, abcA.
  EXPECT_NE(derive_stable_field_id("ab", "cA"), derive_stable_field_id("abc", "A"));
  // The prefix fld_ has four characters, and a 32-byte digest takes 64 in hex.
  EXPECT_EQ(derive_stable_field_id("abc", "A").size(), 4u + 64u);
}

TEST_F(MetaStorageTest, SaveStoresDerivedIdsAndLeavesTheCallersMetaAlone) {
  DataTableMeta m = three_fields("tbl");
  m.fields[0].field_id = "";  // empty counts as none
  m.fields[1].field_id = "fld_kept";
  // Compared after the save to show that the ids are filled into a copy, not into the caller's
  // object.
  const DataTableMeta before = m;
  save_data_table_meta(conn, "tbl", m);
  EXPECT_EQ(m, before);

  const std::string a = derive_stable_field_id("tbl", "A");
  const std::string c = derive_stable_field_id("tbl", "C");
  const std::string stored =
      query_text(conn, "SELECT data_table_meta FROM file_recognition_results");
  EXPECT_NE(stored.find(a), std::string::npos);
  // Each entry reads id, display name, mirror column, position, active flag and path.
  EXPECT_EQ(registry(),
            a + ":fA:fA:0:1:- fld_kept:fB:fB:1:1:组/fB " + c + ":fC:收入_合计:2:1:收入/合计");

  const auto loaded = load_data_table_meta(conn, "tbl");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->fields[0].field_id, a);
  EXPECT_EQ(loaded->fields[1].field_id, "fld_kept");
  EXPECT_EQ(
      query_text(conn, "SELECT created_at || '|' || updated_at FROM file_recognition_results"),
      "2023-11-14T22:13:20+00:00|2023-11-14T22:13:20+00:00");
}

TEST_F(MetaStorageTest, RegistryRetiresReordersAndReactivates) {
  DataTableMeta m = three_fields("tbl");
  save_data_table_meta(conn, "tbl", m);
  const std::string first_seen = "2023-11-14T22:13:20+00:00";

  // A hundred seconds on, which turns 22:13:20 into 22:15:00.
  clock.set({1'700'000'100, 0});
  // The column letter moves along with the field, so the derived ids stay the same and only the
  // positions change.
  std::swap(m.fields[0], m.fields[1]);
  m.fields.pop_back();  // fC leaves
  save_data_table_meta(conn, "tbl", m);
  const std::string later = "2023-11-14T22:15:00+00:00";
  // The removed field keeps its row and its old position 2 and merely turns inactive. First-seen
  // times stay, while the last-seen time moves on even for the retired field.
  EXPECT_EQ(
      query_text(conn,
                 "SELECT group_concat(display_name || ':' || field_position || ':' ||"
                 " is_active || ':' || first_seen_at || ':' || last_seen_at, ' ') FROM (SELECT"
                 " * FROM data_table_field_registry ORDER BY display_name)"),
      "fA:1:1:" + first_seen + ":" + later + " fB:0:1:" + first_seen + ":" + later +
          " fC:2:0:" + first_seen + ":" + later);

  clock.set({1'700'000'200, 0});
  m = three_fields("tbl");
  save_data_table_meta(conn, "tbl", m);
  // Counting on the original first-seen time shows that fC's old row was switched on again, not
  // replaced by a new one.
  EXPECT_EQ(query_count(conn,
                        "SELECT COUNT(*) FROM data_table_field_registry WHERE is_active = 1"
                        " AND first_seen_at = '" +
                            first_seen + "'"),
            3);
}

TEST_F(MetaStorageTest, LoadingDerivesIdsWithoutRewritingTheStoredText) {
  EXPECT_FALSE(load_data_table_meta(conn, "tbl").has_value());
  // Inserted directly, since a save would already have written the derived ids into the text.
  conn.execute(
      "INSERT INTO file_recognition_results (file_id, data_table_meta, created_at, updated_at)"
      " VALUES ('tbl', ?1, 't', 't')",
      serialize_data_table_meta(three_fields("tbl")));
  const auto once = load_data_table_meta(conn, "tbl");
  const auto twice = load_data_table_meta(conn, "tbl");
  ASSERT_TRUE(once && twice);
  EXPECT_EQ(once->fields[2].field_id, derive_stable_field_id("tbl", "C"));
  EXPECT_EQ(*once, *twice);
  // instr returns 0 when the text is not found, so loading left the stored JSON without ids.
  EXPECT_EQ(
      query_count(conn, "SELECT instr(data_table_meta, 'fld_') FROM file_recognition_results"), 0);
  // The load did write the registry, though, with one row for each field.
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM data_table_field_registry"), 3);
}

TEST_F(MetaStorageTest, LoadFailuresNameTheirCause) {
  const struct {
    // A piece of SQL, not plain text, so that a case can also store a number or a blob.
    const char* stored;
    const char* error_start;
  } cases[] = {
      {"'   '", "解析 data_table_meta JSON 失败: EOF while parsing a value"},
      {"'{\"version\":1}'", "解析 data_table_meta JSON 失败: invalid type: integer `1`"},
      {"42", "解析 data_table_meta JSON 失败: invalid type: integer `42`"},  // TEXT affinity
      {"x'00'", "查询 data_table_meta 失败: Invalid column type Blob at index: 0"},
  };
  for (const auto& c : cases) {
    // Replacing lets every case reuse the same file id.
    conn.execute_batch(std::string("INSERT OR REPLACE INTO file_recognition_results (file_id,"
                                   " data_table_meta, created_at, updated_at) VALUES ('tbl', ") +
                       c.stored + ", 't', 't')");
    try {
      load_data_table_meta(conn, "tbl");
      ADD_FAILURE() << c.stored;
    } catch (const Error& e) {
      EXPECT_TRUE(e.text().starts_with(c.error_start)) << e.text();
    }
  }
  // Empty text counts as no meta, unlike the three spaces above, which are parsed and fail.
  conn.execute_batch("UPDATE file_recognition_results SET data_table_meta = ''");
  EXPECT_FALSE(load_data_table_meta(conn, "tbl").has_value());
}

TEST_F(MetaStorageTest, RegistryFailureLeavesTheRegistryAsItWas) {
  // The registry rows must exist already: the trigger fires on updates, and a first save would
  // only insert.
  save_data_table_meta(conn, "tbl", three_fields("tbl"));
  const std::string before = registry();
  // A trigger that refuses the third upsert, after the retirement and two upserts ran.
  conn.execute_batch(
      "CREATE TRIGGER refuse BEFORE UPDATE OF display_name ON data_table_field_registry"
      " WHEN NEW.display_name = 'fC2' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  DataTableMeta m = three_fields("tbl");
  m.fields[2].name = "fC2";
  try {
    save_data_table_meta(conn, "tbl", m);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "同步字段注册记录失败: refused");
  }
  // The retirement and the two upserts that had succeeded are undone together with the refused
  // one.
  EXPECT_EQ(registry(), before);
  // An open transaction left behind would swallow later writes on this connection.
  EXPECT_TRUE(conn.is_autocommit());
}

TEST(MetaStorageOldSchema, WorksWithoutTheRegistryTable) {
  sqlite::Connection conn = sqlite::Connection::open_in_memory();
  conn.execute_batch(
      "CREATE TABLE file_recognition_results (file_id TEXT PRIMARY KEY, data_table_meta TEXT,"
      " created_at TEXT NOT NULL, updated_at TEXT NOT NULL)");
  // Both save and load must skip the registry step when its table does not exist.
  save_data_table_meta(conn, "tbl", three_fields("tbl"));
  const auto loaded = load_data_table_meta(conn, "tbl");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->fields.size(), 3u);
}

}  // namespace
}  // namespace tallow::data_table
