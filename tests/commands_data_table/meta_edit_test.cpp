// Field comments, the page header and footer (through a fake office tool), the name, the
// description and the refresh after the workbook was edited elsewhere, through the commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "commands_data_table/schema_edit_support.h"
#include "data_table/meta_storage.h"
#include "data_table/workbook_writer.h"
#include "support/fake_office_tool.h"
#include "zip/zip_reader.h"

namespace tallow::commands::data_table {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The text under `key` in a reply.
std::string text_of(const std::string& reply, const std::string& key) {
  // The match stops at the next quote, so this suits plain values such as timestamps, not text
  // with escaped quotes. The key goes into the pattern as it is and must hold no regex characters.
  std::smatch m;
  std::regex_search(reply, m, std::regex("\"" + key + "\":\"([^\"]*)\""));
  // A missing key and an empty value both give an empty string. A test that needs the key to exist
  // must check that the result is not empty.
  return m.empty() ? std::string() : std::string(m[1]);
}

// Reads and writes the stored meta directly, so a test can prepare a state or inspect a result
// without relying on the command it is checking.
struct MetaEditTest : DataTableFixture {
  tallow::data_table::DataTableMeta meta_of(const std::string& id) {
    // The connection stays locked until the method returns. The commands run through `call` need
    // the database too, so the lock must not outlive this access.
    auto conn = db->lock();
    return *tallow::data_table::load_data_table_meta(*conn, id);
  }
  // Saves the whole meta, so start from `meta_of` and change single members; otherwise the ids and
  // columns already stored would be lost.
  void store(const std::string& id, const tallow::data_table::DataTableMeta& meta) {
    auto conn = db->lock();
    tallow::data_table::save_data_table_meta(*conn, id, meta);
  }
};

// A comment can hold the user's text and a line starting with 【AI提取】. An update replaces the first
// and carries the second over.
TEST_F(MetaEditTest, CommentsKeepTheirAiLines) {
  const std::string table = create();
  auto meta = meta_of(table);
  meta.fields[0].comment = "旧说明\n【AI提取】读取首列";
  // Gives the second field a path besides its name, so the call below can address it in two ways
  // at once.
  meta.fields[1].semantic_path = "库存/数量";
  meta.fields[1].comment = "【AI提取】读数量";
  store(table, meta);
  // The value for the path has a line break, a semicolon and a trailing space. It is split at the
  // first two, trimmed and joined again, giving `第一行; 甲; 乙`. The name that matches no field is
  // ignored and does not fail the call.
  EXPECT_EQ(call("update_field_comments",
                 R"({"params":{"resourceId":")" + table +
                     R"(","comments":{"名称":"新说明","数量":"按名称","库存/数量":"第一行\n甲;乙 ","产地":"","无此字段":"x"}}})"),
            "null");
  const auto after = meta_of(table);
  EXPECT_EQ(after.fields[0].comment, "新说明\n【AI提取】读取首列");
  EXPECT_EQ(after.fields[1].comment, "第一行; 甲; 乙\n【AI提取】读数量");  // the path wins
  // Empty text with no AI line to keep leaves no comment at all, not an empty string.
  EXPECT_EQ(after.fields[2].comment, std::nullopt);
  // The resource must be a data table even when there is nothing to update.
  EXPECT_EQ(call("update_field_comments",
                 R"({"params":{"resourceId":")" + file_a + R"(","comments":{}}})"),
            "error: 数据表 " + file_a + " 无 sidecar JSON,可能不是数据表");
  EXPECT_THAT(call("update_field_comments",
                   R"({"params":{"resourceId":")" + table + R"(","comments":{"名称":1}}})"),
              StartsWith("error: "));
}

TEST_F(MetaEditTest, HeaderAndFooterThroughTheOfficeTool) {
  const std::string table = create();
  // Reading an unknown id gives a blank record instead of an error. The update at the end of this
  // test does refuse the same id.
  const std::string never = call("get_data_table_header_footer", R"({"resourceId":"nope"})");
  EXPECT_EQ(never,
            R"({"fileId":"nope","headerLeft":"","headerCenter":"","headerRight":"","footerLeft":"",)"
            R"("footerCenter":"","footerRight":"","differentFirst":false,"differentOddEven":false,)"
            R"("createdAt":"","updatedAt":""})");
  testing::FakeOfficeTool tool;
  const std::string path = workbook(table).string();
  ASSERT_EQ(call("update_data_table_header_footer",
                 R"({"params":{"resourceId":")" + table +
                     R"(","headerCenter":"<b>月报</b>","differentFirst":true}})"),
            "null");
  const std::vector<std::string> calls = tool.calls();
  // One update makes four calls in this order: close the workbook, set the header, set the footer,
  // close again.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], R"({"argv": ["close", ")" + path + R"("]})");
  // The markup is translated to spreadsheet codes on the way, and `&C` starts the centre part.
  EXPECT_THAT(calls[1], HasSubstr(R"(["set", ")" + path + R"(", "/数据", "--prop", "header=&C)"));
  // The footer is sent although it is empty, because that is what clears an earlier one.
  EXPECT_EQ(calls[2], R"({"argv": ["set", ")" + path +
                          R"(", "/数据", "--prop", "footer=", "--json"]})");
  EXPECT_EQ(calls[3], calls[0]);
  const std::string first = call("get_data_table_header_footer", R"({"resourceId":")" + table + "\"}");
  EXPECT_THAT(first, HasSubstr(R"("headerCenter":"<b>月报</b>")"));
  EXPECT_THAT(first, HasSubstr(R"("differentFirst":true)"));

  // From here on the `set` call fails. Four earlier calls, one close and the failed header `set`
  // make the six counted below.
  tool.plan(R"({"mode":"set_fail","exit":2,"stderr":"sheet is protected"})");
  EXPECT_EQ(call("update_data_table_header_footer",
                 R"({"params":{"resourceId":")" + table + R"(","footerLeft":"左"}})"),
            "error: Ploverkit 写入页眉失败(exit 2): sheet is protected");
  EXPECT_EQ(tool.calls().size(), 6u) << "the footer is not set and the workbook not closed again";
  const std::string second = call("get_data_table_header_footer", R"({"resourceId":")" + table + "\"}");
  EXPECT_THAT(second, HasSubstr(R"("footerLeft":"左")")) << "the row is stored first";
  // Both replies come from the same row: a later update keeps the creation time.
  EXPECT_EQ(text_of(second, "createdAt"), text_of(first, "createdAt"));
  // `text_of` also returns an empty string for a missing key, so this covers both presence and
  // content.
  EXPECT_FALSE(text_of(second, "updatedAt").empty());

  // Without meta the sheet is "数据"; without a workbook nothing runs.
  {
    // The inner block releases the connection before the next command runs.
    auto conn = db->lock();
    conn->execute("UPDATE file_recognition_results SET data_table_meta = NULL WHERE file_id = ?1",
                  table);
  }
  // Replaces the failing plan, which would otherwise still apply to the next call.
  tool.plan("{}");
  ASSERT_EQ(call("update_data_table_header_footer", R"({"params":{"resourceId":")" + table + "\"}}"),
            "null");
  EXPECT_THAT(tool.calls().back(), HasSubstr("close"));
  // Counted from the end, the order is close, footer, header, so the third from last is the header
  // call.
  EXPECT_THAT(tool.calls()[tool.calls().size() - 3], HasSubstr(R"("/数据", "--prop", "header=", )"));
  std::filesystem::remove(workbook(table));
  const std::size_t before = tool.calls().size();
  ASSERT_EQ(call("update_data_table_header_footer", R"({"params":{"resourceId":")" + table + "\"}}"),
            "null");
  // The update still succeeds without a workbook: it answers null and the tool is not started.
  EXPECT_EQ(tool.calls().size(), before);
  EXPECT_EQ(call("update_data_table_header_footer", R"({"params":{"resourceId":"nope"}})"),
            "error: 资源 nope 不存在");
}

// Runs the real tool and reads the saved workbook, where the test above checks just the arguments
// handed over.
TEST_F(MetaEditTest, HeaderAndFooterWrittenByOurOwnTool) {
  const std::string table = create();
  testing::FakeOfficeTool tool(testing::FakeOfficeTool::Presence::Real);
  ASSERT_EQ(call("update_data_table_header_footer",
                 R"({"params":{"resourceId":")" + table +
                     R"(","headerCenter":"<b>月报</b>","footerRight":"第 <page/> 页"}})"),
            "null");
  const zip::ZipArchive book = zip::ZipArchive::open(workbook(table));
  std::string sheets;
  // Joins the XML of the worksheets, so the check does not depend on which part holds the sheet.
  for (const zip::ZipEntry& e : book.entries())
    if (e.name.starts_with("xl/worksheets/")) sheets += book.read(e);
  // `&C` is centre, `&R` right and `&P` the page number. `&B` switches bold on and, given again,
  // off, which is why it appears on both sides of the text. In the XML each `&` is written as
  // `&amp;`.
  EXPECT_THAT(sheets, HasSubstr("<headerFooter><oddHeader>&amp;C&amp;B月报&amp;B</oddHeader>"
                               "<oddFooter>&amp;R第 &amp;P 页</oddFooter></headerFooter>"));
  // Clearing both removes the codes again.
  ASSERT_EQ(call("update_data_table_header_footer", R"({"params":{"resourceId":")" + table + "\"}}"),
            "null");
  const zip::ZipArchive cleared = zip::ZipArchive::open(workbook(table));
  for (const zip::ZipEntry& e : cleared.entries()) {
    if (e.name.starts_with("xl/worksheets/")) {
      EXPECT_THAT(cleared.read(e), ::testing::Not(HasSubstr("oddHeader")));
    }
  }
}

TEST_F(MetaEditTest, WithoutTheToolTheRowIsStoredAndTheCallFails) {
  const std::string table = create();
  // The fake stays in force for as long as this object lives, so it must be a named variable and
  // not a temporary.
  testing::FakeOfficeTool absent(testing::FakeOfficeTool::Presence::Absent);
  EXPECT_EQ(call("update_data_table_header_footer",
                 R"({"params":{"resourceId":")" + table + R"(","headerLeft":"甲"}})"),
            "error: 找不到 Ploverkit 可执行文件,无法写入页眉页脚");
  // The text survives the failed call because it is stored before the tool is looked for.
  EXPECT_THAT(call("get_data_table_header_footer", R"({"resourceId":")" + table + "\"}"),
              HasSubstr(R"("headerLeft":"甲")"));
}

TEST_F(MetaEditTest, NameAndDescription) {
  const std::string table = create();
  struct Case {
    const char* given;
    const char* stored;
  };
  // The suffix is added unless the name already ends in lowercase `.xlsx`. The comparison is
  // case-sensitive, so `报表.XLSX` gets a second one. The cases run on the same table, so the second
  // renames the file to the name it already has.
  const Case cases[] = {{"报表", "报表.xlsx"}, {"报表.xlsx", "报表.xlsx"}, {"报表.XLSX", "报表.XLSX.xlsx"}};
  for (const Case& c : cases) {
    ASSERT_EQ(call("update_data_table_name",
                   R"({"params":{"workspaceId":")" + workspace + R"(","resourceId":")" + table +
                       R"(","newName":)" + json_text(c.given) + "}}"),
              "null")
        << c.given;
    EXPECT_EQ(workbook(table).filename(), c.stored);
    EXPECT_TRUE(std::filesystem::exists(workbook(table)));
    // The file and the path in the meta have to move together; commands that look up the workbook
    // through the meta would otherwise miss it.
    EXPECT_EQ(meta_of(table).file_path, workbook(table).string());
  }
  // A slash would make the name a path, so it is refused.
  EXPECT_THAT(call("update_data_table_name",
                   R"({"params":{"workspaceId":")" + workspace + R"(","resourceId":")" + table +
                       R"(","newName":"a/b"}})"),
              StartsWith("error: validation"));
  EXPECT_EQ(call("update_data_table_name",
                 R"({"params":{"workspaceId":")" + workspace + R"(","resourceId":")" + file_a +
                     R"(","newName":"改名"}})"),
            "error: 数据表 " + file_a + " 无 sidecar JSON,可能不是数据表");

  // Ends right after the colon, so each call below adds its value and the closing braces. An empty
  // description is stored as empty text, while null removes it.
  const std::string set = R"({"params":{"resourceId":")" + table + R"(","description":)";
  ASSERT_EQ(call("update_data_table_description", set + R"("说明"}})"), "null");
  EXPECT_EQ(meta_of(table).description, "说明");
  ASSERT_EQ(call("update_data_table_description", set + R"(""}})"), "null");
  EXPECT_EQ(meta_of(table).description, "");
  ASSERT_EQ(call("update_data_table_description", set + "null}}"), "null");
  EXPECT_EQ(meta_of(table).description, std::nullopt);
}

TEST_F(MetaEditTest, RefreshFoldsTheWorkbookIntoTheStoredFields) {
  const std::string table = create();
  append(table, {{"苹果", "3", "山东"}});
  auto meta = meta_of(table);
  // From now on the stored name differs from the header in the workbook, which still says 名称. The
  // refresh has to match this field by something other than its name.
  meta.fields[0].name = "品名(改)";
  meta.fields[0].comment = "手写";
  meta.fields[2].visible = false;
  store(table, meta);
  // Copied before the refresh, since the meta is loaded afresh afterwards.
  const std::vector<std::string> field_ids = {*meta.fields[0].field_id, *meta.fields[1].field_id,
                                        *meta.fields[2].field_id};
  // The workbook edited elsewhere: a fourth column with a value.
  tallow::data_table::DataTableWorkbook book;
  book.headers = {"名称", "数量", "产地", "新列"};
  book.types = {"text", "number", "text", "text"};
  book.rows = {{"苹果", "3", "山东", "x"}, {"梨", "4", "河北", "y"}};
  // Writes the file without going through a command, so the stored meta knows nothing of the new
  // column or the second row.
  tallow::data_table::write_data_table_workbook(workbook(table), book);
  // The refresh has to work without the office tool.
  testing::FakeOfficeTool absent(testing::FakeOfficeTool::Presence::Absent);
  const std::string reply = call("refresh_data_table_meta", "{" + ids(table) + "}");
  EXPECT_THAT(reply, HasSubstr(R"("row_count":2,)"));
  EXPECT_THAT(reply, StartsWith(R"({"resource_id":")" + table + R"(","file_path":")"));
  const auto after = meta_of(table);
  ASSERT_EQ(after.fields.size(), 4u);
  // What the user set wins over the workbook: the name, the comment and the hidden state stay as
  // stored.
  EXPECT_EQ(after.fields[0].name, "品名(改)");
  EXPECT_EQ(after.fields[0].comment, "手写");
  EXPECT_FALSE(after.fields[2].visible);
  EXPECT_EQ(*after.fields[1].field_id, field_ids[1]);
  EXPECT_EQ(after.fields[3].name, "新列");
  // The fourth header falls in column D and gets a new id of its own.
  EXPECT_EQ(after.fields[3].column, "D");
  EXPECT_THAT(*after.fields[3].field_id, StartsWith("fld_"));
  EXPECT_THAT(after.data_columns, ElementsAre("A", "B", "C", "D"));
  // The header is sheet row 1, so two data rows end at row 3.
  EXPECT_EQ(after.data_end_row, 3u);

  struct Bad {
    const char* rel_path;
    const char* error;
  };
  // Neither path names a file: one is empty, and `a/..` leads back to where it started.
  const Bad bad[] = {{"", "error: 无效的 rel_path: "}, {"a/..", "error: 无效的 rel_path: a/.."}};
  for (const Bad& b : bad) {
    EXPECT_EQ(call("refresh_data_table_meta",
                   R"({"workspaceId":")" + workspace + R"(","resourceId":")" + table +
                       R"(","relPath":)" + json_text(b.rel_path) + "}"),
              b.error);
  }
  std::filesystem::remove(workbook(table));
  EXPECT_EQ(call("refresh_data_table_meta", "{" + ids(table) + "}"),
            "error: XLSX 文件不存在: " + workbook(table).string());
}

}  // namespace
}  // namespace tallow::commands::data_table
