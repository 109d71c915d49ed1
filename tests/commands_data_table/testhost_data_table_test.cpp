// Every data table command through the test host's HTTP bridge, as the interface reaches them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "data_root/workspace_layout.h"
#include "data_table/mirror.h"
#include "db/data_table_names.h"
#include "json/reader.h"
#include "sqlite/sqlite.h"
#include "support/build_paths.h"
#include "support/fake_office_tool.h"
#include "support/storage_testing.h"
#include "support/testhost_client.h"

namespace {

using tallow::testing::Testhost;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Gives the text of the first "key":"value" pair in a reply, found by pattern and not by parsing.
// The key must stand right after its opening quote, so "id" does not match inside "resource_id".
// Numbers, null and empty strings do not match, a space after the colon would prevent a match, and
// a value ends at its first quote, escaped or not.
std::string first(const std::string& reply, const char* key) {
  std::smatch m;
  // When nothing matches, m has no groups and m[1] converts to an empty string. A failed command
  // therefore gives an empty id and no exception, which is why callers assert that an id is not
  // empty before they build further requests from it.
  std::regex_search(reply, m, std::regex(std::string("\"") + key + R"re(":"([^"]+)")re"));
  return m[1];
}

TEST(TesthostDataTableTest, EveryCommandAnswersThroughTheBridge) {
  Testhost host;
  ASSERT_GT(host.port(), 0);
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
  // The id of this imported file is the source of the rows appended below. It is what ties them to
  // the file when delete_file_data_rows looks for them at the end of the test.
  const std::string src = first(
      host.invoke("import_resources", R"({"params":{"workspaceId":")" + ws +
                                          R"(","files":[{"fileName":"s.pdf","bytes":[37]}]}})"),
      "id");
  const std::string created = host.invoke(
      "create_data_table",
      R"({"params":{"workspaceId":")" + ws +
          R"(","name":"账目","headers":["项目","金额"],"fieldTypes":["text","number"]}})");
  // The reply to the creation carries two names for one table: resource_id, which the commands
  // take, and table_name, the SQL table that mirrors the workbook and that query_data_table has to
  // name in its FROM.
  const std::string table = first(created, "resource_id");
  ASSERT_FALSE(table.empty()) << created;
  // A run of JSON members without braces, so the same text can be set inside a "params" object or
  // directly inside a top-level one. Whatever follows it must bring its own leading comma.
  const std::string ids =
      R"("workspaceId":")" + ws + R"(","resourceId":")" + table + R"(","relPath":"账目.xlsx")";
  const std::string mirror = first(created, "table_name");

  EXPECT_THAT(
      host.invoke(
          "append_data_table_rows",
          R"({"params":{)" + ids +
              R"(,"rows":[[{"fieldName":"项目","value":"房租"},{"fieldName":"金额","value":"3000"}],)"
              R"([{"fieldName":"项目","value":"水电"},{"fieldName":"金额","value":"200"}]],)"
              R"("sourceFileResourceId":")" +
              src + R"(","sourceFileName":"s.pdf"}})"),
      HasSubstr(R"("row_count":2,)"));
  // Rows are given by position here, in header order, and not by field name as in the append. They
  // replace the whole set: 3000 becomes 3100, 200 stays, and the count remains 2.
  EXPECT_THAT(host.invoke("save_data_table_rows",
                          R"({"params":{)" + ids + R"(,"rows":[["房租","3100"],["水电","200"]]}})"),
              HasSubstr(R"("row_count":2,)"));
  // 3100 + 200 = 3300. The answer is 3300.0 because the number field is summed as a floating point
  // value, and the whole reply is compared, so a change in how numbers are printed fails here too.
  EXPECT_EQ(
      host.invoke("query_data_table",
                  "{" + ids + R"(,"sql":"SELECT SUM(\"金额\") AS s FROM )" + mirror + R"("})"),
      R"({"ok":true,"value":[{"s":3300.0}]})");
  // This path reaches the table by the alias current_data_table and needs neither relPath nor the
  // mirror's name. The two counts differ on purpose: n is 2 for the rows in the table, row_count
  // is 1 for the single row the query returns.
  EXPECT_THAT(host.invoke("query_data_table_for_ai",
                          R"({"workspaceId":")" + ws + R"(","resourceId":")" + table +
                              R"(","sql":"SELECT COUNT(*) AS n FROM current_data_table"})"),
              HasSubstr(R"("rows":[{"n":2}],"row_count":1,"error":null})"));
  EXPECT_THAT(host.invoke("sync_data_table", "{" + ids + "}"), HasSubstr(R"("ok":true)"));
  EXPECT_THAT(host.invoke("re_recognize_data_table", "{" + ids + "}"), HasSubstr(R"("ok":true)"));
  // Row numbers of the sheet count from 1 and the header takes the first, so two data rows stand
  // in rows 2 and 3, and the last of them is 3.
  EXPECT_THAT(host.invoke("get_data_table_meta", R"({"resourceId":")" + table + R"("})"),
              HasSubstr(R"("data_end_row":3,)"));
  EXPECT_EQ(host.invoke("list_data_table_views",
                        R"({"workspaceId":")" + ws + R"(","resourceId":")" + table + R"("})"),
            R"({"ok":true,"value":[]})");
  EXPECT_THAT(host.invoke("resolve_resource_id",
                          R"({"workspaceId":")" + ws + R"(","fileName":"账目.xlsx"})"),
              HasSubstr(table));
  // No office tool is set up in this test. Append and save work without one, but a single cell
  // update has no other way to write, so it must answer with this exact error and leave the rows
  // as they were for the steps below.
  EXPECT_EQ(host.invoke("update_data_table_cell",
                        R"({"params":{"dataTableResourceId":")" + table +
                            R"(","rowNumber":1,"columnName":"项目","value":"x"}})"),
            R"({"ok":false,"error":"未找到 Ploverkit,无法更新单元格"})");
  // The source file still owns rows at this point, so there is nothing to reconcile and nothing to
  // clear.
  EXPECT_EQ(host.invoke("reconcile_data_table_recognition",
                        R"({"params":{"dataTableResourceId":")" + table + R"("}})"),
            R"({"ok":true,"value":{"reconciledFiles":0,"clearedFiles":0,"clearedFileIds":[]}})");
  // "rows" holds what remains and deletedExcelRows the sheet rows that go. Sheet row 2 is the
  // first data row, 房租. The list of cleared files stays empty because the source file still owns
  // the other row, 水电.
  EXPECT_THAT(
      host.invoke("save_data_table_rows_with_deletions",
                  R"({"params":{)" + ids + R"(,"rows":[["水电","200"]],"deletedExcelRows":[2]}})"),
      HasSubstr(R"("cleared_file_ids":[]})"));
  // One row is deleted, which shows that 水电 kept its link to the source file through both saves,
  // although neither of them named the file. Had a save dropped the link, the count here would be
  // 0.
  EXPECT_EQ(host.invoke("delete_file_data_rows", R"({"fileResourceId":")" + src + R"("})"),
            R"({"ok":true,"value":{"affected_tables":1,"deleted_rows":1}})");
  EXPECT_EQ(host.invoke("query_data_table",
                        "{" + ids + R"(,"sql":"SELECT COUNT(*) AS n FROM )" + mirror + R"("})"),
            R"({"ok":true,"value":[{"n":0}]})");
}

// Appends below data rows, saves and cell updates go through our own office tool, which edits
// the workbook in place; the mirror follows what the workbook then holds.
TEST(TesthostDataTableTest, RowWritesThroughOurOwnOfficeTool) {
  // Declared before the host, so it is in place when the host starts and, as locals are destroyed
  // in reverse order, is still there until the host has gone.
  tallow::testing::FakeOfficeTool tool(tallow::testing::FakeOfficeTool::Presence::Real);
  Testhost host;
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
  const std::string created = host.invoke(
      "create_data_table",
      R"({"params":{"workspaceId":")" + ws +
          R"(","name":"账目","headers":["项目","金额"],"fieldTypes":["text","number"]}})");
  const std::string table = first(created, "resource_id");
  const std::string mirror = first(created, "table_name");
  const std::string ids =
      R"("workspaceId":")" + ws + R"(","resourceId":")" + table + R"(","relPath":"账目.xlsx")";
  // Reads count and sum back after each write. The count is needed beside the sum, since a row
  // lost or doubled with an amount of 0 would not change the sum.
  const auto sum = [&] {
    return host.invoke("query_data_table", "{" + ids +
                                               R"(,"sql":"SELECT COUNT(*) AS n, SUM(\"金额\") AS s FROM )" +
                                               mirror + R"("})");
  };
  // One row in the form the append takes, each value beside its field name. The texts are put in
  // unescaped, so they must hold no quotes or backslashes.
  const auto row = [](const char* item, const char* amount) {
    return std::string(R"([{"fieldName":"项目","value":")") + item +
           R"("},{"fieldName":"金额","value":")" + amount + R"("}])";
  };
  // The table is still empty here, and this row lands in sheet row 2, below the header. That is
  // why the next append must report 3 as its first new row.
  ASSERT_THAT(host.invoke("append_data_table_rows",
                          R"({"params":{)" + ids + R"(,"rows":[)" + row("房租", "3000") + "]}}"),
              HasSubstr(R"("row_count":1,)"));
  // The table has data now: this append is the tool's cell batch.
  ASSERT_THAT(host.invoke("append_data_table_rows", R"({"params":{)" + ids + R"(,"rows":[)" +
                                                        row("水电", "200") + "," + row("网费", "100") +
                                                        "]}}"),
              HasSubstr(R"("first_new_row":3})"));
  // 3000 + 200 + 100 = 3300 over three rows: the rows of the batch were added and the earlier one
  // was kept.
  EXPECT_EQ(sum(), R"({"ok":true,"value":[{"n":3,"s":3300.0}]})");
  // Two rows are saved over three, so this also checks that a shorter list removes what is left
  // over: 网费 has to go. The sum becomes 3100 + 250 = 3350.
  ASSERT_THAT(host.invoke("save_data_table_rows",
                          R"({"params":{)" + ids + R"(,"rows":[["房租","3100"],["水电","250"]]}})"),
              HasSubstr(R"("row_count":2,)"));
  EXPECT_EQ(sum(), R"({"ok":true,"value":[{"n":2,"s":3350.0}]})");
  // rowNumber counts data rows from 1, unlike the sheet rows in first_new_row and
  // deletedExcelRows. Row 2 is therefore 水电, whose 250 becomes 50, and the sum below is 3100 + 50
  // = 3150. Read as a sheet row it would hit 房租 and give 50 + 250 = 300.
  EXPECT_EQ(host.invoke("update_data_table_cell",
                        R"({"params":{"dataTableResourceId":")" + table +
                            R"(","rowNumber":2,"columnName":"金额","value":"50"}})"),
            R"({"ok":true,"value":null})");
  EXPECT_EQ(sum(), R"({"ok":true,"value":[{"n":2,"s":3150.0}]})");
}

// The schema edit, chart page, template and saved view commands through the bridge.
TEST(TesthostDataTableTest, SchemaCommandsAnswerThroughTheBridge) {
  Testhost host;
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
  const std::string created = host.invoke(
      "create_data_table",
      R"({"params":{"workspaceId":")" + ws +
          R"(","name":"账目","headers":["项目","金额"],"fieldTypes":["text","number"]}})");
  const std::string table = first(created, "resource_id");
  ASSERT_FALSE(table.empty()) << created;
  // Without relPath, unlike in the tests above, because the file is renamed half-way through this
  // one. The commands that want a path add it themselves.
  const std::string ids = R"("workspaceId":")" + ws + R"(","resourceId":")" + table + "\"";
  // relPath is null here, and the append must still find the workbook from the ids alone.
  ASSERT_THAT(
      host.invoke("append_data_table_rows",
                  R"({"params":{)" + ids +
                      R"(,"relPath":null,"rows":[[{"fieldName":"项目","value":"房租"},{"fieldName":"金额","value":"3000"}]]}})"),
      HasSubstr(R"("ok":true)"));
  const std::string meta = host.invoke("get_data_table_meta", R"({"resourceId":")" + table + "\"}");
  std::smatch m;
  std::string field_ids[2];
  // A copy that is cut down from the front as ids are found, while meta stays whole for the
  // failure message.
  std::string rest = meta;
  for (std::string& id : field_ids) {
    ASSERT_TRUE(std::regex_search(rest, m, std::regex(R"re("field_id":"([^"]+)")re"))) << meta;
    // The id has to be taken before the next line: the match points into rest, and assigning to
    // rest makes it invalid. The ids come in the order the meta lists the fields, so index 0 is
    // used below as 项目 and index 1 as 金额.
    id = m[1];
    rest = m.suffix();
  }
  // One request does three kinds of edit. The two existing fields swap places, 项目 becomes 科目 while
  // keeping its id, and 备注, which has no fieldId, is a new field. Without the ids a rename could
  // not be told from a removal and an addition.
  EXPECT_EQ(host.invoke("update_data_table_fields",
                        R"({"params":{)" + ids + R"(,"fields":[{"fieldId":")" + field_ids[1] +
                            R"(","name":"金额","type":"number"},{"fieldId":")" + field_ids[0] +
                            R"(","name":"科目","type":"text"},{"name":"备注","type":"text"}]}})"),
            R"({"ok":true,"value":null})");
  // Comments are keyed by field name and not by id, so this uses 科目, the name that the edit above
  // has just given.
  EXPECT_EQ(host.invoke("update_field_comments",
                        R"({"params":{"resourceId":")" + table + R"(","comments":{"科目":"会计科目"}}})"),
            R"({"ok":true,"value":null})");
  // No footer has been set on this table, so the page count text is what a new table starts with.
  EXPECT_THAT(host.invoke("get_data_table_header_footer", R"({"resourceId":")" + table + "\"}"),
              HasSubstr(R"("footerCenter":"第 <page/> 页 / 共 <pages/> 页")"));
  // Reading the header and footer works without the office tool, but writing them does not, and
  // this test sets none up. The error names the missing program.
  EXPECT_EQ(host.invoke("update_data_table_header_footer",
                        R"({"params":{"resourceId":")" + table + R"(","headerLeft":"左"}})"),
            R"({"ok":false,"error":"找不到 Ploverkit 可执行文件,无法写入页眉页脚"})");
  EXPECT_EQ(host.invoke("update_data_table_description",
                        R"({"params":{"resourceId":")" + table + R"(","description":"说明"}})"),
            R"({"ok":true,"value":null})");
  // The rename reaches the file as well as the record: from here on the workbook is 总账.xlsx, the
  // path that the refresh and the template below have to use. The refresh still counts the one row
  // appended before the edits.
  EXPECT_EQ(host.invoke("update_data_table_name",
                        R"({"params":{)" + ids + R"(,"newName":"总账"}})"),
            R"({"ok":true,"value":null})");
  EXPECT_THAT(host.invoke("refresh_data_table_meta", "{" + ids + R"(,"relPath":"总账.xlsx"})"),
              HasSubstr(R"("row_count":1,)"));
  const std::string view = host.invoke(
      "create_data_table_view",
      "{" + ids + R"(,"viewName":"sums","querySql":"SELECT SUM(\"金额\") AS s FROM current_data_table"})");
  // The answer is the name the view really has in the database, which holds the requested one
  // after two underscores. Query and drop take this full name, so it must be read from the reply;
  // "sums" alone is not what they are given.
  const std::string physical = first(view, "value");
  EXPECT_THAT(physical, HasSubstr("__sums")) << view;
  // The view was defined over the alias current_data_table and still finds its table when it is
  // queried by name. The one row holds 3000.
  EXPECT_EQ(host.invoke("query_data_table_view", "{" + ids + R"(,"viewName":")" + physical + "\"}"),
            R"({"ok":true,"value":[{"s":3000.0}]})");
  EXPECT_EQ(host.invoke("drop_data_table_view", "{" + ids + R"(,"viewName":")" + physical + "\"}"),
            R"({"ok":true,"value":null})");
  EXPECT_THAT(host.invoke("create_visualization_html",
                          R"({"params":{"workspace_id":")" + ws +
                              R"(","name":"图","content":"<p/>","data_table_resource_id":")" +
                              table + R"("}})"),
              HasSubstr(R"("file_path":"图.html","data_table_resource_id":")"));
  // Cutting ids at its first comma leaves just the workspaceId member, which is all this command
  // shares with the others. It relies on workspaceId standing first and on the id holding no
  // comma.
  const std::string saved = host.invoke(
      "save_data_table_template", R"({"params":{)" + ids.substr(0, ids.find(",")) +
                                      R"(,"name":"账模板","sourceResourceId":")" + table +
                                      R"(","sourceFilePath":"总账.xlsx","keepData":true}})");
  const std::string template_id = first(saved, "id");
  ASSERT_FALSE(template_id.empty()) << saved;
  // The new table gets a mirror of its own, and its full name depends on the table, so the check
  // stops at the prefix data_.
  EXPECT_THAT(host.invoke("instantiate_data_table_template",
                          R"({"params":{"workspaceId":")" + ws + R"(","templateId":")" +
                              template_id + R"(","newName":"新账"}})"),
              HasSubstr(R"("row_count":0,"table_name":"data_)"));
}

// One query that would make a value no time limit can interrupt fails at once, on both paths,
// and the other commands go on answering.
TEST(TesthostDataTableTest, OneHugeValueFailsAtOnceAndOtherCommandsAnswer) {
  Testhost host;
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
  const std::string created =
      host.invoke("create_data_table",
                  R"({"params":{"workspaceId":")" + ws + R"(","name":"大","headers":["项目"]}})");
  const std::string table = first(created, "resource_id");
  const std::string mirror = first(created, "table_name");
  ASSERT_FALSE(table.empty()) << created;
  ASSERT_THAT(
      host.invoke("append_data_table_rows",
                  R"({"params":{"workspaceId":")" + ws + R"(","resourceId":")" + table +
                      R"(","relPath":"大.xlsx","rows":[[{"fieldName":"项目","value":"a"}]]}})"),
      HasSubstr(R"("ok":true)"));
  const std::string ids = R"("workspaceId":")" + ws + R"(","resourceId":")" + table + "\"";
  // std::launch::async puts each query on a thread of its own at once, since a deferred one would
  // not run before get(). The lambdas hold references to locals, which is sound because the
  // destructor of such a future waits for its thread, and both futures are destroyed before the
  // host and the strings.
  auto ui = std::async(std::launch::async, [&] {
    return host.invoke(
        "query_data_table",
        "{" + ids +
            R"(,"relPath":"大.xlsx","sql":"SELECT printf('%.*c',400000000,'x') AS p FROM )" +
            mirror + R"( LIMIT 6"})");
  });
  // randomblob(4e8) asks for 400 million bytes and hex would double that to 800 million
  // characters. Here the refusal is SQLite's own message for a value over its length limit, put
  // into the error object of this path beside a code.
  auto ai = std::async(std::launch::async, [&] {
    return host.invoke(
        "query_data_table_for_ai",
        "{" + ids + R"(,"sql":"SELECT hex(randomblob(4e8)) AS h FROM current_data_table"})");
  });
  // Sent while the two queries may still be running. A host that handled one command at a time, or
  // a query that held on to a shared lock, would hold this answer back.
  EXPECT_THAT(host.invoke("list_workspaces"), StartsWith(R"({"ok":true)"));
  // Refused before SQLite's printf builds it (which it would, only to answer NULL).
  EXPECT_EQ(ui.get(),
            R"({"ok":false,"error":"读取行失败: printf 的宽度或精度过大（合计超过 16 MiB）"})");
  EXPECT_THAT(
      ai.get(),
      HasSubstr(R"("code":"SQL_EXECUTION_FAILED","message":"读取行失败: string or blob too big")"));
  // Asked again once both queries have failed, to show that the errors left the host in working
  // order.
  EXPECT_THAT(host.invoke("list_workspaces"), StartsWith(R"({"ok":true)"));
}

// A workbook damaged under its table: the queries answer the rows its mirror still holds and say
// that the workbook cannot be read; every write is refused before it changes anything (no backup
// of the damaged file either, which would push out the good ones); the recovery pass counts the
// table it could not sync; and once the workbook is put back, the table takes writes again.
TEST(TesthostDataTableTest, ADamagedWorkbookAnswersFromItsMirrorAndRefusesWrites) {
  // Stands outside the scopes below, so the three hosts started one after another open the same
  // data: the first makes the table and damages its file, the second runs the recovery pass, the
  // third writes again.
  const tallow::base::TempDir home = tallow::base::TempDir::create("damaged-workbook-");
  const tallow::testing::TesthostOptions options{.xdg_data_home = home.path()};
  std::string ws, table, mirror;
  std::filesystem::path profile, workbook;
  std::string good;
  // This and the two lambdas below capture by reference and read ws, table and mirror when they
  // are called. They can be defined before those have values, but must not be called until the
  // first host has filled them in.
  const auto ids = [&] {
    return R"("workspaceId":")" + ws + R"(","resourceId":")" + table + R"(","relPath":"账目.xlsx")";
  };
  const auto append = [&](const char* item) {
    return R"({"params":{)" + ids() + R"(,"rows":[[{"fieldName":"项目","value":")" + item +
           R"("},{"fieldName":"金额","value":"1"}]]}})";
  };
  // ORDER BY rowid fixes the order of the rows. The reply is compared as one string, and without
  // it SQL promises no order.
  const auto query = [&] {
    return "{" + ids() + R"(,"sql":"SELECT \"项目\" AS p FROM )" + mirror + R"( ORDER BY rowid"})";
  };
  {
    Testhost host(options);
    ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
                HasSubstr(R"("ok":true)"));
    ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
    const std::string created = host.invoke(
        "create_data_table", R"({"params":{"workspaceId":")" + ws +
                                 R"(","name":"账目","headers":["项目","金额"]}})");
    table = first(created, "resource_id");
    mirror = first(created, "table_name");
    ASSERT_FALSE(table.empty()) << created;
    ASSERT_THAT(host.invoke("append_data_table_rows", append("房租")), HasSubstr(R"("ok":true)"));
    ASSERT_THAT(host.invoke("append_data_table_rows", append("水电")), HasSubstr(R"("ok":true)"));
    profile = first(host.invoke("get_data_root"), "value");
    // Built with the program's own layout function, so the file damaged here is the one the
    // commands open.
    workbook = tallow::data_root::build_resource_blob_path(profile, ws, table, "账目.xlsx");
    // Kept in memory, with both rows in it, to be put back before the last host starts.
    good = tallow::testing::read_file(workbook);
    // Cut short, as a disk fault or an interrupted copy leaves it.
    tallow::testing::write_file(workbook, good.substr(0, good.size() / 2));
    // An xlsx file is a zip archive, whose directory stands at the end, so the first half alone
    // cannot be opened. These bytes are kept to show later that no refused command touched the
    // file.
    const std::string damaged = tallow::testing::read_file(workbook);

    // This reply is a bare list of rows and comes out as it would for a good file. The notice
    // about the unreadable workbook is looked for in the reply of the AI path below, where it
    // stands in a field of its own while error stays null.
    EXPECT_EQ(host.invoke("query_data_table", query()),
              R"({"ok":true,"value":[{"p":"房租"},{"p":"水电"}]})");
    const std::string ai = host.invoke(
        "query_data_table_for_ai",
        R"({"workspaceId":")" + ws + R"(","resourceId":")" + table +
            R"(","sql":"SELECT COUNT(*) AS n FROM current_data_table"})");
    EXPECT_THAT(ai, HasSubstr(R"("rows":[{"n":2}],"row_count":1,"error":null,)"
                              R"("warning":"数据表文件无法读取，结果来自上次同步的镜像)"));
    // Just the beginning of the error: the cause of the read failure follows the colon, and the
    // test does not depend on its wording.
    const std::string refused =
        R"({"ok":false,"error":"数据表文件无法读取，请修复该文件或从备份恢复后再修改数据表: )";
    // The header and footer entry also pins an order of checks. No office tool is set up here, and
    // on a good workbook this command fails for want of one; here the complaint must be about the
    // damaged file, so the file is looked at before the tool.
    const struct {
      const char* command;
      std::string args;
    } writes[] = {
        {"append_data_table_rows", append("燃气")},
        {"save_data_table_rows", R"({"params":{)" + ids() + R"(,"rows":[["a","1"]]}})"},
        {"save_data_table_rows_with_deletions",
         R"({"params":{)" + ids() + R"(,"rows":[["a","1"]],"deletedExcelRows":[3]}})"},
        {"update_data_table_header_footer",
         R"({"params":{"resourceId":")" + table + R"(","headerLeft":"左"}})"},
    };
    for (const auto& w : writes) {
      EXPECT_THAT(host.invoke(w.command, w.args), StartsWith(refused)) << w.command;
    }
    // The file holds the same bytes after four refused writes, and no first backup appeared beside
    // it.
    EXPECT_EQ(tallow::testing::read_file(workbook), damaged);
    EXPECT_FALSE(std::filesystem::exists(workbook.parent_path() / "账目.bak.1.xlsx"));
    std::error_code ec;
    // is_empty returns false and sets ec when the folder does not exist, so a folder that was
    // never made passes as well as an empty one. The left side of || is evaluated first, which is
    // what makes reading ec on the right meaningful.
    EXPECT_TRUE(std::filesystem::is_empty(profile / "row-mutation-snapshots", ec) || ec)
        << "no snapshot of the damaged workbook is left";
    // The refused header must not have been stored in the database either, or the reply would show
    // a header that the workbook does not have.
    EXPECT_THAT(host.invoke("get_data_table_header_footer", R"({"resourceId":")" + table + "\"}"),
                Not(HasSubstr(R"("headerLeft":"左")")));
  }
  {
    // The workbook is still damaged, and activating the profile starts the recovery pass. The pass
    // reports on stderr and not in the reply, so stderr is captured and waited on. This is the
    // sole table, hence 0 synced and 1 not.
    Testhost host({.xdg_data_home = home.path(), .capture_stderr = true});
    ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
                HasSubstr(R"("ok":true)"));
    EXPECT_TRUE(host.wait_stderr("synced 0 data tables, could not sync 1")) << host.stderr_text();
  }
  // Restored: writes go through again, and the mirror follows the workbook.
  tallow::testing::write_file(workbook, good);
  Testhost host(options);
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
              HasSubstr(R"("ok":true)"));
  EXPECT_THAT(host.invoke("append_data_table_rows", append("燃气")), HasSubstr(R"("ok":true)"));
  // 燃气 appears once and the row "a" not at all: none of the refused writes was kept and applied
  // later.
  EXPECT_EQ(host.invoke("query_data_table", query()),
            R"({"ok":true,"value":[{"p":"房租"},{"p":"水电"},{"p":"燃气"}]})");
}

// What a creation killed half-way by an older version left (it committed the row first, then
// wrote the workbook, then the meta and mirror): after the next activation's recovery pass a
// workbook without meta is a whole table, and a row whose workbook never came is gone with its
// folder. Files that only look alike stay as they are: an imported workbook (its size recorded)
// and a file record created without content (no data table media type).
TEST(TesthostDataTableTest, TablesAnOlderVersionLeftHalfMadeAreFinishedOrRemoved) {
  const tallow::base::TempDir home = tallow::base::TempDir::create("half-made-");
  // Four records for the pass to tell apart: half has its workbook but no meta, bare has neither,
  // and imported and empty look similar but must be left alone.
  std::string ws, half, bare, imported, empty;
  std::filesystem::path profile;
  // Takes the host as an argument because it is defined before one exists. A failed creation gives
  // an empty id, caught by the assertion after the four are made.
  const auto table = [&](const Testhost& host, const std::string& name) {
    return first(host.invoke("create_data_table", R"({"params":{"workspaceId":")" + ws +
                                                      R"(","name":")" + name +
                                                      R"(","headers":["项目","金额"]}})"),
                 "resource_id");
  };
  const auto blob = [&](const std::string& id, const std::string& name) {
    return tallow::data_root::build_resource_blob_path(profile, ws, id, name);
  };
  {
    Testhost host({.xdg_data_home = home.path()});
    ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
                HasSubstr(R"("ok":true)"));
    profile = first(host.invoke("get_data_root"), "value");
    ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
    half = table(host, "半成");
    bare = table(host, "无文件");
    std::string bytes;
    // The import takes file content as a list of numbers. The bytes are read as unsigned char
    // because a plain char may be signed, and a byte of 200 would then be written as -56.
    for (const unsigned char c : tallow::testing::read_file(blob(half, "半成.xlsx"))) {
      bytes += (bytes.empty() ? "" : ",") + std::to_string(c);
    }
    // Its content is a byte for byte copy of the workbook of half, so the pass cannot tell the two
    // apart by looking into the files; the difference has to come from the records.
    imported = first(host.invoke("import_resources", R"({"params":{"workspaceId":")" + ws +
                                                         R"(","files":[{"fileName":"导入.xlsx",)"
                                                         R"("bytes":[)" + bytes + "]}]}}"),
                     "id");
    empty = first(host.invoke("create_resource", R"({"params":{"workspaceId":")" + ws +
                                                     R"(","name":"空.xlsx","type":"file"}})"),
                  "id");
    ASSERT_FALSE(half.empty() || bare.empty() || imported.empty() || empty.empty());
  }
  {
    // The state an older version's creation left when it was killed.
    tallow::sqlite::Connection conn = tallow::sqlite::Connection::open(profile / "index.sqlite");
    for (const std::string& id : {half, bare}) {
      const std::string key = "'" + id + "'";
      // Takes away what the pass has to make again: the meta, the sync record, the header and
      // footer, and the mirror table. The size is set to NULL because a recorded size is what sets
      // a complete file, such as the imported one, apart from these.
      conn.execute_batch("DELETE FROM file_recognition_results WHERE file_id = " + key +
                         "; DELETE FROM data_table_sync_meta WHERE file_id = " + key +
                         "; DELETE FROM data_table_header_footer WHERE file_id = " + key +
                         "; UPDATE resources SET size_bytes = NULL WHERE id = " + key +
                         "; DROP TABLE " + tallow::db::mirror_table_name(id) + ";");
    }
    // Removes the workbook and leaves its folder, so the later check that the folder is gone shows
    // the work of the pass and not of this line.
    std::filesystem::remove(blob(bare, "无文件.xlsx"));
  }
  Testhost host({.xdg_data_home = home.path(), .capture_stderr = true});
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
              HasSubstr(R"("ok":true)"));
  // The report can come after the activation has answered, so it is waited for before the results
  // are read. The finished count checked next must be 1, for half.
  EXPECT_TRUE(host.wait_stderr(" 1 half-made data tables; renamed")) << host.stderr_text();
  EXPECT_THAT(host.stderr_text(), HasSubstr("finished 1 half-made data tables"));
  // Stopped before the database is opened directly, so nothing changes between the checks below.
  host.stop();

  tallow::sqlite::Connection conn = tallow::sqlite::Connection::open(profile / "index.sqlite");
  using tallow::testing::query_count;
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM resources WHERE id = '" + bare + "'"), 0);
  EXPECT_FALSE(std::filesystem::exists(blob(bare, "无文件.xlsx").parent_path()));
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM file_recognition_results WHERE file_id = '" +
                                  half + "' AND data_table_meta <> ''"),
            1);
  // The header text was deleted above. Finding the table's name in its centre again shows that the
  // pass wrote a proper header and not just an empty record.
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM data_table_header_footer WHERE file_id = '" +
                                  half + "' AND header_center LIKE '%半成%'"),
            1);
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM data_table_sync_meta WHERE file_id = '" + half +
                                  "'"),
            1);
  // The NULL set above must be replaced by the true size of the file on disk, not by a mere
  // placeholder. query_count returns the number selected, so it serves for a size as well as for a
  // count.
  EXPECT_EQ(query_count(conn, "SELECT size_bytes FROM resources WHERE id = '" + half + "'"),
            static_cast<std::int64_t>(std::filesystem::file_size(blob(half, "半成.xlsx"))));
  // The two lookalikes keep their records and gain no table meta. The second count is 0 both when
  // there is no recognition row and when there is one with empty meta; either is accepted.
  for (const std::string& id : {imported, empty}) {
    EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM resources WHERE id = '" + id + "'"), 1);
    EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM file_recognition_results WHERE file_id = '" +
                                    id + "' AND data_table_meta <> ''"),
              0);
  }
}

// Another connection to the profile's database (as the program's background checkpoint or
// recovery) takes the write lock again and again, each time briefly. The writers wait for it
// within their time limit instead of failing with "database is locked". The lock is held half the
// time: a holder that frees it only for a moment could starve a waiting writer past any limit
// on a loaded machine (SQLite's busy wait polls in steps of up to 100 ms), which is not what this
// checks.
TEST(TesthostDataTableTest, WritersWaitForAWriteLockHeldElsewhere) {
  Testhost host;
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string dir = first(host.invoke("get_data_root"), "value");
  const std::string ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");

  // Written by the test's thread and read by the other, so it has to be atomic.
  std::atomic<bool> done = false;
  std::thread other([&] {
    tallow::sqlite::Connection conn =
        tallow::sqlite::Connection::open(std::filesystem::path(dir) / "index.sqlite");
    // The flag is looked at between whole rounds, after the COMMIT, so the thread does not leave
    // with the lock still held.
    while (!done) {
      // IMMEDIATE takes the write lock at once, though nothing is written. A plain BEGIN would put
      // that off until the first write, which does not come, and the host would meet no lock at
      // all.
      conn.execute_batch("BEGIN IMMEDIATE");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      conn.execute_batch("COMMIT");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // The holder stops however the test ends.
  struct Stop {
    std::atomic<bool>& done;
    std::thread& other;
    // A failed ASSERT returns from the test early, and destroying a std::thread that is still
    // joinable ends the whole process. As stop is declared last of the three, it is destroyed
    // before the thread and the flag it refers to.
    ~Stop() {
      // Must come before the join, which would otherwise wait for a loop that has no reason to
      // end.
      done = true;
      other.join();
    }
  } stop{done, other};
  // Each round sends three writing commands, 45 in all. With the lock held for about 20 of every
  // 40 ms, many of them are bound to meet it taken.
  for (int i = 0; i < 15; ++i) {
    SCOPED_TRACE(i);
    const std::string name = "表" + std::to_string(i);
    const std::string created = host.invoke(
        "create_data_table", R"({"params":{"workspaceId":")" + ws + R"(","name":")" + name +
                                 R"(","headers":["项目","金额"],"fieldTypes":["text","number"]}})");
    const std::string table = first(created, "resource_id");
    ASSERT_FALSE(table.empty()) << created;
    const std::string ids = R"("workspaceId":")" + ws + R"(","resourceId":")" + table +
                            R"(","relPath":")" + name + R"(.xlsx")";
    EXPECT_THAT(host.invoke("append_data_table_rows",
                            R"({"params":{)" + ids +
                                R"(,"rows":[[{"fieldName":"项目","value":"房租"},)"
                                R"({"fieldName":"金额","value":"3000"}]]}})"),
                HasSubstr(R"("ok":true)"));
    EXPECT_THAT(host.invoke("save_data_table_rows",
                            R"({"params":{)" + ids + R"(,"rows":[["房租","3100"]]}})"),
                HasSubstr(R"("ok":true)"));
  }
}

// The data rows of the table's workbook as openpyxl types their cells
// (tests/fixtures/data_table/cell_types.py): one text per cell.
std::vector<std::vector<std::string>> cell_types(const std::string& workbook) {
  tallow::base::ProcessOptions options;
  options.argv = {"/usr/bin/python3",
                  (tallow::testing::fixtures_dir() / "data_table" / "cell_types.py").string(),
                  workbook, "数据", "1"};
  // Passes the test's own environment on to the script, so Python runs with the same settings as
  // the test.
  options.inherit_env = true;
  const tallow::base::ProcessResult run = tallow::base::run_process(options);
  // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
  // function that returns one. After a failure the code goes on to parse whatever was printed.
  EXPECT_EQ(run.exit_code, 0) << run.stderr_data;
  std::vector<std::vector<std::string>> rows;
  for (const tallow::json::Value& r : tallow::json::parse(run.stdout_data).as_array()) {
    std::vector<std::string> row;
    for (const tallow::json::Value& c : r.as_array()) row.emplace_back(c.as_string());
    rows.push_back(std::move(row));
  }
  return rows;
}

// Every writer of rows gives each value the cell type of its field, with our office tool (cells
// set in place) and without it (the workbook rewritten): numbers, dates and times as numbers in a
// date format, booleans, texts, and an empty value as an empty cell. LibreOffice's SUM then adds
// what it should.
TEST(TesthostDataTableTest, EveryWriterWritesTheCellTypeOfItsField) {
  using Rows = std::vector<std::vector<std::string>>;
  // The same eleven names in the same order as the headers below. The types, the row values and
  // the expected cells run parallel to them by index: index 3 is 金额, currency, "1200.5" and
  // "n:1200.5". A new field has to be added to all of them.
  const char* names[] = {"项目", "数量",     "整数", "金额", "比例", "日期",
                         "时间", "日期时间", "是否", "邮箱", "电话"};
  const std::string fields =
      R"("headers":["项目","数量","整数","金额","比例","日期","时间","日期时间","是否","邮箱","电话"],)"
      R"("fieldTypes":["text","number","integer","currency","percentage","date","time","datetime",)"
      R"("boolean","email","phone"])";
  // The form for appends, with each value beside its field name. values may not be longer than
  // names, which is read by the same index.
  const auto row_of = [&](const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      out += std::string(i ? "," : "") + R"({"fieldName":")" + names[i] + R"(","value":")" +
             values[i] + "\"}";
    }
    return out + "]";
  };
  // The form for saves: bare texts in header order, with no names.
  const auto texts_of = [](const std::vector<std::string>& values) {
    std::string out = "[";
    for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ",\"" : "\"") + values[i] + "\"";
    return out + "]";
  };
  // Picks inputs whose cell differs from their text: "256.00" becomes the number 256, "14:30"
  // gains its seconds, 是 becomes true, and the empty email an empty cell. The phone number is all
  // digits and must stay a text.
  const std::vector<std::string> first_row = {
      "房租", "256.00",     "3",          "1200.5",
      "0.25", "2024-01-15", "14:30",      "2024-01-15 14:30:00",
      "是",   "",           "13812345678"};
  // The letter before the colon is the kind of cell: s for text, n for number, d for date or time,
  // b for boolean; a lone dash is an empty cell. The percentage stays 0.25 and is not scaled to
  // 25.
  const std::vector<std::string> typed_first = {"s:房租",       "n:256",
                                                "n:3",          "n:1200.5",
                                                "n:0.25",       "d:2024-01-15T00:00:00",
                                                "d:14:30:00",   "d:2024-01-15T14:30:00",
                                                "b:true",       "-",
                                                "s:13812345678"};
  // The other side of the same types: a negative integer, a zero that must be a number and not an
  // empty cell, a time with seconds, a datetime joined by T, and 否 for false.
  const std::vector<std::string> second_row = {
      "水电", "208.5",  "-2",         "0", "1", "2023-12-31", "08:05:09", "2023-12-31T23:59:59",
      "否",   "a@b.cn", "13900001111"};
  const std::vector<std::string> typed_second = {"s:水电",       "n:208.5",
                                                 "n:-2",         "n:0",
                                                 "n:1",          "d:2023-12-31T00:00:00",
                                                 "d:08:05:09",   "d:2023-12-31T23:59:59",
                                                 "b:false",      "s:a@b.cn",
                                                 "s:13900001111"};

  for (const auto presence : {tallow::testing::FakeOfficeTool::Presence::Real,
                              tallow::testing::FakeOfficeTool::Presence::Absent}) {
    const bool with_tool = presence == tallow::testing::FakeOfficeTool::Presence::Real;
    SCOPED_TRACE(with_tool ? "with the office tool" : "without the office tool");
    // Made afresh in each round and before the host, so the host starts with the tool present or
    // absent as this round wants. The workspace and table are new each time too.
    tallow::testing::FakeOfficeTool tool(presence);
    Testhost host;
    ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
                HasSubstr(R"("ok":true)"));
    const std::string ws =
        first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
    const std::string created =
        host.invoke("create_data_table",
                    R"({"params":{"workspaceId":")" + ws + R"(","name":"账目",)" + fields + "}}");
    const std::string table = first(created, "resource_id");
    ASSERT_FALSE(table.empty()) << created;
    const std::string ids =
        R"("workspaceId":")" + ws + R"(","resourceId":")" + table + R"(","relPath":"账目.xlsx")";
    // The script opens the file itself, so it needs the real path on disk and not the relPath that
    // the commands take.
    const std::string workbook =
        first(host.invoke("get_resource_blob_path",
                          R"({"workspaceId":")" + ws + R"(","resourceId":")" + table + R"("})"),
              "value");

    // The first rows are written into the new workbook; later ones by the tool where there is one.
    ASSERT_THAT(host.invoke("append_data_table_rows",
                            R"({"params":{)" + ids + R"(,"rows":[)" + row_of(first_row) + "]}}"),
                HasSubstr(R"("ok":true)"));
    ASSERT_THAT(host.invoke("append_data_table_rows",
                            R"({"params":{)" + ids + R"(,"rows":[)" + row_of(second_row) + "]}}"),
                HasSubstr(R"("first_new_row":3})"));
    EXPECT_EQ(cell_types(workbook), (Rows{typed_first, typed_second})) << "after the appends";

    // Saved in swapped order. The two rows differ in all eleven columns, so each cell must change,
    // and the email goes from empty to filled in one row and from filled to empty in the other.
    ASSERT_THAT(host.invoke("save_data_table_rows", R"({"params":{)" + ids + R"(,"rows":[)" +
                                                        texts_of(second_row) + "," +
                                                        texts_of(first_row) + "]}}"),
                HasSubstr(R"("row_count":2,)"));
    EXPECT_EQ(cell_types(workbook), (Rows{typed_second, typed_first})) << "after the save";

    // Updating one cell needs the office tool, so the round without it skips this step and keeps
    // the rows as saved. The last check of the loop has two expected answers for that reason.
    if (with_tool) {
      // Row 1 is now the former second row, because of the swap. "0012" goes into a text field and
      // has to keep its zeros, while "7.5" in a number field must become a number.
      for (const auto& [column, value] : std::vector<std::pair<std::string, std::string>>{
               {"数量", "7.5"}, {"日期", "2025-02-01"}, {"是否", "yes"}, {"项目", "0012"}}) {
        EXPECT_EQ(
            host.invoke("update_data_table_cell", R"({"params":{"dataTableResourceId":")" + table +
                                                      R"(","rowNumber":1,"columnName":")" + column +
                                                      R"(","value":")" + value + R"("}})"),
            R"({"ok":true,"value":null})")
            << column;
      }
      // Starts from the cells of that row and changes the four updated columns, by their index in
      // names: 0 for 项目, 1 for 数量, 5 for 日期, 8 for 是否. The other seven must be as before.
      std::vector<std::string> updated = typed_second;
      updated[0] = "s:0012";
      updated[1] = "n:7.5";
      updated[5] = "d:2025-02-01T00:00:00";
      updated[8] = "b:true";
      EXPECT_EQ(cell_types(workbook), (Rows{updated, typed_first})) << "after the cell updates";
    }
    // Without the tool the sum is 208.5 + 256 = 464.5 and the earliest date 2023-12-31. With it,
    // 208.5 has become 7.5, giving 263.5, and 2023-12-31 has become 2025-02-01, so 2024-01-15 is
    // now the earliest. The reply lists d before s although the query selects s first, and the
    // comparison depends on that order.
    EXPECT_EQ(
        host.invoke("query_data_table",
                    "{" + ids + R"(,"sql":"SELECT SUM(\"数量\") AS s, MIN(\"日期\") AS d FROM )" +
                        first(created, "table_name") + R"("})"),
        with_tool ? R"({"ok":true,"value":[{"d":"2024-01-15","s":263.5}]})"
                  : R"({"ok":true,"value":[{"d":"2023-12-31","s":464.5}]})");
  }
}

}  // namespace
