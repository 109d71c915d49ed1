// Table-driven sequences over one data table, with the office tool installed (the fake, which
// edits the workbook in place) and absent (the in-process rewrite), the consistency checker run
// after every step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands_data_table/data_table_fixture.h"
#include "data_table/raw_xlsx.h"
#include "data_table/workbook_writer.h"
#include "db/data_table_names.h"
#include "support/fake_office_tool.h"

namespace tallow::commands::data_table {
namespace {

using testing::FakeOfficeTool;
using ::testing::HasSubstr;

struct RowSequenceTest : DataTableFixture, ::testing::WithParamInterface<FakeOfficeTool::Presence> {
  FakeOfficeTool tool{GetParam()};
};

TEST_P(RowSequenceTest, EveryStepKeepsWorkbookMirrorMetaAndIndexInStep) {
  const std::string table = create();
  ExpectedTable expected;
  expect_consistent(table, expected);

  // Appends from two files, the first into the empty table.
  EXPECT_THAT(
      append(table, {{"苹果", "3", "山东"}, {"梨", "5", "河北"}, {"桃", "2", "陕西"}}, file_a),
      HasSubstr(R"("row_count":3,)"));
  expected.add(file_a, {{"苹果", "3", "山东"}, {"梨", "5", "河北"}, {"桃", "2", "陕西"}});
  expect_consistent(table, expected);
  EXPECT_THAT(append(table, {{"杏", "4", "甘肃"}, {"李", "1", "云南"}}, file_b),
              HasSubstr(R"("first_new_row":5})"));
  expected.add(file_b, {{"杏", "4", "甘肃"}, {"李", "1", "云南"}});
  expect_consistent(table, expected);

  // A save with edits and a cleared cell: the index is left as it was.
  std::vector<std::vector<std::string>> edited = expected.rows;
  edited[0][1] = "7";
  edited[1][2] = "";
  EXPECT_THAT(save(table, edited), HasSubstr(R"("row_count":5,)"));
  expected.rows = edited;
  expect_consistent(table, expected);

  // The first file's rows leave; the second file's range moves up.
  EXPECT_EQ(call("delete_file_data_rows", R"({"fileResourceId":")" + file_a + R"("})"),
            R"({"affected_tables":1,"deleted_rows":3})");
  expected.remove_source(file_a);
  expect_consistent(table, expected);

  // An append without a source, then rows from the first file again.
  append(table, {{"枣", "9", "新疆"}});
  expected.add("", {{"枣", "9", "新疆"}});
  append(table, {{"柿", "6", "河南"}}, file_a);
  expected.add(file_a, {{"柿", "6", "河南"}});
  expect_consistent(table, expected);

  // Deleting from the one named table, with the gate shared.
  EXPECT_EQ(call("delete_file_data_rows", R"({"fileResourceId":")" + file_b +
                                              R"(","dataTableResourceId":")" + table + R"("})"),
            R"({"affected_tables":1,"deleted_rows":2})");
  expected.remove_source(file_b);
  expect_consistent(table, expected);

  // The workbook edited elsewhere (one row added by another program), then synced.
  {
    tallow::data_table::DataTableWorkbook book;
    book.headers = headers;
    book.types = {"text", "number", "text"};
    book.rows = expected.rows;
    book.rows.push_back({"桔", "8", "广西"});
    tallow::data_table::write_data_table_workbook(workbook(table), book);
  }
  EXPECT_THAT(call("sync_data_table", "{" + ids(table) + "}"), HasSubstr(R"("row_count":3,)"));
  expected.add("", {{"桔", "8", "广西"}});
  expect_consistent(table, expected);
  EXPECT_THAT(call("re_recognize_data_table", "{" + ids(table) + "}"),
              HasSubstr(R"("row_count":3,)"));
  expect_consistent(table, expected);

  // Both queries read the synced mirror.
  EXPECT_EQ(call("query_data_table",
                 "{" + ids(table) + R"(,"sql":"SELECT COUNT(*) AS n, SUM(\"数量\") AS s FROM )" +
                     tallow::db::mirror_table_name(table) + R"("})"),
            R"([{"n":3,"s":23.0}])");
  EXPECT_THAT(
      call(
          "query_data_table_for_ai",
          R"({"workspaceId":")" + workspace + R"(","resourceId":")" + table +
              R"(","sql":"SELECT \"产地\", COUNT(*) AS n FROM current_data_table GROUP BY 1 ORDER BY 1"})"),
      HasSubstr(R"("row_count":3,"error":null})"));

  // With the fake installed, appends below data rows and saves went through its cell batch.
  if (GetParam() != FakeOfficeTool::Presence::Real) {
    int batches = 0;
    for (const std::string& c : tool.calls()) batches += c.find(R"("batch")") != std::string::npos;
    EXPECT_EQ(batches, GetParam() == FakeOfficeTool::Presence::Installed ? 4 : 0);
  }
}

TEST_P(RowSequenceTest, TableWhoseUsedAreaStartsAtC3KeepsItsCellsThroughEveryWriter) {
  const std::string table = create();
  append(table, {{"苹果", "3", "山东"}, {"梨", "5", "河北"}}, file_a);
  ExpectedTable expected;
  expected.add(file_a, {{"苹果", "3", "山东"}, {"梨", "5", "河北"}});
  // The same table moved to C3 by another program, then synced.
  testing::Rows rows{headers};
  for (const auto& r : expected.rows) rows.push_back({r[0], "n:" + r[1], r[2]});
  testing::write_raw_xlsx(workbook(table), {{"数据", rows, {}, 2, 2}});
  EXPECT_THAT(call("sync_data_table", "{" + ids(table) + "}"), HasSubstr(R"("row_count":2,)"));
  expect_consistent(table, expected);

  const bool installed = GetParam() != FakeOfficeTool::Presence::Absent;
  // Where the table lies in the sheet: the tool edits cells in place, the rewrite starts at A1.
  const auto expect_origin = [&](std::uint32_t at) {
    auto book = docparse::open_workbook(workbook(table));
    const docparse::Sheet sheet = book->read_sheet(*docparse::find_sheet(*book, "数据"));
    EXPECT_EQ(sheet.range.origin_row(), at);
    EXPECT_EQ(sheet.range.origin_col(), at);
  };
  append(table, {{"桃", "2", "陕西"}}, file_b);
  expected.add(file_b, {{"桃", "2", "陕西"}});
  expect_consistent(table, expected);
  expect_origin(installed ? 2 : 0);

  std::vector<std::vector<std::string>> edited = expected.rows;
  edited[0][1] = "7";
  edited[1][2] = "";
  save(table, edited);
  expected.rows = edited;
  expect_consistent(table, expected);
  expect_origin(installed ? 2 : 0);

  if (installed) {
    EXPECT_EQ(call("update_data_table_cell",
                   R"({"params":{"dataTableResourceId":")" + table +
                       R"(","rowNumber":3,"columnName":"产地","value":"四川"}})"),
              "null");
    expected.rows[2][2] = "四川";
    expect_consistent(table, expected);
    expect_origin(2);
    // Every cell the tool was sent lies inside the table at C3:E6.
    for (const std::string& c : tool.calls()) {
      for (std::size_t at = c.find(R"(\"path\":\"/数据/)"); at != std::string::npos;
           at = c.find(R"(\"path\":\"/数据/)", at + 1)) {
        const std::string cell = c.substr(at + std::string(R"(\"path\":\"/数据/)").size(), 2);
        EXPECT_THAT(cell, ::testing::MatchesRegex("[CDE][3-6]")) << c;
      }
    }
  }

  EXPECT_EQ(call("delete_file_data_rows", R"({"fileResourceId":")" + file_a + R"("})"),
            R"({"affected_tables":1,"deleted_rows":2})");
  expected.remove_source(file_a);
  expect_consistent(table, expected);
}

INSTANTIATE_TEST_SUITE_P(OfficeTool, RowSequenceTest,
                         ::testing::Values(FakeOfficeTool::Presence::Installed,
                                           FakeOfficeTool::Presence::Absent,
                                           FakeOfficeTool::Presence::Real),
                         [](const auto& info) {
                           switch (info.param) {
                             case FakeOfficeTool::Presence::Installed: return "Installed";
                             case FakeOfficeTool::Presence::Real: return "Real";
                             default: return "Absent";
                           }
                         });

}  // namespace
}  // namespace tallow::commands::data_table
