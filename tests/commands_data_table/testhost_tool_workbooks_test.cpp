// Workbooks our own office tool wrote for a data table, read back through the test host by a
// reader nobody here wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "support/external_tools.h"
#include "support/fake_office_tool.h"
#include "support/testhost_client.h"

namespace {

using tallow::testing::Testhost;
using ::testing::HasSubstr;

std::string first(const std::string& reply, const char* key) {
  std::smatch m;
  std::regex_search(reply, m, std::regex(std::string("\"") + key + R"re(":"([^"]+)")re"));
  return m[1];
}

// Rows appended through our own office tool below a large table: the workbook's dimension covers
// every row, so a reader that sizes the sheet by it (openpyxl in read-only mode) sees them all.
TEST(TesthostToolWorkbooksTest, AppendsThroughTheOfficeToolKeepTheSheetDimensionTrue) {
  tallow::testing::FakeOfficeTool tool(tallow::testing::FakeOfficeTool::Presence::Real);
  Testhost host;
  ASSERT_THAT(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-9"}})"),
              HasSubstr(R"("ok":true)"));
  const std::string ws = first(host.invoke("create_workspace", R"({"params":{"name":"W"}})"), "id");
  const std::string table = first(
      host.invoke("create_data_table",
                  R"({"params":{"workspaceId":")" + ws +
                      R"(","name":"账目","headers":["项目","金额"],"fieldTypes":["text","number"]}})"),
      "resource_id");
  ASSERT_FALSE(table.empty());
  const std::string ids =
      R"("workspaceId":")" + ws + R"(","resourceId":")" + table + R"(","relPath":"账目.xlsx")";
  const auto rows = [](int from, int count) {
    std::string out;
    for (int i = from; i < from + count; ++i) {
      if (!out.empty()) out += ',';
      out += R"([{"fieldName":"项目","value":"第)" + std::to_string(i) +
             R"(项"},{"fieldName":"金额","value":")" + std::to_string(i) + R"("}])";
    }
    return out;
  };
  // The first append fills the empty table in-process; the second is the tool's cell batch.
  ASSERT_THAT(host.invoke("append_data_table_rows",
                          R"({"params":{)" + ids + R"(,"rows":[)" + rows(1, 10'000) + "]}}"),
              HasSubstr(R"("row_count":10000,)"));
  ASSERT_THAT(host.invoke("append_data_table_rows",
                          R"({"params":{)" + ids + R"(,"rows":[)" + rows(10'001, 500) + "]}}"),
              HasSubstr(R"("first_new_row":10002})"));

  std::filesystem::path workbook;
  for (const auto& e : std::filesystem::recursive_directory_iterator(host.xdg_data_home())) {
    if (e.path().filename() == "账目.xlsx") workbook = e.path();
  }
  ASSERT_FALSE(workbook.empty());
  EXPECT_EQ(tallow::testing::run_tool(
                {"/usr/bin/python3", "-c",
                 "import sys, openpyxl\n"
                 "ws = openpyxl.load_workbook(sys.argv[1], read_only=True).worksheets[0]\n"
                 "rows = list(ws.iter_rows(values_only=True))\n"
                 "print(ws.calculate_dimension(), ws.max_row, len(rows), rows[-1][0])\n",
                 workbook.string()}),
            "A1:B10501 10501 10501 第10500项\n");
}

}  // namespace
