// What the row writers do when something is wrong: bad input is refused with the text the
// interface shows and changes nothing; a failing office tool is reported, never taken for success;
// a save with deletions that fails half-way is put back as it was; concurrent writers and a
// resource deletion keep the table whole.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/resources/register.h"
#include "commands_data_table/data_table_fixture.h"
#include "db/data_table_names.h"
#include "db/data_table_write_lock.h"
#include "support/fake_office_tool.h"

namespace tallow::commands::data_table {
namespace {

using testing::FakeOfficeTool;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Each test starts from three data rows: sheet rows 2 and 3 come from `file_a` and row 4 from
// `file_b`, below the header in row 1. The row numbers in the tests follow from this layout.
struct RowFailuresTest : DataTableFixture {
  std::string table;
  ExpectedTable expected;
  void SetUp() override {
    // The table is built without the office tool. This fake ends with `SetUp`, so each test
    // installs the one it needs.
    FakeOfficeTool absent(FakeOfficeTool::Presence::Absent);
    table = create();
    append(table, {{"苹果", "3", "山东"}, {"梨", "5", "河北"}}, file_a);
    append(table, {{"杏", "4", "甘肃"}}, file_b);
    // `expected` is kept by hand beside the table. A test that changes rows on purpose must change
    // it too before calling `expect_consistent`.
    expected.add(file_a, {{"苹果", "3", "山东"}, {"梨", "5", "河北"}});
    expected.add(file_b, {{"杏", "4", "甘肃"}});
    expect_consistent(table, expected);
  }
  // Wraps the arguments for commands that take a single `params` object. The query commands and
  // `delete_file_data_rows` take theirs bare.
  std::string params(const std::string& body) { return "{\"params\":{" + body + "}}"; }
};

TEST_F(RowFailuresTest, BadInputIsRefusedAndChangesNothing) {
  // A working tool that records its calls, so the test can show that no refused input got as far
  // as running it.
  FakeOfficeTool tool;
  // One snapshot serves for all the cases, because none of them may change anything.
  const Snapshot before = snapshot(table);
  const std::string rows = R"("rows":[["a","1","b"]])";
  struct Case {
    std::string command;
    std::string args;
    std::string error;  // the start of the error text
  };
  const std::string ws = R"("workspaceId":")" + workspace + "\"";
  // Data rows count from 1 and sheet rows from 2, with three rows in the table. Row 4 is therefore
  // one too many as a data row, and row 1 is the header when `rowNumberIsExcel` is set. 4294967296
  // is one above the largest 32-bit value and already fails in decoding. An empty error text marks
  // the one case that is answered and not refused.
  const Case cases[] = {
      {"save_data_table_rows", params(ws + R"(,"resourceId":"nope","relPath":"x.xlsx",)" + rows),
       "数据表 nope 无 sidecar JSON,可能不是数据表"},
      {"append_data_table_rows",
       params(ids(table) +
              R"(,"rows":[[{"fieldName":"名称","value":"x"}],[{"fieldName":"Nmae","value":"y"}]])"),
       "第 2 行含未知字段名:Nmae。数据表表头字段:名称, 数量, 产地"},
      {"save_data_table_rows", params(ids(table) + R"(,"rows":[["a",1,"b"]])"),
       "invalid args `params` for command `save_data_table_rows`"},
      {"save_data_table_rows",
       params(ws + R"(,"resourceId":")" + table + R"(","relPath":"a/..",)" + rows),
       "无效的 rel_path: a/.."},
      {"append_data_table_rows",
       params(ws + R"(,"resourceId":")" + table +
              R"(","rows":[[{"fieldName":"名称","value":"x"}]])"),
       "invalid args `params` for command `append_data_table_rows`: missing field `relPath`"},
      {"append_data_table_rows",
       params(ws + R"(,"resourceId":")" + table +
              R"(","relPath":7,"rows":[[{"fieldName":"名称","value":"x"}]])"),
       "invalid args `params` for command `append_data_table_rows`"},
      {"update_data_table_cell",
       params(R"("dataTableResourceId":")" + table +
              R"(","rowNumber":4294967296,"columnName":"名称","value":"x")"),
       "invalid args `params` for command `update_data_table_cell`"},
      {"update_data_table_cell",
       params(R"("dataTableResourceId":")" + table +
              R"(","rowNumber":4,"columnName":"名称","value":"x")"),
       "数据区行号 4 超出当前数据行数 3"},
      {"update_data_table_cell",
       params(R"("dataTableResourceId":")" + table +
              R"(","rowNumber":1,"rowNumberIsExcel":true,"columnName":"名称","value":"x")"),
       "Excel 行号 1 超出数据区 2-4"},
      {"update_data_table_cell",
       params(R"("dataTableResourceId":")" + table +
              R"(","rowNumber":0,"columnName":"名称","value":"x")"),
       "rowNumber 必须大于等于 1"},
      {"update_data_table_cell",
       params(R"("dataTableResourceId":")" + table +
              R"(","rowNumber":1,"columnName":"重量","value":"x")"),
       "字段 重量 不存在"},
      {"update_data_table_cell",
       params(R"("dataTableResourceId":"nope","rowNumber":1,"columnName":"名称","value":"x")"),
       "数据表 nope 无 meta"},
      {"delete_file_data_rows", R"({"fileResourceId":"nope"})", ""},
      {"query_data_table", "{" + ids(table) + R"(,"sql":"SELECT * FROM resources"})",
       "SQL 必须引用镜像表 " + tallow::db::mirror_table_name(table)},
      {"query_data_table",
       "{" + ids(table) + R"(,"sql":"SELECT * FROM )" +
           tallow::db::mirror_table_name(table) + R"(; DELETE FROM resources"})",
       "查询 SQL 不允许包含关键词: DELETE"},
      {"query_data_table",
       "{" + ids(table) + R"(,"sql":"SELECT name FROM resources, )" +
           tallow::db::mirror_table_name(table) + R"("})",
       "SQL 预编译失败: "},
      {"query_data_table",
       R"({"workspaceId":"w","resourceId":")" + table + R"(","relPath":"x","sql":"x"})",
       "RESOURCE_NOT_FOUND: 数据表资源 " + table + " 不属于当前工作空间或不是文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    const std::string reply = call(c.command, c.args);
    // Deleting the rows of an unknown file is no error: there is nothing to delete, so both counts
    // are zero.
    if (c.error.empty()) {
      EXPECT_EQ(reply, R"({"affected_tables":0,"deleted_rows":0})");
    } else {
      // Just the start is compared, since some messages go on with details from the JSON reader or
      // from SQLite.
      EXPECT_THAT(reply, StartsWith("error: " + c.error));
    }
  }
  EXPECT_TRUE(snapshot(table) == before);
  expect_consistent(table, expected);
  // Nothing but the refused cell update reached the tool, and that one never did.
  EXPECT_TRUE(tool.calls().empty());

  // The assistant's path answers its refusals inside the reply.
  const struct {
    const char* sql;
    const char* code;
  } ai[] = {
      {"SELECT * FROM current_data_table, resources", "SQL_ACCESS_DENIED"},
      {"SELECT * FROM current_data_table WHERE 1 = load_extension('x')", "SQL_ACCESS_DENIED"},
      {"SELECT * FROM data_x", "LOGICAL_TABLE_REQUIRED"},
      {"SELECT data_source FROM current_data_table", "PHYSICAL_TABLE_FORBIDDEN"},
      {"SELECT 1 FROM current_data_table -- x", "QUERY_SQL_FORBIDDEN"},
      {"SELECT nope FROM current_data_table", "UNKNOWN_COLUMN"},
      {"SELECT ? FROM current_data_table", "SQL_EXECUTION_FAILED"},
  };
  // These replies have no `error: ` prefix. They keep the shape of a normal answer with an empty
  // schema and no rows, and the code tells the refusals apart.
  for (const auto& q : ai) {
    SCOPED_TRACE(q.sql);
    const std::string reply =
        call("query_data_table_for_ai", R"({"workspaceId":")" + workspace + R"(","resourceId":")" +
                                            table + R"(","sql":)" + json_text(q.sql) + "}");
    EXPECT_THAT(
        reply,
        StartsWith(R"({"ok":false,"resource_id":")" + table +
                   R"(","rel_path":null,"schema":[],"rows":[],"row_count":0,"error":{"code":")" +
                   q.code + "\""));
  }
  EXPECT_TRUE(snapshot(table) == before);
}

// Rows typed by hand come from no file: the interface sends relPath null, and they are appended
// with no source range.
TEST_F(RowFailuresTest, AnAppendWithANullRelPathIsRowsFromNoFile) {
  FakeOfficeTool absent(FakeOfficeTool::Presence::Absent);
  // Null is an answer here, while leaving the key out is refused, as the test above shows. Three
  // rows below the header fill sheet rows 2 to 4, so the new one is row 5.
  EXPECT_THAT(
      call("append_data_table_rows",
           params(R"("workspaceId":")" + workspace + R"(","resourceId":")" + table +
                  R"(","relPath":null,"rows":[[{"fieldName":"名称","value":"桃"},)"
                  R"({"fieldName":"数量","value":"2"},{"fieldName":"产地","value":"陕西"}]])")),
      HasSubstr(R"("first_new_row":5})"));
  // The empty file id marks rows that no source range covers.
  expected.add("", {{"桃", "2", "陕西"}});
  expect_consistent(table, expected);
}

TEST_F(RowFailuresTest, AMissingOrForeignWorkbookIsNeverOverwritten) {
  FakeOfficeTool absent(FakeOfficeTool::Presence::Absent);
  const std::string text = "these are my notes, not a workbook";
  // The file exists but is not a workbook, so a writer that simply made a new one would destroy
  // the text.
  testing::write_file(workbook(table), text);
  // The braced list is built in full before the first check, so the three commands have all run by
  // the time the loop looks at a reply.
  for (const std::string& reply :
       {save(table, {{"a", "1", "b"}}), append(table, {{"a", "1", "b"}}, file_c),
        call("delete_file_data_rows", R"({"fileResourceId":")" + file_a + R"("})")}) {
    EXPECT_THAT(reply, StartsWith("error: ")) << reply;
  }
  // The content must be unchanged after all three attempts.
  EXPECT_EQ(testing::read_file(workbook(table)), text);
  std::filesystem::remove(workbook(table));
  // A missing workbook is not created afresh either: an append to an empty new file would hide
  // that the earlier rows are gone.
  EXPECT_THAT(append(table, {{"a", "1", "b"}}, file_c), StartsWith("error: "));
  EXPECT_FALSE(std::filesystem::exists(workbook(table)));
  // The assistant's query reports the missing file by its name inside the reply.
  EXPECT_THAT(
      call("query_data_table_for_ai", R"({"workspaceId":")" + workspace + R"(","resourceId":")" +
                                          table + R"(","sql":"SELECT 1 FROM current_data_table"})"),
      HasSubstr(R"("code":"RESOURCE_BLOB_NOT_FOUND","message":"数据表文件不存在: 库存.xlsx")"));
}

TEST_F(RowFailuresTest, OfficeToolFailuresAreReportedAndLeaveNoRangeForUnwrittenRows) {
  FakeOfficeTool tool;
  struct Case {
    const char* plan;
    const char* error;
  };
  // The cases cover an error for the whole batch, output that is not JSON, one failed command, and
  // a tool that dies after the second command. The new row goes to sheet row 5, and its second
  // value sits in column B, hence `B5`.
  const Case cases[] = {
      {R"({"mode":"top_level_error"})",
       R"(error: Ploverkit batch 失败: batch_top_level_error - {"code":"E_OPEN","detail":"locked"})"},
      {R"({"mode":"bad_json"})", "error: Ploverkit batch 失败: json_parse_error - batch json: "},
      {R"({"mode":"fail_item","item":2})",
       "error: Ploverkit batch 失败: item_error - 第 2 条命令 /数据/B5 失败: cell is protected"},
      {R"({"mode":"crash_after","item":2})", "error: Ploverkit batch 失败: json_parse_error - "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plan);
    tool.plan(c.plan);
    // Taken anew in each round, because a batch that stops half-way may leave cells behind in the
    // workbook. That is also why the index and the meta are compared and not the whole snapshot.
    const Snapshot before = snapshot(table);
    EXPECT_THAT(append(table, {{"桃", "2", "陕西"}}, file_c), StartsWith(c.error));
    const Snapshot after = snapshot(table);
    // No range and no new data range for rows that were not (all) written.
    EXPECT_EQ(after.index, before.index);
    // The meta holds the end of the data range. Were it moved, the unwritten row would count as
    // data from then on.
    EXPECT_EQ(after.meta, before.meta);
  }
  // After a failed item the mirror shows what the workbook really holds.
  EXPECT_EQ(mirror_rows(table), workbook_rows(table));

  // Here the tool fails without giving an error in its JSON, so the message is built from the exit
  // code and stderr instead.
  tool.plan(R"({"mode":"top_level_no_error"})");
  EXPECT_THAT(
      call("update_data_table_cell",
           params(R"("dataTableResourceId":")" + table +
                  R"(","rowNumber":1,"columnName":"名称","value":"0012")")),
      StartsWith(
          "error: Ploverkit set 失败: batch_top_level_error - exit=5 stderr=document is busy"));
}

TEST_F(RowFailuresTest, CellUpdateWritesTextThroughTheToolAndClearsAnEmptiedCell) {
  FakeOfficeTool tool;
  // Sheet row 3 is the second data row, which is `rows[1]` below. The value has leading zeros that
  // would be lost if it were stored as a number.
  EXPECT_EQ(
      call("update_data_table_cell",
           params(R"("dataTableResourceId":")" + table +
                  R"(","rowNumber":3,"rowNumberIsExcel":true,"columnName":"产地","value":"0012")")),
      "null");
  // The same number without the flag counts data rows: 3 is sheet row 4, which is `rows[2]`.
  EXPECT_EQ(
      call("update_data_table_cell", params(R"("dataTableResourceId":")" + table +
                                            R"(","rowNumber":3,"columnName":"产地","value":"")")),
      "null");
  expected.rows[1][2] = "0012";
  expected.rows[2][2] = "";
  expect_consistent(table, expected);
  // The batch is the second call recorded. Its commands travel as JSON inside a JSON string, which
  // is why the quotes are escaped. 产地 is the third column, so the cell is C3.
  EXPECT_THAT(tool.calls()[1],
              HasSubstr(R"(\"path\":\"/数据/C3\",\"props\":{\"value\":\"0012\"})"));
  // Takes over from the fake above, which is still alive. Appending works without the tool, as the
  // setup shows, but updating a cell does not.
  FakeOfficeTool absent(FakeOfficeTool::Presence::Absent);
  EXPECT_EQ(
      call("update_data_table_cell", params(R"("dataTableResourceId":")" + table +
                                            R"(","rowNumber":1,"columnName":"产地","value":"x")")),
      "error: 未找到 Ploverkit,无法更新单元格");
  // The refused update left both the workbook and the stored rows as they were.
  expect_consistent(table, expected);
}

TEST_F(RowFailuresTest, SaveWithDeletionsRestoresEverythingWhenTheToolFailsHalfWay) {
  FakeOfficeTool tool;
  const Snapshot before = snapshot(table);
  // The user deleted sheet row 2 (file A's first row); the tool dies after the first command.
  tool.plan(R"({"mode":"crash_after","item":1})");
  // `rows` is the table as it should look after the deletion, while `deletedExcelRows` names sheet
  // rows as they were before it.
  const std::string reply =
      call("save_data_table_rows_with_deletions",
           params(ids(table) +
                  R"(,"rows":[["梨","5","河北"],["杏","4","甘肃"]],"deletedExcelRows":[2])"));
  EXPECT_THAT(reply,
              StartsWith("error: 保存失败，已恢复删行前的数据表状态: Ploverkit batch 失败: "));
  // The whole snapshot is compared here, unlike after a failed append, because the command
  // promises to restore the earlier state.
  EXPECT_TRUE(snapshot(table) == before);
  expect_consistent(table, expected);
  // The copy kept for restoring must be removed after a rollback, and after a success as well, as
  // checked at the end.
  EXPECT_TRUE(std::filesystem::is_empty(profile_dir / "row-mutation-snapshots"));

  // The same save succeeding: the deleted row's range shrinks, the others shift up.
  tool.plan(R"({"mode":"apply"})");
  // Row 2 is the first row of `file_a` and row 4 the only row of `file_b`, both numbered before
  // anything moves. The repeated 4 counts once. `file_b` has no rows left and is reported as
  // cleared, while `file_a` keeps one row and is not.
  EXPECT_THAT(
      call("save_data_table_rows_with_deletions",
           params(ids(table) + R"(,"rows":[["梨","5","河北"]],"deletedExcelRows":[2,4,4])")),
      HasSubstr(R"("cleared_file_ids":[")" + file_b + "\"]}"));
  // Starts a new expectation: 梨 has moved up to sheet row 2 and `file_b` has no range.
  ExpectedTable now;
  now.add(file_a, {{"梨", "5", "河北"}});
  expect_consistent(table, now);
  EXPECT_TRUE(std::filesystem::is_empty(profile_dir / "row-mutation-snapshots"));
}

TEST_F(RowFailuresTest, ParallelAppendsAndADeletionLeaveTheTableWhole) {
  FakeOfficeTool absent(FakeOfficeTool::Presence::Absent);
  // The lambdas capture by reference, so the futures must be finished before the test leaves this
  // scope; the `get` calls below see to that.
  auto b = std::async(std::launch::async, [&] {
    return append(table, {{"李", "1", "云南"}, {"枣", "9", "新疆"}}, file_b);
  });
  auto c = std::async(std::launch::async, [&] {
    return append(table, {{"柿", "6", "河南"}}, file_c);
  });
  auto d = std::async(std::launch::async, [&] {
    return call("delete_file_data_rows", R"({"fileResourceId":")" + file_a + R"("})");
  });
  EXPECT_THAT(b.get(), HasSubstr("first_new_row"));
  EXPECT_THAT(c.get(), HasSubstr("first_new_row"));
  // Whichever writer goes first, the deletion finds the two rows of `file_a`, since neither append
  // adds to that file.
  EXPECT_EQ(d.get(), R"({"affected_tables":1,"deleted_rows":2})");
  // The order of the writers is not fixed: the index says where each file's rows went.
  std::map<std::string, std::vector<std::vector<std::string>>> by_file{
      {file_b, {{"杏", "4", "甘肃"}, {"李", "1", "云南"}, {"枣", "9", "新疆"}}},
      {file_c, {{"柿", "6", "河南"}}}};
  std::vector<tallow::data_table::SourceRange> ranges;
  {
    // The lock is confined to this block so that `expect_consistent` can use the database
    // afterwards.
    auto conn = db->lock();
    ranges = tallow::data_table::read_table_source_ranges(*conn, table, {"", "", ""});
  }
  // Rebuilds the expected table from the ranges in the order they are read, whatever order the
  // writers ran in.
  ExpectedTable now;
  std::map<std::string, std::ptrdiff_t> used;
  for (const auto& r : ranges) {
    const auto& rows = by_file[r.file_resource_id];
    // A file may own several ranges, so `used` remembers how many of its rows are already placed.
    // If `file_b` has one range of one row and another of two, the first takes 杏 and the second 李
    // and 枣.
    const std::ptrdiff_t from = used[r.file_resource_id];
    now.add(r.file_resource_id, {rows.begin() + from, rows.begin() + from + r.row_count});
    used[r.file_resource_id] += r.row_count;
  }
  expect_consistent(table, now);
}

TEST_F(RowFailuresTest, AResourceDeletionWaitsForARunningWriter) {
  FakeOfficeTool tool;
  // The batch is held so that the writer is sure to be still running when the deletion arrives.
  tool.hold_batches();
  tool.plan(R"({"mode":"apply","hold":true})");
  auto writer = std::async(std::launch::async, [&] {
    return append(table, {{"桃", "2", "陕西"}}, file_c);
  });
  // The writer holds the table while its batch runs.
  tool.wait_batch_started();
  auto deletion = std::async(std::launch::async, [&] {
    return call("delete_resources",
                R"({"workspaceId":")" + workspace + R"(","resourceIds":[")" + file_c + "\"]}");
  });
  // Once the deletion waits for the gate, the gate refuses new writers.
  while (tallow::db::data_table_write_gate().try_lock_shared()) {
    tallow::db::data_table_write_gate().unlock_shared();
    std::this_thread::yield();
  }
  // Released only when the deletion is already queued, otherwise the two might never overlap.
  tool.release_batch();
  // The writer finishes its append in full, so the waiting deletion has not disturbed it.
  EXPECT_THAT(writer.get(), HasSubstr(R"("first_new_row":5})"));
  EXPECT_THAT(deletion.get(), Not(StartsWith("error")));
  // The source file is gone for good: its rows stay in the table, its range went with it.
  expected.add("", {{"桃", "2", "陕西"}});
  expect_consistent(table, expected);
}

}  // namespace
}  // namespace tallow::commands::data_table
