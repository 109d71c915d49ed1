// Saved views over a data table's mirror: names, SQL checks, and their lifecycle.
#include <gtest/gtest.h>

#include <string>

#include "base/time.h"
#include "data_table/guarded_query.h"
#include "data_table/saved_views.h"
#include "db/connection.h"
#include "error_text.h"
#include "support/storage_testing.h"

namespace tallow::data_table {
namespace {

using testing::error_of;
using testing::query_count;

// Takes a saved view through its life against an in-memory database: its name is built, its SQL
// rewritten and checked, and the view is then stored, queried, replaced and deleted. The fixture's
// save helper chains rewrite, access check and store in that order, so the SQL handed to the store
// step already names the mirror table. Tests look at both the data_table_views records and the
// views in sqlite_master, because a save or a delete has to change the two together. The name and
// rewrite tests need no database and use no fixture.
constexpr const char* kId = "1b2c3d4e-0000-4000-8000-00000000abcd";
// This is kId with data_ in front and its hyphens turned into underscores. The expected texts are
// built from it, so the two constants must change together.
constexpr const char* kMirror = "data_1b2c3d4e_0000_4000_8000_00000000abcd";

struct SavedViewsTest : ::testing::Test {
  sqlite::Connection conn = db::open_in_memory_database();
  // 1'700'000'000 is 2023-11-14T22:13:20 UTC; the created_at text expected further down is this
  // moment plus 100 seconds.
  base::ManualClock clock{base::Timestamp{1'700'000'000, 0}};
  // Members are destroyed in reverse order, so declaring the override after the clock ends it
  // before the clock goes away.
  base::ScopedClockOverride use_clock{clock};
  const std::string name = build_physical_view_name(kId, "top10");

  void SetUp() override {
    // The second resource, 'other', gives the mismatch cases a real owner that is not kId. The
    // quantities 1 and 5 lie on either side of 2, so each filter used below picks exactly one row.
    conn.execute_batch(
        std::string("INSERT INTO resources (id, workspace_id, kind, resource_kind, name,"
                    " rel_path, created_at, updated_at, manifest_path) VALUES ('") +
        kId +
        "', 'ws', 'file', 'spreadsheet', 't.xlsx', 't.xlsx', 't', 't', 'm'),"
        " ('other', 'ws', 'file', 'spreadsheet', 'o.xlsx', 'o.xlsx', 't', 't', 'm');"
        "CREATE TABLE " +
        kMirror + " (name TEXT, qty REAL); INSERT INTO " + kMirror + " VALUES ('a', 1), ('b', 5);");
  }
  void save(const std::string& view, const std::string& sql,
            std::optional<std::string> description = std::nullopt) {
    const std::string rewritten = validate_data_table_view_sql(kId, sql);
    check_view_sql_access(conn, kId, rewritten);
    save_data_table_view(conn, kId, view, rewritten, description);
  }
  // Counts the views SQLite itself holds, which shows a view left behind or lost even when the
  // records look right.
  std::int64_t views_in_schema() {
    return query_count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'view'");
  }
};

TEST(BuildPhysicalViewName, PrefixesValidatesAndCuts) {
  const std::string prefix = "view_1b2c3d4e_0000_4000_8000_00000000abcd__";
  // 5 characters of "view_", 36 of the id and 2 underscores make 43.
  EXPECT_EQ(prefix.size(), 43u);
  EXPECT_EQ(build_physical_view_name(kId, "top10"), prefix + "top10");
  // A name that already carries the prefix is not prefixed twice, so callers may pass the short or
  // the full form.
  EXPECT_EQ(build_physical_view_name(kId, prefix + "top10"), prefix + "top10");
  // 43 + 200 = 243 characters are cut to 128, which leaves 85 of the x's.
  EXPECT_EQ(build_physical_view_name(kId, std::string(200, 'x')).size(), 128u);
  EXPECT_EQ(error_of([] { build_physical_view_name(kId, "sales by month"); }),
            "标识符 'sales by month' 包含非法字符(只允许字母/数字/下划线)");
  EXPECT_EQ(error_of([] { build_physical_view_name(kId, ""); }), "标识符不能为空");
  EXPECT_EQ(error_of([] { build_physical_view_name("a.b", "v"); }),
            "标识符 'a.b' 包含非法字符(只允许字母/数字/下划线)");
  EXPECT_EQ(validate_sql_identifier("9lives"), "9lives");
}

TEST(ValidateDataTableViewSql, RequiresTheLogicalNameAndRewritesIt) {
  // The logical name is matched without regard to case, and the replacement reaches into string
  // literals too, so a literal equal to the name changes with it.
  EXPECT_EQ(validate_data_table_view_sql(kId,
                                         "SELECT * FROM Current_Data_Table WHERE x = "
                                         "'current_data_table'"),
            std::string("SELECT * FROM ") + kMirror + " WHERE x = '" + kMirror + "'");
  EXPECT_EQ(error_of([] { validate_data_table_view_sql(kId, "SELECT 1"); }),
            "LOGICAL_TABLE_REQUIRED: 视图 SQL 必须使用 current_data_table");
  // No table data_x exists here: the refusal goes by the form of the name, while the "data_"
  // inside current_data_table does not trigger it.
  EXPECT_EQ(error_of([] {
              validate_data_table_view_sql(kId, "SELECT * FROM current_data_table, data_x");
            }),
            "PHYSICAL_TABLE_FORBIDDEN: 视图 SQL 不允许引用物理镜像表名");
  // The logical name is present, so the error must come from the keyword check and not from a
  // missing table name.
  EXPECT_EQ(error_of([] { validate_data_table_view_sql(kId, "DROP VIEW current_data_table"); }),
            "查询 SQL 不允许包含关键词: DROP");
}

TEST_F(SavedViewsTest, CheckRefusesOtherReadsTwoStatementsAndBadColumns) {
  // Passes SQL that already names the mirror, leaving out the rewrite step that save performs.
  const auto check = [&](const std::string& sql) {
    return error_of([&] { check_view_sql_access(conn, kId, sql); });
  };
  EXPECT_EQ(check(std::string("SELECT name FROM ") + kMirror), "ok");
  EXPECT_EQ(check(std::string("SELECT r.name FROM ") + kMirror + " m JOIN resources r"),
            "VIEW_SQL_ACCESS_DENIED: access to resources.name is prohibited");
  EXPECT_EQ(check(std::string("SELECT nme FROM ") + kMirror),
            "VIEW_SQL_ACCESS_DENIED: no such column: nme");
  // A second statement fails under the precompile prefix, not as an access denial; a trailing
  // semicolon with blanks, as in the last case, is no second statement.
  EXPECT_EQ(check(std::string("SELECT name FROM ") + kMirror + "; SELECT 1"),
            "SQL 预编译失败: only one statement is allowed");
  EXPECT_EQ(check(std::string("SELECT name FROM ") + kMirror + ";  "), "ok");
}

TEST_F(SavedViewsTest, SaveListReplaceAndDelete) {
  save(name, "SELECT name FROM current_data_table WHERE qty > 2", "big ones");
  EXPECT_EQ(run_mirror_select_query(conn, kId, "SELECT * FROM " + name), R"([{"name":"b"}])");
  // The list comes back newest first. Moving the clock on gives "all" a later created_at, which
  // puts it at index 0; without the step both views would carry the same time.
  clock.set({1'700'000'100, 0});
  save(build_physical_view_name(kId, "all"), "SELECT * FROM current_data_table");

  std::vector<DataTableViewRecord> views = list_data_table_views_for_file(conn, kId);
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].view_name, build_physical_view_name(kId, "all"));
  EXPECT_EQ(views[1].query_sql, std::string("SELECT name FROM ") + kMirror + " WHERE qty > 2");
  EXPECT_EQ(views[1].description, "big ones");
  EXPECT_EQ(json::to_text(views[0]),
            "{\"view_name\":\"" + views[0].view_name + "\",\"query_sql\":\"SELECT * FROM " +
                kMirror + "\",\"description\":null,\"created_at\":\"2023-11-14T22:15:00+00:00\"}");
  // The record id keeps the hyphens of the resource id and then appends the full physical view
  // name.
  EXPECT_EQ(
      query_count(conn, std::string("SELECT COUNT(*) FROM data_table_views WHERE id = 'view_") +
                            kId + "_" + name + "'"),
      1);

  // Saving the name again replaces the view and its row.
  save(name, "SELECT name FROM current_data_table WHERE qty < 2");
  EXPECT_EQ(run_mirror_select_query(conn, kId, "SELECT * FROM " + name), R"([{"name":"a"}])");
  EXPECT_EQ(list_data_table_views_for_file(conn, kId).size(), 2u);

  // The view belongs to kId, so saving or deleting it through 'other' is refused, each with its
  // own wording. A name that no view has gives VIEW_NOT_FOUND instead.
  EXPECT_EQ(error_of([&] { save_data_table_view(conn, "other", name, "SELECT 1", {}); }),
            "VIEW_RESOURCE_MISMATCH: 视图 " + name + " 属于其他数据表");
  EXPECT_EQ(error_of([&] { delete_data_table_view(conn, "other", name); }),
            "VIEW_RESOURCE_MISMATCH: 视图 " + name + " 不属于当前数据表");
  EXPECT_EQ(error_of([&] { delete_data_table_view(conn, kId, "never"); }),
            "VIEW_NOT_FOUND: 当前数据表不存在视图 never");
  delete_data_table_view(conn, kId, name);
  EXPECT_EQ(list_data_table_views_for_file(conn, kId).size(), 1u);
  // Deleting also drops the view from the schema; only "all" is left.
  EXPECT_EQ(views_in_schema(), 1);
}

TEST_F(SavedViewsTest, AFailedSaveLeavesNeitherViewNorRecord) {
  save(name, "SELECT name FROM current_data_table");
  const std::int64_t before = views_in_schema();
  // These go straight to save_data_table_view without the helper's checks, which shows that the
  // save refuses bad SQL by itself.
  const struct {
    std::string sql;
    std::string error;
  } cases[] = {
      {std::string("SELECT name FROM ") + kMirror + "; SELECT 2",
       "SQL 预编译失败: only one statement is allowed"},
      {"SELECT name FROM resources",
       "创建视图失败: " + name + " - access to resources.name is prohibited"},
      {std::string("SELECT nme FROM ") + kMirror,
       "创建视图失败: " + name + " - no such column: nme"},
      {"SELECT 1 FROM x -- y", "查询 SQL 不允许包含注释(防止绕过安全检查)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { save_data_table_view(conn, kId, name, c.sql, {}); }), c.error)
        << c.sql;
    EXPECT_EQ(views_in_schema(), before);
    // The save targets an existing name, so a failure must leave the earlier definition in place
    // and not just avoid adding a new one.
    EXPECT_EQ(list_data_table_views_for_file(conn, kId).at(0).query_sql,
              std::string("SELECT name FROM ") + kMirror);
    // A transaction left open by a failed save would make the following calls run inside it.
    EXPECT_TRUE(conn.is_autocommit());
  }
  EXPECT_EQ(run_mirror_select_query(conn, kId, "SELECT count(*) AS n FROM " + name),
            R"([{"n":2}])");
}

}  // namespace
}  // namespace tallow::data_table
