// The SQLite mirror of a data table: rebuilds, skips, column choices and cell conversions.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <string>

#include "base/fs.h"
#include "base/hash.h"
#include "data_table/decimal.h"
#include "data_table/meta_storage.h"
#include "data_table/mirror.h"
#include "data_table/mirror_sync.h"
#include "data_table/workbook_writer.h"
#include "db/connection.h"
#include "db/data_table_names.h"
#include "raw_xlsx.h"
#include "support/storage_testing.h"

namespace tallow::data_table {
namespace {

using testing::query_count;
using testing::query_text;

// Follows a workbook on disk into its SQLite mirror table, and checks the parsing and date helpers
// used for its cells. The fixture owns a temporary workbook and an in-memory database. A test
// writes the workbook, may set its modification time, calls sync, and reads the mirror back
// through columns() and rows(). Sync skips an unchanged workbook by default, so tests that change
// only the meta must ask for a rebuild. The last tests call the value and layout helpers directly.
struct MirrorSyncTest : ::testing::Test {
  base::TempDir tmp = base::TempDir::create("mirror-test-");
  std::filesystem::path path = tmp.path() / "t.xlsx";
  sqlite::Connection conn = db::open_in_memory_database();
  // The dash of the id becomes an underscore, giving data_tbl_1.
  const std::string table = tallow::db::mirror_table_name("tbl-1");

  void SetUp() override {
    conn.execute_batch(
        "INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at,"
        " updated_at, manifest_path) VALUES ('tbl-1', 'ws', 'file', 'spreadsheet', 't.xlsx',"
        " 't.xlsx', 't', 't', 'm')");
  }
  void write(const std::vector<std::string>& headers, const std::vector<std::string>& types,
             const std::vector<std::vector<std::string>>& rows) {
    DataTableWorkbook book;
    book.headers = headers;
    book.types = types;
    book.rows = rows;
    write_data_table_workbook(path, book);
  }
  MirrorSyncOutcome sync(MirrorRebuild rebuild = MirrorRebuild::IfWorkbookChanged,
                         SidecarColumns sidecar = SidecarColumns::Ignore) {
    return sync_xlsx_to_sqlite(conn, path, "tbl-1", rebuild, sidecar);
  }
  // Rebuilds by default so that a skip cannot hide an error, and returns "ok" when nothing was
  // thrown.
  std::string sync_error(MirrorRebuild rebuild = MirrorRebuild::Always) {
    try {
      sync(rebuild);
    } catch (const Error& e) {
      return e.text();
    }
    return "ok";
  }
  std::string columns() {
    return query_text(
        conn,
        "SELECT group_concat(name || ' ' || type, ', ') FROM pragma_table_info('" + table + "')");
  }
  // The inner query fixes the row order before the rows are joined into one string.
  std::string rows() {
    return query_text(conn, "SELECT group_concat(r, ' | ') FROM (SELECT " + all_columns() +
                                " AS r FROM \"" + table + "\" ORDER BY rowid)");
  }
  // Every column of the mirror, each as "value:type", joined with ",".
  std::string all_columns() {
    std::string expr;
    const auto names = conn.query_map("SELECT name FROM pragma_table_info('" + table + "')",
                                      [](sqlite::Statement& s) { return s.get<std::string>(0); });
    for (const std::string& n : names) {
      if (!expr.empty()) expr += " || ',' || ";
      // quote() shows text in quotes and typeof() the storage class, so the text '1' and the
      // number 1 stay distinct. The double quotes let columns carry SQL keywords as names.
      expr += "IFNULL(quote(\"" + n + "\"), 'NULL') || ':' || typeof(\"" + n + "\")";
    }
    return expr;
  }
  void set_mtime(std::int64_t seconds, long nanos) {
    // The two entries are the access and the modification time.
    const struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    // A fatal assertion needs a function returning void, and it ends only this helper, not the
    // calling test.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
};

TEST_F(MirrorSyncTest, RebuildsOnlyWhenTheWorkbooksContentChanged) {
  write({"名称", "数量"}, {"text", "integer"}, {{"a", "1"}, {"b", "2"}});
  // The time is stored in whole seconds, so the 100 nanoseconds do not show up below.
  set_mtime(1'700'000'000, 100);
  MirrorSyncOutcome first = sync();
  EXPECT_TRUE(first.rebuilt);
  EXPECT_EQ(first.table_name, "data_tbl_1");
  EXPECT_EQ(first.row_count, 2);
  EXPECT_FALSE(first.skip_reason.has_value());
  EXPECT_EQ(query_text(conn,
                       "SELECT row_count || ',' || xlsx_mtime || ',' || xlsx_size || ',' || "
                       "xlsx_sha256 FROM data_table_sync_meta"),
            "2,1700000000," + std::to_string(std::filesystem::file_size(path)) + "," +
                base::compute_file_sha256(path));

  set_mtime(1'700'000'009, 0);  // another second, the same bytes
  // Emptying the mirror by hand reveals whether the next sync touches it.
  conn.execute_batch("DELETE FROM \"" + table + "\"");
  MirrorSyncOutcome again = sync();
  // The time differs but the content hash does not, so the rebuild is skipped.
  EXPECT_FALSE(again.rebuilt);
  EXPECT_EQ(again.skip_reason, "mtime 未变,跳过同步");
  EXPECT_EQ(again.row_count, 2);  // the stored count; the mirror was not looked at
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM \"" + table + "\""), 0);
  EXPECT_TRUE(sync(MirrorRebuild::Always).rebuilt);

  // A save of the same size within the same second: only the content tells it apart. The
  // compressed size varies with the cells, so the first count that gives the same size is taken.
  const auto size = std::filesystem::file_size(path);
  int count = 3;
  for (; count < 1000; ++count) {
    write({"名称", "数量"}, {"text", "integer"}, {{"a", "1"}, {"b", std::to_string(count)}});
    if (std::filesystem::file_size(path) == size) break;
  }
  // Stops here if no count gave the old size, because the check below would then pass on the size
  // alone.
  ASSERT_EQ(std::filesystem::file_size(path), size);
  // The same second as the last rebuild stored, which leaves only the hash to differ.
  set_mtime(1'700'000'009, 0);
  MirrorSyncOutcome same_size = sync();
  EXPECT_TRUE(same_size.rebuilt);
  EXPECT_EQ(rows(), "'a':text,1.0:real | 'b':text," + std::to_string(count) + ".0:real");

  write({"名称", "数量"}, {"text", "integer"}, {{"a", "1"}, {"b", "2"}, {"c", "3"}});
  set_mtime(1'700'000'009, 0);  // same second, other size
  EXPECT_EQ(sync().row_count, 3);

  // A row an older version wrote has no hash: unknown, so the next check rebuilds.
  conn.execute_batch("UPDATE data_table_sync_meta SET xlsx_sha256 = NULL");
  conn.execute_batch("DELETE FROM \"" + table + "\"");
  EXPECT_TRUE(sync().rebuilt);
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM \"" + table + "\""), 3);
  // The rebuild stored a hash again, so skipping works once more.
  EXPECT_FALSE(sync().rebuilt);

  std::filesystem::remove(path);
  EXPECT_EQ(sync_error(),
            "读取文件元数据失败: " + path.string() + " - No such file or directory (os error 2)");
}

TEST_F(MirrorSyncTest, DuplicateSqlNamesLeaveThePreviousMirror) {
  write({"A-B", "x"}, {"text", "text"}, {{"1", "2"}});
  sync();
  // Both labels turn into A_B.
  write({"A-B", "A B"}, {"text", "text"}, {{"1", "2"}});
  EXPECT_EQ(sync_error(), "DUPLICATE_SQL_COLUMN: 字段 'A B' 生成了重复的 SQLite 列名 'A_B'");
  // The failed sync must leave the old table whole, with its columns as well as its rows.
  EXPECT_EQ(columns(), "A_B TEXT, x TEXT");
  EXPECT_EQ(rows(), "'1':text,'2':text");
  EXPECT_TRUE(conn.is_autocommit());
}

TEST_F(MirrorSyncTest, FieldsNamedLikeSqlKeywordsWork) {
  // Five headers but four types: the last column has no type given and ends up as TEXT.
  write({"order", "group", "select", "2024 销量", "/"}, {"text", "integer", "boolean", "number"},
        {{"o", "7", "true", "1.5", "z"}});
  sync();
  EXPECT_EQ(columns(), "order TEXT, group REAL, select INTEGER, c_2024_销量 REAL, _ TEXT");
  // A boolean cell arrives as the text 'true', which an INTEGER column keeps as text because it
  // does not look like a number.
  EXPECT_EQ(rows(), "'o':text,7.0:real,'true':text,1.5:real,'z':text");
}

TEST_F(MirrorSyncTest, ConvertsCellsByFieldType) {
  // Writing raw cells allows pairs of cell kind and field type that do not match. The second sheet
  // gives the field types, one name and type per row from its sixth row on.
  testing::write_raw_xlsx(
      path, {{"数据",
              {{"整数", "文本", "数字", "日期", "时间", "时刻", "其他", "布尔", "默认"},
               {"n:12", "n:12", " 12.5 ", "d:45292", "d:0.5", "d:45292.75", "d:0", "b:1", "n:3"},
               {"e:#N/A", "n:0.1", "12,5", "n:45292", "d:-0.25", "i:2024-01-02", "d:45292.5",
                "TRUE", "b:0"},
               {"b:1", "b:0", "inf", "", "", "", "", "", "n:-2.5"}}},
             {"说明",
              {{"t"},
               {},
               {},
               {},
               {},
               {"整数", "integer"},
               {"文本", "text"},
               {"数字", "number"},
               {"日期", "date"},
               {"时间", "time"},
               {"时刻", "datetime"},
               {"其他", "weird"},
               {"布尔", "boolean"},
               {"默认", "Number"}}}});
  sync();
  EXPECT_EQ(columns(),
            "整数 REAL, 文本 TEXT, 数字 REAL, 日期 TEXT, 时间 TEXT, 时刻 TEXT, 其他 TEXT, "
            "布尔 INTEGER, 默认 TEXT");
  // Number cells become text in a TEXT column and reals in a REAL one, where '12,5' stays text
  // because it is no decimal. Error and empty cells become NULL. Date cells are formatted by field
  // type, with the unknown type giving the form with a T, while the plain number 45292 in the date
  // column stays '45292'.
  EXPECT_EQ(rows(),
            "12.0:real,'12':text,12.5:real,'2024-01-01':text,'12:00:00':text,"
            "'2024-01-01 18:00:00':text,'':text,'true':text,'3':text | "
            "NULL:null,'0.1':text,'12,5':text,'45292':text,'-6:00:00':text,'2024-01-02':text,"
            "'2024-01-01T12:00:00':text,'TRUE':text,'false':text | "
            "1.0:real,'false':text,Inf:real,NULL:null,NULL:null,NULL:null,NULL:null,NULL:null,"
            "'-2.5':text");
}

TEST_F(MirrorSyncTest, OnlyDataRowsReachTheMirror) {
  // The blank row ends the data, so c is not read, and the 小计 row is a subtotal that is kept out
  // of the mirror.
  write({"名称", "数量"}, {"text", "integer"},
        {{"a", "1"}, {"小计", "1"}, {"b", "2"}, {"", ""}, {"c", "3"}});
  EXPECT_EQ(sync().row_count, 3);  // rows 2 to 4 of the sheet, the subtotal row counted
  EXPECT_EQ(rows(), "'a':text,1.0:real | 'b':text,2.0:real");

  write({"名称", "数量"}, {"text", "integer"}, {});
  const MirrorSyncOutcome empty = sync(MirrorRebuild::Always);
  EXPECT_EQ(empty.row_count, 0);
  // A workbook without data rows still gets its table with all columns.
  EXPECT_EQ(columns(), "名称 TEXT, 数量 REAL");
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM \"" + table + "\""), 0);
}

TEST_F(MirrorSyncTest, TheStoredMetaHintsAndFillsColumns) {
  // A two-row meta without semantic paths is no usable hint: the workbook's own layout wins.
  write({"a", "b"}, {"text", "text"}, {{"1", "2"}});
  DataTableMeta meta;
  meta.version = "1.0";
  meta.file_id = "tbl-1";
  meta.header_rows = 2;
  for (const char* n : {"a", "b"}) {
    MetaField f;
    f.name = n;
    f.column = n[0] == 'a' ? "A" : "B";
    f.type = "text";
    f.group_id = "g_1";
    f.group_label = "组";
    meta.fields.push_back(f);
  }
  save_data_table_meta(conn, "tbl-1", meta);
  // Had the meta's two header rows been believed, sheet row 2 would have counted as header and no
  // data row would be left.
  EXPECT_EQ(sync().row_count, 1);
  EXPECT_EQ(columns(), "a TEXT, b TEXT");

  // More meta fields than parsed columns: the mirror takes the meta's fields.
  meta.header_rows = 1;
  MetaField extra;
  extra.name = "c";
  extra.column = "C";
  extra.type = "integer";
  meta.fields.push_back(extra);
  // Without groups this is a plain one-row header again.
  for (MetaField& f : meta.fields) f.group_id.reset();
  save_data_table_meta(conn, "tbl-1", meta);
  // The workbook has not changed, so without Always the sync would be skipped and the new meta not
  // applied.
  sync(MirrorRebuild::Always);
  EXPECT_EQ(columns(), "a TEXT, b TEXT, c REAL");
  // The workbook has no cell for c, so the column is filled with NULL.
  EXPECT_EQ(rows(), "'1':text,'2':text,NULL:null");
}

TEST_F(MirrorSyncTest, AppendsRowsToAnExistingMirror) {
  std::vector<MetaField> fields(3);
  fields[0].name = "名称";
  fields[0].type = "text";
  fields[1].name = "是否";
  fields[1].type = "boolean";
  fields[2].name = "金额";
  fields[2].type = "number";
  fields[2].group_id = "g";
  // Together with the group id this path makes the mirror column 收入_金额.
  fields[2].semantic_path = "收入/金额";
  try {
    // Appending does not create the table; the caller has to run a full sync first.
    append_rows_to_mirror(conn, "tbl-1", fields, {}, path);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "镜像表 data_tbl_1 不存在,需全量同步");
  }
  // The header is spelled like the sanitized path, so the synced column is the one the grouped
  // field maps to.
  write({"名称", "是否", "收入_金额"}, {"text", "boolean", "number"}, {{"x", "1", "1"}});
  sync();
  // A row is keyed by label, and the grouped field is found under its path as well as under its
  // bare name.
  const std::uint64_t n =
      append_rows_to_mirror(conn, "tbl-1", fields,
                            {{{"名称", " a "}, {"是否", "是"}, {"收入/金额", " 12.5 "}},
                             {{"是否", "✗"}, {"金额", "1,5"}},
                             {{"名称", ""}, {"是否", "maybe"}}},
                            path);
  EXPECT_EQ(n, 3u);
  // Appending turns 是 and ✗ into the integers 1 and 0 and keeps an unknown word as text, whereas
  // the synced row holds the text 'true'. Spaces are trimmed, and an empty or missing value
  // becomes NULL.
  EXPECT_EQ(rows(),
            "'x':text,'true':text,1.0:real | 'a':text,1:integer,12.5:real | "
            "NULL:null,0:integer,'1,5':text | NULL:null,'maybe':text,NULL:null");
  // The stored count grows with the append: one synced row plus three.
  EXPECT_EQ(load_mirror_row_count(conn, "tbl-1"), 4);
}

TEST(MirrorValues, DecimalGrammar) {
  // The whole text must be a number: no spaces, commas, hex or digits outside ASCII. Too large a
  // value gives infinity and too small a one gives 0, neither being an error.
  const struct {
    const char* text;
    std::optional<double> value;
  } cases[] = {
      {"12", 12},
      {"-1.5", -1.5},
      {"+.5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"2e+2", 200},
      {"1e400", INFINITY},
      {"-1e400", -INFINITY},
      {"1e-400", 0},
      {".", {}},
      {"", {}},
      {"1,5", {}},
      {" 1", {}},
      {"0x10", {}},
      {"1e", {}},
      {"e5", {}},
      {"1.2.3", {}},
      {"INF", INFINITY},
      {"-Infinity", -INFINITY},
      {"+-1", {}},
      {"١٢", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_decimal_number(c.text), c.value) << c.text;
  }
  // Checked apart from the table because NaN does not equal itself.
  EXPECT_TRUE(std::isnan(*parse_decimal_number("nan")));
  // The plain form refuses the word that parse_decimal_number accepts as infinity.
  EXPECT_FALSE(parse_plain_decimal("inf").has_value());
}

TEST(MirrorValues, SerialDateTimes) {
  // The whole part counts days from 1899-12-30, so 1 is 1899-12-31, and the fraction is the time
  // of day: 0.5 is 12:00:00. Below one day the time is given even for a date field. Part seconds
  // are cut, not rounded, so 86399.6 seconds gives 23:59:59 and not the next day. Zero and values
  // out of range give empty text.
  const struct {
    double serial;
    const char* type;
    const char* text;
  } cases[] = {
      {0, "date", ""},
      {0.5, "time", "12:00:00"},
      {0.5, "date", "12:00:00"},
      {-0.25, "time", "-6:00:00"},
      {0.99999, "time", "23:59:59"},
      {45292, "date", "2024-01-01"},
      {45292, "datetime", "2024-01-01 00:00:00"},
      {45292.5, "time", "12:00:00"},
      {45292.5, "text", "2024-01-01T12:00:00"},
      {45306.0 + 14.5 / 24, "datetime", "2024-01-15 14:30:00"},
      {45306.0 + 86399.6 / 86400, "datetime", "2024-01-15 23:59:59"},
      {1, "date", "1899-12-31"},
      {1e300, "date", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_serial_date_time(c.serial, c.type), c.text) << c.serial << " " << c.type;
  }
}

TEST(MirrorValues, TwoRowGroupLayout) {
  const auto meta = [](std::uint32_t rows, std::vector<MetaField> fields) {
    DataTableMeta m;
    m.header_rows = rows;
    m.fields = std::move(fields);
    return m;
  };
  const auto plain = [](std::optional<std::uint32_t> span) {
    MetaField f;
    f.header_rowspan = span;
    return f;
  };
  // A null label or path leaves that member unset, which differs from setting it to empty text.
  const auto grouped = [](const char* id, const char* label, const char* path) {
    MetaField f;
    f.group_id = id;
    if (label) f.group_label = label;
    if (path) f.semantic_path = path;
    return f;
  };
  // A single header row passes even without fields, while two rows need at least one.
  EXPECT_TRUE(has_two_row_group_layout(meta(1, {})));
  EXPECT_FALSE(has_two_row_group_layout(meta(2, {})));
  EXPECT_FALSE(has_two_row_group_layout(meta(3, {plain(2)})));
  EXPECT_TRUE(has_two_row_group_layout(meta(2, {plain(2), plain(2)})));
  // An ungrouped field must span both header rows.
  EXPECT_FALSE(has_two_row_group_layout(meta(2, {plain(1)})));
  EXPECT_TRUE(has_two_row_group_layout(meta(2, {grouped("g", "a", "a/x"), grouped("g", "a", "a/y"),
                                                plain(2), grouped("h", "b", "b/z")})));
  // The fields of one group must stand side by side, since a group is one merged cell in the upper
  // row.
  EXPECT_FALSE(has_two_row_group_layout(
      meta(2, {grouped("g", "a", "a/x"), plain(2), grouped("g", "a", "a/y")})));
  // A group also needs a label that is not blank and a path for its field.
  EXPECT_FALSE(has_two_row_group_layout(meta(2, {grouped("g", " ", "a/x")})));
  EXPECT_FALSE(has_two_row_group_layout(meta(2, {grouped("g", "a", nullptr)})));
}

}  // namespace
}  // namespace tallow::data_table
