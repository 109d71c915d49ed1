// The data table's cell batch against the fake tool: what is sent, and how each item failure and
// each kind of batch failure reaches the row writers.
#include "data_table/office_batch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "data_table/workbook_writer.h"
#include "support/fake_office_tool.h"

namespace tallow::data_table {
namespace {

using testing::FakeOfficeTool;
using ::testing::HasSubstr;

TEST(OfficeBatchTest, RequestIsSetCommandsWithSortedKeysAndTextValues) {
  EXPECT_EQ(cell_address("数据", {}, "AB", 12), "/数据/AB12");
  // Grid positions move by where the used area starts.
  EXPECT_EQ(cell_address("数据", {2, 2}, "A", 1), "/数据/C3");
  EXPECT_EQ(cell_address("数据", {4, 1}, "Z", 7), "/数据/AA11");
  EXPECT_EQ(serialize_cell_batch({{"/S/A2", "0012"}, {"/S/B2", "say \"hi\""}}),
            R"([{"command":"set","path":"/S/A2","props":{"value":"0012"}},)"
            R"({"command":"set","path":"/S/B2","props":{"value":"say \"hi\""}}])");
  EXPECT_EQ(serialize_cell_batch({}), "[]");
}

struct BatchCase {
  const char* plan;
  const char* kind;     // expected OfficeToolError kind; nullptr: the batch answers
  const char* message;  // a part of the message, or of the first failed item
};

TEST(OfficeBatchTest, EveryOutcomeOfTheToolIsReported) {
  base::TempDir tmp = base::TempDir::create("office-batch-");
  const std::filesystem::path book = tmp.path() / "t.xlsx";
  DataTableWorkbook layout;
  layout.headers = {"名称", "数量"};
  layout.rows = {{"a", "1"}};
  write_data_table_workbook(book, layout);
  const std::vector<CellSetCommand> commands{{"/数据/A2", "b"}, {"/数据/B2", "2"}};

  const BatchCase cases[] = {
      {R"({"mode":"apply"})", nullptr, nullptr},
      {R"({"mode":"fail_item","item":2})", nullptr, "第 2 条命令 /数据/B2 失败: cell is protected"},
      {R"({"mode":"short_answer"})", nullptr, "第 2 条命令 /数据/B2 无结果"},
      {R"({"mode":"top_level_error"})", "batch_top_level_error",
       R"({"code":"E_OPEN","detail":"locked"})"},
      {R"({"mode":"top_level_no_error"})", "batch_top_level_error",
       "exit=5 stderr=document is busy\n"},
      {R"({"mode":"bad_json"})", "json_parse_error", "stdout head: Traceback: not json at all"},
      {R"({"mode":"crash_after","item":1})", "json_parse_error", "batch json: "},
  };
  FakeOfficeTool tool;
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.plan);
    tool.plan(c.plan);
    if (c.kind == nullptr) {
      const std::vector<office::BatchItemResult> results =
          office::run_ploverkit_batch_request(tool.tool(), book, serialize_cell_batch(commands),
                                           tmp.path());
      const std::optional<std::string> failed = first_failed_batch_item(commands, results);
      if (c.message == nullptr) {
        EXPECT_EQ(failed, std::nullopt);
      } else {
        EXPECT_EQ(failed, c.message);
      }
      continue;
    }
    try {
      office::run_ploverkit_batch_request(tool.tool(), book, serialize_cell_batch(commands),
                                           tmp.path());
      ADD_FAILURE() << "no error";
    } catch (const office::OfficeToolError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_THAT(e.message(), HasSubstr(c.message));
      EXPECT_EQ(e.text(), e.kind() + " - " + e.message());
    }
  }
  // Every batch went through a request file in the folder named, gone afterwards.
  const std::regex request_path(R"re("--input", "([^"]+)")re");
  int batches = 0;
  for (const std::string& call : tool.calls()) {
    std::smatch m;
    if (!std::regex_search(call, m, request_path)) continue;
    ++batches;
    EXPECT_THAT(m[1].str(), ::testing::StartsWith((tmp.path() / "ploverkit-batch-").string()));
    EXPECT_FALSE(std::filesystem::exists(m[1].str()));
    EXPECT_THAT(call, HasSubstr(R"(\"path\":\"/数据/A2\")"));
  }
  EXPECT_EQ(batches, static_cast<int>(std::size(cases)));
}

}  // namespace
}  // namespace tallow::data_table
