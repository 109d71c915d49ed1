// Every data table command through the test host's HTTP bridge, as the interface reaches them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <string>

#include "support/testhost_client.h"

namespace {

using tallow::testing::Testhost;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string first(const std::string& reply, const char* key) {
  std::smatch m;
  std::regex_search(reply, m, std::regex(std::string("\"") + key + R"re(":"([^"]+)")re"));
  return m[1];
}

TEST(TesthostDataTableTest, EveryCommandAnswersThroughTheBridge) {
  Testhost host;
  ASSERT_GT(host.port(), 0);
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
  const std::string src = first(
      host.invoke("import_resources", R"({"params":{"workspaceId":")" + ws +
                                          R"(","files":[{"fileName":"s.pdf","bytes":[37]}]}})"),
      "id");
  const std::string created = host.invoke(
      "create_data_table",
      R"({"params":{"workspaceId":")" + ws +
          R"(","name":"账目","headers":["项目","金额"],"fieldTypes":["text","number"]}})");
  const std::string table = first(created, "resource_id");
  ASSERT_FALSE(table.empty()) << created;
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
  EXPECT_THAT(host.invoke("save_data_table_rows",
                          R"({"params":{)" + ids + R"(,"rows":[["房租","3100"],["水电","200"]]}})"),
              HasSubstr(R"("row_count":2,)"));
  EXPECT_EQ(
      host.invoke("query_data_table",
                  "{" + ids + R"(,"sql":"SELECT SUM(\"金额\") AS s FROM )" + mirror + R"("})"),
      R"({"ok":true,"value":[{"s":3300.0}]})");
  EXPECT_THAT(host.invoke("query_data_table_for_ai",
                          R"({"workspaceId":")" + ws + R"(","resourceId":")" + table +
                              R"(","sql":"SELECT COUNT(*) AS n FROM current_data_table"})"),
              HasSubstr(R"("rows":[{"n":2}],"row_count":1,"error":null})"));
  EXPECT_THAT(host.invoke("sync_data_table", "{" + ids + "}"), HasSubstr(R"("ok":true)"));
  EXPECT_THAT(host.invoke("re_recognize_data_table", "{" + ids + "}"), HasSubstr(R"("ok":true)"));
  EXPECT_THAT(host.invoke("get_data_table_meta", R"({"resourceId":")" + table + R"("})"),
              HasSubstr(R"("data_end_row":3,)"));
  EXPECT_EQ(host.invoke("list_data_table_views",
                        R"({"workspaceId":")" + ws + R"(","resourceId":")" + table + R"("})"),
            R"({"ok":true,"value":[]})");
  EXPECT_THAT(host.invoke("resolve_resource_id",
                          R"({"workspaceId":")" + ws + R"(","fileName":"账目.xlsx"})"),
              HasSubstr(table));
  EXPECT_EQ(host.invoke("update_data_table_cell",
                        R"({"params":{"dataTableResourceId":")" + table +
                            R"(","rowNumber":1,"columnName":"项目","value":"x"}})"),
            R"({"ok":false,"error":"未找到 Ploverkit,无法更新单元格"})");
  EXPECT_EQ(host.invoke("reconcile_data_table_recognition",
                        R"({"params":{"dataTableResourceId":")" + table + R"("}})"),
            R"({"ok":true,"value":{"reconciledFiles":0,"clearedFiles":0,"clearedFileIds":[]}})");
  EXPECT_THAT(
      host.invoke("save_data_table_rows_with_deletions",
                  R"({"params":{)" + ids + R"(,"rows":[["水电","200"]],"deletedExcelRows":[2]}})"),
      HasSubstr(R"("cleared_file_ids":[]})"));
  EXPECT_EQ(host.invoke("delete_file_data_rows", R"({"fileResourceId":")" + src + R"("})"),
            R"({"ok":true,"value":{"affected_tables":1,"deleted_rows":1}})");
  EXPECT_EQ(host.invoke("query_data_table",
                        "{" + ids + R"(,"sql":"SELECT COUNT(*) AS n FROM )" + mirror + R"("})"),
            R"({"ok":true,"value":[{"n":0}]})");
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
  auto ui = std::async(std::launch::async, [&] {
    return host.invoke(
        "query_data_table",
        "{" + ids +
            R"(,"relPath":"大.xlsx","sql":"SELECT printf('%.*c',400000000,'x') AS p FROM )" +
            mirror + R"( LIMIT 6"})");
  });
  auto ai = std::async(std::launch::async, [&] {
    return host.invoke(
        "query_data_table_for_ai",
        "{" + ids + R"(,"sql":"SELECT hex(randomblob(4e8)) AS h FROM current_data_table"})");
  });
  EXPECT_THAT(host.invoke("list_workspaces"), StartsWith(R"({"ok":true)"));
  // SQLite's printf answers NULL for a text over the limit instead of failing.
  EXPECT_EQ(ui.get(), R"({"ok":true,"value":[{"p":null}]})");
  EXPECT_THAT(
      ai.get(),
      HasSubstr(R"("code":"SQL_EXECUTION_FAILED","message":"读取行失败: string or blob too big")"));
  EXPECT_THAT(host.invoke("list_workspaces"), StartsWith(R"({"ok":true)"));
}

}  // namespace
