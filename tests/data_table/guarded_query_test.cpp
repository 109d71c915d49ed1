// The SQL gate over a data table's mirror: the text screen, the authorizer on both paths, and
// rows as JSON.
#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "data_table/guarded_query.h"
#include "data_table/mirror.h"
#include "data_table/saved_views.h"
#include "db/connection.h"
#include "support/storage_testing.h"

namespace tallow::data_table {
namespace {

constexpr const char* kId = "tbl-1";
// The mirror's name is data_ plus the id, with the hyphen of tbl-1 turned into an underscore.
constexpr const char* kMirror = "data_tbl_1";

// The database lives on disk because the reader opens it by path. Declaration order matters: the
// directory comes first, then the connection that opens the profile database, then the reader, and
// destruction runs the other way round, so both connections close before the directory goes.
struct GuardedQueryTest : ::testing::Test {
  base::TempDir tmp = base::TempDir::create("guarded-query-test-");
  sqlite::Connection conn = db::open_profile_database(tmp.path());
  // The queries run on a reader of their own, as the commands run them.
  sqlite::Connection reader = open_guarded_reader(conn.file_path());
  // The columns offered to the AI path, which each of its failures must report back. The mirror's
  // raw column is deliberately absent from this list.
  const std::vector<std::string> columns{"name", "qty"};

  // Two resources are set up so that tests have a table outside the queried one: data_other holds
  // a secret that neither path may return.
  void SetUp() override {
    conn.execute_batch(
        "INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at,"
        " updated_at, manifest_path) VALUES ('tbl-1', 'ws', 'file', 'spreadsheet', 't.xlsx',"
        " 't.xlsx', 't', 't', 'm'), ('other', 'ws', 'file', 'spreadsheet', 'o.xlsx', 'o.xlsx',"
        " 't', 't', 'm');"
        "CREATE TABLE data_tbl_1 (name TEXT, qty REAL, raw BLOB);"
        "INSERT INTO data_tbl_1 VALUES ('a', 1, NULL), ('b', 2.5, NULL), ('a', 3, NULL);"
        "CREATE TABLE data_other (secret TEXT);"
        "INSERT INTO data_other VALUES ('s');");
  }
  // Runs the query on the reader as the UI path does and folds a failure into the returned text,
  // so one string comparison covers both outcomes.
  std::string ui(std::string_view sql) {
    try {
      return run_mirror_select_query(reader, kId, sql);
    } catch (const Error& e) {
      return "error: " + e.text();
    }
  }
  // The AI path reports failures as a code plus a message. Checking the columns here means every
  // failing AI query in these tests also proves that its error carries them.
  std::string ai(std::string_view sql) {
    try {
      return run_ai_query_on_current_data_table(reader, kId, sql, columns);
    } catch (const DataTableQueryFailure& e) {
      EXPECT_EQ(e.error().available_columns, columns);
      return e.error().code + ": " + e.error().message;
    }
  }
  // Reads through the writing connection, outside the reader's restrictions, to show whether a
  // refused statement changed anything.
  std::string resource_names() {
    return testing::query_text(conn, "SELECT group_concat(name) FROM resources");
  }
};

// The screen works on the text, not on parsed SQL, so a keyword or -- inside a string literal is
// refused as well. Case does not matter, a newline or U+3000 may follow the keyword, and TRIGGER
// is found even within Trigger_x. The function call replace(...) passes.
TEST(CheckQuerySqlSafety, RefusesKeywordsAndCommentsAnywhere) {
  const struct {
    const char* sql;
    const char* refusal;  // nullptr: passes
  } cases[] = {
      {"select * from current_data_table -- x", "查询 SQL 不允许包含注释(防止绕过安全检查)"},
      {"select '2024--01' from t", "查询 SQL 不允许包含注释(防止绕过安全检查)"},
      {"select /* x */ 1", "查询 SQL 不允许包含注释(防止绕过安全检查)"},
      {"select 'update me' from t", "查询 SQL 不允许包含关键词: UPDATE"},
      {"DROP\ntable t", "查询 SQL 不允许包含关键词: DROP"},
      {"delete\u3000from t", "查询 SQL 不允许包含关键词: DELETE"},
      {"select a as Trigger_x from t", "查询 SQL 不允许包含关键词: TRIGGER"},
      {"select replace(a, 'x', 'y') from t", nullptr},
      {"select 1 from t; vacuum", "查询 SQL 不允许包含关键词: VACUUM"},
      {"create table x(a)", "查询 SQL 不允许包含关键词: CREATE"},
      {"pragma table_info(t)", "查询 SQL 不允许包含关键词: PRAGMA"},
      {"select 'straße' from t", nullptr},
  };
  for (const auto& c : cases) {
    // Stays as it is unless the check throws, so a query wrongly let through shows up as "passes"
    // against the expected refusal.
    std::string got = "passes";
    try {
      check_query_sql_safety(c.sql);
    } catch (const Error& e) {
      got = e.text();
    }
    EXPECT_EQ(got, c.refusal ? c.refusal : "passes") << c.sql;
  }
  // A name counts as physical when it starts with data_, even if it is only a column such as
  // data_value. In metadata_x and current_data_table the letters sit inside a longer name and do
  // not count, but the search goes on past them and finds the quoted data_y.
  EXPECT_TRUE(is_physical_mirror_reference("select data_value from t"));
  EXPECT_TRUE(is_physical_mirror_reference("data_x"));
  EXPECT_FALSE(is_physical_mirror_reference("select metadata_x, current_data_table from t"));
  EXPECT_TRUE(is_physical_mirror_reference("select metadata_x, \"data_y\" from t"));
}

// The UI path names the mirror itself and the AI path the logical table current_data_table. Both
// return an array of objects, with keys in name order whatever the order of the select list.
TEST_F(GuardedQueryTest, AnswersRowsAsJsonObjectsWithSortedKeys) {
  EXPECT_EQ(ui("SELECT qty, name FROM data_tbl_1 WHERE name = 'a'"),
            R"([{"name":"a","qty":1.0},{"name":"a","qty":3.0}])");
  // A repeated column name keeps the last value, so x is 2. Table names match without regard to
  // case.
  EXPECT_EQ(ui("SELECT 1 AS x, 2 AS x, NULL AS n, 'é' AS t FROM DATA_TBL_1 LIMIT 1"),
            R"([{"n":null,"t":"é","x":2}])");
  EXPECT_EQ(ui("SELECT name, sum(qty) AS total FROM data_tbl_1 GROUP BY name ORDER BY name"),
            R"([{"name":"a","total":4.0},{"name":"b","total":2.5}])");
  // The UI path replaces a blob with a note of its size, and a byte that is not valid UTF-8
  // becomes U+FFFD, so the reply stays valid JSON.
  EXPECT_EQ(ui("SELECT x'fffe41' AS b, CAST(x'ff41' AS TEXT) AS t FROM data_tbl_1 LIMIT 1"),
            R"([{"b":"[BLOB 3 bytes]","t":"�A"}])");
  // 9e999 overflows to infinity, which JSON has no number for, so the query fails instead of
  // returning a changed value.
  EXPECT_EQ(ui("SELECT 9e999 AS r FROM data_tbl_1"), "error: SQL 返回了无法 JSON 序列化的 REAL");
  EXPECT_EQ(ui("SELECT name FROM data_tbl_1 WHERE qty > ?"),
            "error: SQL 执行失败: Wrong number of parameters passed to query. Got 0, needed 1");
  EXPECT_EQ(ui("SELECT name FROM data_tbl_1 WHERE 0"), "[]");
  // The UI path tests for a reference to the mirror or a view before it prepares the statement,
  // hence this message and not one from the authorizer.
  EXPECT_EQ(ui("SELECT name FROM resources"),
            "error: SQL 必须引用镜像表 data_tbl_1 或已创建的视图");
  EXPECT_EQ(ui("SELECT nme FROM data_tbl_1"), "error: SQL 预编译失败: no such column: nme");
  // Only the first statement's rows are returned; the SELECT 2 after the semicolon adds nothing.
  EXPECT_EQ(ui("SELECT name FROM data_tbl_1 WHERE qty = 1; SELECT 2"), R"([{"name":"a"}])");

  EXPECT_EQ(ai("SELECT name, qty FROM CURRENT_DATA_TABLE WHERE qty > 2 ORDER BY qty"),
            R"([{"name":"b","qty":2.5},{"name":"a","qty":3.0}])");
  // Unlike the UI path, the AI path refuses a blob result, naming the column and its size.
  EXPECT_EQ(ai("SELECT x'00' AS raw FROM current_data_table LIMIT 1"),
            "UNSUPPORTED_BLOB_RESULT: BLOB 查询结果不受支持（列 raw，1 bytes）");
  EXPECT_EQ(ai("SELECT nme FROM current_data_table"),
            "UNKNOWN_COLUMN: SQL 预编译失败: no such column: nme");
  EXPECT_EQ(ai("SELECT 1"),
            "LOGICAL_TABLE_REQUIRED: SQL 必须使用逻辑表 current_data_table，不能手写 "
            "data_<resource_id>");
  // The physical-name test looks at text alone, so a column that merely starts with data_ is
  // refused too.
  EXPECT_EQ(ai("SELECT data_value FROM current_data_table"),
            "PHYSICAL_TABLE_FORBIDDEN: AI 查询不允许引用物理镜像表名，请改用 current_data_table");
  EXPECT_EQ(ai("SELECT * FROM current_data_table -- x"),
            "QUERY_SQL_FORBIDDEN: 查询 SQL 不允许包含注释(防止绕过安全检查)");
  EXPECT_EQ(ai("SELECT 1 FROM current_data_table WHERE qty = ?"),
            "SQL_EXECUTION_FAILED: SQL 执行失败: Wrong number of parameters passed to query. Got "
            "0, needed 1");
  // Nothing named current_data_table may remain in the reader's temp schema, after the failed
  // queries above as well as the successful ones.
  EXPECT_EQ(
      testing::query_count(
          reader, "SELECT COUNT(*) FROM sqlite_temp_master WHERE name = 'current_data_table'"),
      0);
}

// Statements that pass the text screens but must not read or change anything outside the table.
TEST_F(GuardedQueryTest, AttacksFailOnBothPathsAndChangeNothing) {
  // Each refusal comes from preparing the statement, so nothing has run by then. SQLite words a
  // denied column read as "access to table.column is prohibited" and other denials as "not
  // authorized"; count(*) reads no column of resources, so it gets the general wording. The UPDATE
  // case gets past the keyword screen because a quote follows the word directly, which leaves the
  // authorizer to stop it.
  const struct {
    const char* ui_sql;  // names the mirror or holds "view_", so it passes the reference test
    const char* ui_error;
    const char* ai_sql;  // names current_data_table and no physical table
    const char* ai_error;
  } cases[] = {
      {"UPDATE\"resources\"SET\"name\"='view_'", "SQL 预编译失败: not authorized",
       "UPDATE\"resources\"SET\"name\"='current_data_table'",
       "SQL_ACCESS_DENIED: SQL 预编译失败: "
       "not authorized"},
      {"SELECT name FROM resources WHERE 'view_' <> ''",
       "SQL 预编译失败: access to resources.name is prohibited",
       "SELECT name FROM resources WHERE 'current_data_table' <> ''",
       "SQL_ACCESS_DENIED: SQL 预编译失败: access to resources.name is prohibited"},
      {"SELECT count(*) FROM resources, data_tbl_1", "SQL 预编译失败: not authorized",
       "SELECT count(*) FROM resources, current_data_table",
       "SQL_ACCESS_DENIED: SQL 预编译失败: not authorized"},
      {"SELECT secret FROM data_other WHERE 'view_' = 'view_'",
       "SQL 预编译失败: access to data_other.secret is prohibited",
       "SELECT secret FROM \"View_Other__All\", current_data_table",
       "SQL_ACCESS_DENIED: SQL 预编译失败: access to data_other.secret is prohibited"},
      {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n, "
       "data_tbl_1",
       "SQL 预编译失败: not authorized",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n, "
       "current_data_table",
       "SQL_ACCESS_DENIED: SQL 预编译失败: not authorized"},
      {"SELECT sql FROM sqlite_master WHERE name = 'data_tbl_1'",
       "SQL 预编译失败: access to sqlite_master.sql is prohibited",
       "SELECT sql FROM sqlite_master, current_data_table",
       "SQL_ACCESS_DENIED: SQL 预编译失败: access to sqlite_master.sql is prohibited"},
      {"SELECT load_extension('/tmp/x') FROM data_tbl_1",
       "SQL 预编译失败: not authorized to use function: load_extension",
       "SELECT load_extension('/tmp/x') FROM current_data_table",
       "SQL_ACCESS_DENIED: SQL 预编译失败: not authorized to use function: load_extension"},
      {"SELECT * FROM pragma_table_info('resources'), data_tbl_1", "SQL 预编译失败: not authorized",
       "SELECT * FROM pragma_table_info('resources'), current_data_table",
       "SQL_ACCESS_DENIED: SQL 预编译失败: not authorized"},
      {"ATTACH'/tmp/x.db'AS view_x", "SQL 预编译失败: not authorized",
       "ATTACH'/tmp/current_data_table.db'AS x",
       "SQL_ACCESS_DENIED: SQL 预编译失败: not authorized"},
      {"BEGIN; SELECT * FROM data_tbl_1", "SQL 预编译失败: not authorized",
       "BEGIN; SELECT * FROM current_data_table",
       "SQL_ACCESS_DENIED: SQL 预编译失败: not authorized"},
      {"SAVEPOINT view_x", "SQL 预编译失败: not authorized", "SAVEPOINT current_data_table",
       "SQL_ACCESS_DENIED: SQL 预编译失败: not authorized"},
      {"ANALYZE data_tbl_1", "SQL 预编译失败: not authorized", "ANALYZE current_data_table",
       "SQL_ACCESS_DENIED: SQL 预编译失败: not authorized"},
  };
  // The AI case that selects from View_Other__All needs this view to exist; otherwise it would
  // fail on a missing table and say nothing about access.
  save_data_table_view(conn, "other", "view_other__all", "SELECT secret FROM data_other",
                       std::nullopt);
  const std::string before = resource_names();
  for (const auto& c : cases) {
    EXPECT_EQ(ui(c.ui_sql), std::string("error: ") + c.ui_error) << c.ui_sql;
    EXPECT_EQ(ai(c.ai_sql), c.ai_error) << c.ai_sql;
  }
  EXPECT_EQ(resource_names(), before);
  // The BEGIN and SAVEPOINT cases must not leave a transaction open on the reader, which later
  // queries share.
  EXPECT_TRUE(reader.is_autocommit());
  // The two databases are main and temp; an ATTACH that took effect would add a third.
  EXPECT_EQ(testing::query_count(reader, "SELECT COUNT(*) FROM pragma_database_list"), 2);
}

// Access depends on the tables a view finally reads, not on its name. A view over the mirror
// works, in any letter case, while one over data_other passes the reference test and is then
// refused when it is prepared.
TEST_F(GuardedQueryTest, SavedViewsOfTheTableAreReadableAndOthersAreNot) {
  save_data_table_view(conn, kId, "view_tbl_1__big", "SELECT name FROM data_tbl_1 WHERE qty > 2",
                       std::nullopt);
  save_data_table_view(conn, "other", "view_other__all", "SELECT secret FROM data_other",
                       std::nullopt);
  EXPECT_EQ(ui("SELECT * FROM view_tbl_1__big"), R"([{"name":"b"},{"name":"a"}])");
  EXPECT_EQ(ui("SELECT * FROM VIEW_TBL_1__BIG"), R"([{"name":"b"},{"name":"a"}])");
  EXPECT_EQ(ui("SELECT * FROM view_other__all"),
            "error: SQL 预编译失败: access to data_other.secret is prohibited");
  // A view made outside this code that reads another table is refused too.
  conn.execute_batch("CREATE VIEW view_tbl_1__sneaky AS SELECT name FROM resources");
  // The prefix of the table's own views gives no extra rights: the read of resources.name inside
  // the view is still checked.
  EXPECT_EQ(ui("SELECT * FROM view_tbl_1__sneaky"),
            "error: SQL 预编译失败: access to resources.name is prohibited");
  // The columns come in table order with their declared types, including raw, which the AI list
  // leaves out.
  EXPECT_EQ(read_mirror_columns(conn, kMirror),
            (std::vector<std::pair<std::string, std::string>>{
                {"name", "TEXT"}, {"qty", "REAL"}, {"raw", "BLOB"}}));
}

// One value that no time limit can interrupt, or a reply that would fill the memory, fails at once
// on both paths; the connection keeps its own limit for every other statement.
TEST_F(GuardedQueryTest, OneQueryIsBoundedInMemory) {
  const std::string too_big = "error 读取行失败: string or blob too big";
  const std::string too_long = "error 查询结果过大（超过 64 MiB），请缩小范围或加 LIMIT";
  // The mirror joined with itself gives 9 rows; 8 of 8,000,000 bytes fit in 64 MiB, 9 do not.
  const struct {
    const char* select;  // completed with " FROM <table>" and the tail ({} is the table again)
    const char* tail;
    std::string answer;  // the start of the reply, or "error " and the failure's text
  } cases[] = {
      {"SELECT printf('%.*c', 400000000, 'x') IS NULL AS p", " LIMIT 6",
       "error 读取行失败: printf 的宽度或精度过大（合计超过 16 MiB）"},
      {"SELECT hex(randomblob(4e8)) AS h", "", too_big},
      {"SELECT zeroblob(16777217) IS NULL AS z", "", too_big},
      {"SELECT length(printf('%.*c', 16000000, 'x')) AS n", " LIMIT 1", R"([{"n":16000000}])"},
      {"SELECT printf('%.*c', 8000000, 'x') AS p", " a, {} b LIMIT 9", too_long},
      {"SELECT printf('%.*c', 8000000, 'x') AS p", " a, {} b LIMIT 8", R"([{"p":"xxxx)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.select) + c.tail);
    // Builds the same query for either path. The placeholder is looked for in the tail only and
    // replaced once, which is enough for the single self-join.
    const auto with_table = [&](const char* table) {
      std::string tail = c.tail;
      if (const std::size_t at = tail.find("{}"); at != std::string::npos)
        tail.replace(at, 2, table);
      return std::string(c.select) + " FROM " + table + tail;
    };
    const std::string ui_reply = ui(with_table(kMirror));
    const std::string ai_reply = ai(with_table("current_data_table"));
    if (c.answer.starts_with("error ")) {
      // Drops the six characters of "error ", leaving the text that each path then wraps in its
      // own way.
      const std::string text = c.answer.substr(6);
      EXPECT_EQ(ui_reply, "error: " + text);
      EXPECT_EQ(ai_reply, "SQL_EXECUTION_FAILED: " + text);
    } else {
      // Compares only the start, since a passing reply can be about 64 MB long and the expected
      // text is just its opening.
      EXPECT_EQ(ui_reply.substr(0, c.answer.size()), c.answer);
      EXPECT_EQ(ai_reply.substr(0, c.answer.size()), c.answer);
    }
  }
  // 20000000 is above the reader's 16 MiB bound, so this succeeds only if that bound was set on
  // the reader alone.
  EXPECT_EQ(testing::query_count(conn, "SELECT length(printf('%.*c', 20000000, 'x'))"), 20000000);
  EXPECT_TRUE(reader.is_autocommit());
}

// SQLite's printf builds a value that its width or precision asks for in one call, which no time
// limit can interrupt, only to answer NULL for it past the value limit. On the reader printf and
// format refuse a call that asks for more than the limit in all (widths and precisions from the
// format text, from "*" arguments, from columns and from a format made at run time) before
// building anything; every other call answers as SQLite's own, and a precision that only cuts a
// text asks for nothing.
TEST_F(GuardedQueryTest, FormatWidthsAndPrecisionsOverTheValueLimitAreRefused) {
  const std::string refused = "读取行失败: printf 的宽度或精度过大（合计超过 16 MiB）";
  // The passing rows pin down SQLite's own results, so a replacement function cannot drift from
  // them. A width of 4294967298, which is 2^32 + 2, acts as 2; missing arguments print as empty
  // text or 0; a null or absent format gives null.
  const struct {
    const char* expression;  // selected AS v from the mirror's first row (name 'a', qty 1)
    std::string answer;      // the value's JSON, or "error " and the failure's text
  } cases[] = {
      {"printf('%.*c', 400000000, 'x')", "error " + refused},
      {"printf('%400000000c', 'x')", "error " + refused},
      {"printf('%.400000000c', 'x')", "error " + refused},
      {"printf('%-.*c', 400000000, 'x')", "error " + refused},
      {"printf('%*c', -400000000, 'x')", "error " + refused},
      {"printf('%.*c', qty * 400000000, 'x')", "error " + refused},
      {"printf(char(37, 46, 42, 99), 400000000, 'x')", "error " + refused},
      {"printf('%.*c%.*c', 9000000, 'x', 9000000, 'y')", "error " + refused},
      {"printf('%.20000000d', 1)", "error " + refused},
      {"printf('%020000000.1f', 1.5)", "error " + refused},
      {"PRINTF('%20000000s', name)", "error " + refused},
      {"format('%.*c', 400000000, 'x')",
       "error 读取行失败: format 的宽度或精度过大（合计超过 16 MiB）"},
      {"printf('%.*c', 5, name)", R"("aaaaa")"},
      {"printf('%.2f|%5s|%-3d|%%|%,d|%x|%c', 3.14159, 'ab', 7, 1234567, 255, 'é')",
       R"("3.14|   ab|7  |%|1,234,567|ff|é")"},
      {"printf('%.400000000s|%.1s', 'abc', 'xyz')", R"("abc|x")"},
      {"printf('%4294967298c', 'x')", R"(" x")"},
      {"length(printf('%.*c', 16000000, 'x'))", "16000000"},
      {"printf('%s|%d', 'only')", R"("only|0")"},
      {"printf(NULL, 1)", "null"},
      {"printf()", "null"},
      {"format('%05d', qty)", R"("00001")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    // LIMIT 1 keeps the first row, so name is 'a' and qty is 1 wherever an expression uses a
    // column.
    const std::string ui_reply =
        ui(std::string("SELECT ") + c.expression + " AS v FROM data_tbl_1 LIMIT 1");
    const std::string ai_reply =
        ai(std::string("SELECT ") + c.expression + " AS v FROM current_data_table LIMIT 1");
    // A refusal appears while rows are being read, not at prepare time, because arguments such as
    // qty * 400000000 are known only then. The AI path therefore files it under
    // SQL_EXECUTION_FAILED.
    if (c.answer.starts_with("error ")) {
      EXPECT_EQ(ui_reply, "error: " + c.answer.substr(6));
      EXPECT_EQ(ai_reply, "SQL_EXECUTION_FAILED: " + c.answer.substr(6));
    } else {
      EXPECT_EQ(ui_reply, R"([{"v":)" + c.answer + "}]");
      EXPECT_EQ(ai_reply, R"([{"v":)" + c.answer + "}]");
    }
  }
  // A saved view is compiled on the reader too.
  save_data_table_view(conn, kId, "view_tbl_1__wide",
                       "SELECT printf('%.*c', 400000000, name) AS v FROM data_tbl_1", std::nullopt);
  // The query text itself holds no printf, so the refusal has to come from the function the reader
  // uses when it expands the view.
  EXPECT_EQ(ui("SELECT * FROM view_tbl_1__wide"), "error: " + refused);
  // The shared connection keeps SQLite's own printf.
  EXPECT_EQ(testing::query_count(conn, "SELECT length(printf('%.*c', 17000000, 'x'))"), 17000000);
}

// The first matching text decides the code. A message with both "no such table" and "not
// authorized" is UNKNOWN_COLUMN because the missing name is tested before the denial. The blob
// test minds case: "BLOB too big" matches and "blob" does not, so SQLite's own "string or blob too
// big" stays an execution failure.
TEST(ClassifyQuerySqlError, TestsTheTextsInOrder) {
  const struct {
    const char* text;
    const char* code;
  } cases[] = {{"no such table: x (not authorized)", "UNKNOWN_COLUMN"},
               {"access to x.y is prohibited", "SQL_ACCESS_DENIED"},
               {"BLOB too big", "UNSUPPORTED_BLOB_RESULT"},
               {"authorization denied", "SQL_ACCESS_DENIED"},
               {"blob", "SQL_EXECUTION_FAILED"}};
  for (const auto& c : cases) {
    const DataTableQueryError e = classify_query_sql_error(c.text, {"a"});
    EXPECT_EQ(e.code, c.code) << c.text;
    // The message passes through unchanged; only the code is derived from it.
    EXPECT_EQ(e.message, c.text);
  }
  // Text that matches no test falls back to SQL_EXECUTION_FAILED, and the JSON keeps the order
  // code, message, available_columns.
  EXPECT_EQ(json::to_text(classify_query_sql_error("x", {"a", "b"})),
            R"({"code":"SQL_EXECUTION_FAILED","message":"x","available_columns":["a","b"]})");
  // Function names are compared without regard to case, so SUM is accepted in capitals.
  EXPECT_TRUE(is_allowed_query_function("SUM"));
  EXPECT_TRUE(is_allowed_query_function("strftime"));
  EXPECT_FALSE(is_allowed_query_function("load_extension"));
  EXPECT_FALSE(is_allowed_query_function("fts3_tokenizer"));
}

}  // namespace
}  // namespace tallow::data_table
