// Creation, metadata, views and resolution by name: what the interface and the assistant read of
// a data table without touching its rows; and what the catalogue records of a workbook after each
// writer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "base/time.h"
#include "commands_data_table/data_table_fixture.h"
#include "data_table/header_footer.h"
#include "data_table/saved_views.h"
#include "db/data_table_names.h"
#include "mutations/resource_manifest.h"
#include "support/fake_office_tool.h"

namespace tallow::commands::data_table {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs data table commands against a fixture database and workbooks on disk, and compares the JSON
// or error text they answer, often to the letter. Commands go through call, create, append and
// save. Direct database access sits in short scopes holding db->lock(), so the connection is given
// back before the next command. Within a test, later steps build on the table the earlier ones
// left, and expect_consistent compares that table with an ExpectedTable updated by hand alongside.
TEST_F(DataTableFixture, CreationNamesTheFileAndWritesHeaderFooterAndAnEmptyMirror) {
  struct Case {
    std::string name;
    std::string file;
    std::string title;
  };
  // Only a lower-case .xlsx counts as the extension: 月报.xlsx keeps its file name and loses the
  // suffix in the title, while 年报.XLSX gains a second suffix and keeps the first in its title. In
  // a/b<c> each of the characters /, < and > becomes an underscore in the file name. The title
  // keeps the slash and escapes the angle brackets, since it stands inside header markup.
  const Case cases[] = {
      {"报表", "报表.xlsx", "报表"},
      {"月报.xlsx", "月报.xlsx", "月报"},
      {"年报.XLSX", "年报.XLSX.xlsx", "年报.XLSX"},
      {"a/b<c>", "a_b_c_.xlsx", "a/b&lt;c&gt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = create(c.name);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(rel_path(id), c.file);
    EXPECT_TRUE(std::filesystem::exists(workbook(id)));
    // The guard lasts until the end of this pass, so the next create finds the connection free.
    auto conn = db->lock();
    const auto hf = tallow::data_table::load_data_table_header_footer(*conn, id);
    ASSERT_TRUE(hf.has_value());
    EXPECT_EQ(hf->header_center, "<span style=\"font-size:14pt\">" + c.title + "</span>");
    EXPECT_EQ(hf->footer_center, "第 <page/> 页 / 共 <pages/> 页");
  }
  const std::string id = create("空表");
  expect_consistent(id, {});

  // Left open after the workspace id; the calls that use it add their own members and the closing
  // braces.
  const std::string ws = R"({"params":{"workspaceId":")" + workspace + "\"";
  // The layout names three fields against four headers, and the error quotes both counts.
  EXPECT_EQ(
      call("create_data_table", ws + R"(,"name":"x","headers":["a","b","c","d"],)"
                                     R"("headerLayout":[{"group":"g","fields":["a","b","c"]}]}})"),
      "error: header_layout 字段总数(3)与 headers 长度(4)不匹配 — header_layout 中所有 fields "
      "的元素总数必须等于 headers 长度");
  EXPECT_EQ(
      call("create_data_table", R"({"params":{"workspaceId":"nope","name":"x","headers":["a"]}})"),
      "error: workspace not found: nope");
  // A grouped header: two header rows, fields found by their semantic paths.
  const std::string grouped =
      call("create_data_table",
           ws + R"(,"name":"分组","headers":["省","市","人口"],)"
                R"("headerLayout":[{"group":"地区","fields":["省","市"]},{"fields":["人口"]}]}})");
  // The second header row is not taken for data, so the count stays 0.
  EXPECT_THAT(grouped, HasSubstr(R"("row_count":0)"));
}

// Every writer that replaces a table's workbook leaves the catalogue with the file's real size and
// time, in the row and in the manifest on disk.
TEST_F(DataTableFixture, EveryWriterRecordsTheWorkbooksSizeInTheRowAndTheManifest) {
  testing::FakeOfficeTool tool;
  // Filled by the create step. The lambdas capture it by reference, so they read the id when they
  // run and not when the array is built, while it is still empty.
  std::string table;
  const auto params = [&](const std::string& body) {
    return "{\"params\":{" + ids(table) + "," + body + "}}";
  };
  // The order matters: the save, the cell update and both deletions name rows that the two appends
  // put there.
  const struct {
    const char* step;
    std::function<std::string()> run;
  } steps[] = {
      {"create", [&] { return table = create("尺寸"); }},
      {"append to an empty table",
       [&] {
         return append(table, {{"苹果", "3", "山东"}, {"梨", "5", "河北"}}, file_a);
       }},
      {"append through the tool",
       [&] {
         return append(table, {{"杏", "4", "甘肃"}}, file_b);
       }},
      {"save through the tool",
       [&] {
         return save(table, {{"苹果", "30", "山东"}, {"梨", "5", "河北"}, {"杏", "4", "甘肃"}});
       }},
      {"cell update",
       [&] {
         // rowNumber counts data rows from 1, without the header, so this changes the 苹果 row.
         return call("update_data_table_cell",
                     R"({"params":{"dataTableResourceId":")" + table +
                         R"(","rowNumber":1,"columnName":"产地","value":"山东烟台"}})");
       }},
      {"save with deletions",
       [&] {
         // The rows are those that remain, while deletedExcelRows counts sheet rows: with the
         // header in row 1, the dropped 苹果 row is row 2.
         return call(
             "save_data_table_rows_with_deletions",
             params(R"("rows":[["梨","5","河北"],["杏","4","甘肃"]],"deletedExcelRows":[2])"));
       }},
      {"file rows deleted",
       [&] { return call("delete_file_data_rows", R"({"fileResourceId":")" + file_b + R"("})"); }}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    // A refused command would leave the file and the catalogue agreeing as before, and the
    // comparisons below would pass though nothing was written.
    EXPECT_THAT(s.run(), Not(StartsWith("error")));
    struct stat st {};
    ASSERT_EQ(::stat(workbook(table).c_str(), &st), 0);
    auto conn = db->lock();
    EXPECT_EQ(
        testing::query_count(*conn, "SELECT size_bytes FROM resources WHERE id = '" + table + "'"),
        st.st_size);
    // Seconds and nanoseconds both go into the expected text, so the row must hold the file's time
    // at full precision.
    EXPECT_EQ(
        testing::query_text(*conn, "SELECT updated_at FROM resources WHERE id = '" + table + "'"),
        base::format_rfc3339_utc(
            {st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)}));
    const mutations::StoredManifest stored = mutations::read_resource_manifest(*conn, table);
    EXPECT_EQ(stored.manifest.size, st.st_size);
    // The file on disk must equal, byte for byte, the text built again from the stored manifest;
    // its path is relative to the workspace directory.
    EXPECT_EQ(testing::read_file(data_root::build_workspace_dir(profile_dir, workspace) /
                                 stored.manifest_path),
              mutations::resource_manifest_text(stored.manifest));
  }
  EXPECT_FALSE(tool.calls().empty()) << "the tool's path was not taken";
}

TEST_F(DataTableFixture, MetaViewsAndNamesReadAsTheInterfaceExpects) {
  testing::FakeOfficeTool absent(testing::FakeOfficeTool::Presence::Absent);
  const std::string table = create();
  const std::string meta = call("get_data_table_meta", R"({"resourceId":")" + table + R"("})");
  EXPECT_THAT(meta, StartsWith(R"({"created_at":")"));
  EXPECT_THAT(meta, HasSubstr(R"("fields":[{"column":"A","field_id":"fld_)"));
  // A table with a single header row leaves this key out of the reply.
  EXPECT_THAT(meta, Not(HasSubstr("header_rows")));
  // An unknown id is answered with null here, not with an error as in the view listing below.
  EXPECT_EQ(call("get_data_table_meta", R"({"resourceId":"nothing"})"), "null");

  const std::string ids2 =
      R"({"workspaceId":")" + workspace + R"(","resourceId":")" + table + "\"}";
  EXPECT_EQ(call("list_data_table_views", ids2), "[]");
  {
    auto conn = db->lock();
    // Stored directly, without a description, which must come back as null and not as an empty
    // string.
    tallow::data_table::save_data_table_view(
        *conn, table, "top", "SELECT * FROM " + tallow::db::mirror_table_name(table),
        std::nullopt);
  }
  EXPECT_THAT(call("list_data_table_views", ids2), StartsWith(R"([{"created_at":")"));
  EXPECT_THAT(call("list_data_table_views", ids2),
              HasSubstr(R"(","description":null,"query_sql":")"));
  EXPECT_EQ(call("list_data_table_views",
                 R"({"workspaceId":")" + workspace + R"(","resourceId":")" + file_a + "x\"}"),
            "error: RESOURCE_NOT_FOUND: 数据表资源 " + file_a + "x 不属于当前工作空间或不是文件");

  const std::string find = R"({"workspaceId":")" + workspace + R"(","fileName":)";
  // Only the last path component is matched: the table lies at the root, yet a name with a folder
  // in front finds it.
  EXPECT_EQ(call("resolve_resource_id", find + R"("子目录/库存.xlsx"})"),
            R"({"resource_id":")" + table + R"(","rel_path":"库存.xlsx","name":"库存.xlsx"})");
  // The doubled backslashes are JSON escapes, so the command sees a Windows path with single ones
  // and cuts it at the last.
  EXPECT_EQ(call("resolve_resource_id", find + R"("C:\\data\\库存.xlsx"})"),
            R"({"resource_id":")" + table + R"(","rel_path":"库存.xlsx","name":"库存.xlsx"})");
  // The match is case-sensitive, so the upper-case extension finds nothing.
  EXPECT_EQ(call("resolve_resource_id", find + R"("库存.XLSX"})"),
            "error: 未找到文件「库存.XLSX」(workspace=" + workspace +
                ")。请确认文件名是否正确,或使用 fs_list 查看当前空间文件列表。");
}

TEST_F(DataTableFixture, ReRecognitionKeepsCommentsHiddenFieldsAndDescriptionWhereSyncDropsThem) {
  testing::FakeOfficeTool absent(testing::FakeOfficeTool::Presence::Absent);
  const std::string table = create();
  {
    auto conn = db->lock();
    auto meta = tallow::data_table::load_data_table_meta(*conn, table);
    meta->description = "库存说明";
    meta->fields[1].comment = "件数";
    meta->fields[2].visible = false;
    tallow::data_table::save_data_table_meta(*conn, table, *meta);
  }
  // Folds the three annotations into one string, with a dash for a missing text, so that one
  // comparison covers them all.
  const auto annotations = [&] {
    auto conn = db->lock();
    const auto meta = tallow::data_table::load_data_table_meta(*conn, table);
    return meta->description.value_or("-") + "|" + meta->fields[1].comment.value_or("-") + "|" +
           (meta->fields[2].visible ? "shown" : "hidden");
  };
  // Re-recognition has to come first, because the sync after it wipes the annotations it is meant
  // to keep.
  EXPECT_THAT(call("re_recognize_data_table", "{" + ids(table) + "}"),
              HasSubstr("\"row_count\":0"));
  EXPECT_EQ(annotations(), "库存说明|件数|hidden");
  EXPECT_THAT(call("sync_data_table", "{" + ids(table) + "}"), HasSubstr("\"row_count\":0"));
  EXPECT_EQ(annotations(), "-|-|shown");
  EXPECT_EQ(call("sync_data_table", R"({"workspaceId":")" + workspace + R"(","resourceId":")" +
                                        table + R"(","relPath":""})"),
            "error: 无效的 rel_path: ");
}

TEST_F(DataTableFixture, ReconciliationClearsOnlySourcesWhoseRowsAreGone) {
  testing::FakeOfficeTool absent(testing::FakeOfficeTool::Presence::Absent);
  const std::string table = create();
  append(table, {{"苹果", "3", "山东"}}, file_a);
  append(table, {{"梨", "5", "河北"}}, file_b);
  // One recognised row: the shared row_index 0 ties the three fields together. The quantity is
  // left empty although the sheet holds 3 or 5, and an empty value does not prevent a match.
  const auto document = [&](const std::string& name, const std::string& origin) {
    return R"({"type":"data_table_extraction","data_table_resource_id":")" + table +
           R"(","extracted_fields":[{"field_name":"名称","value":")" + name +
           R"(","row_index":0},{"field_name":"产地","value":")" + origin +
           R"(","row_index":0},{"field_name":"数量","value":"","row_index":0}]})";
  };
  {
    auto conn = db->lock();
    // The document for file_a agrees with its row. The one for file_b says 天津 where the sheet says
    // 河北, so its row counts as gone.
    for (const auto& [file, doc] :
         {std::pair{file_a, document("苹果", "山东")}, std::pair{file_b, document("梨", "天津")}}) {
      conn->execute(
          "INSERT INTO file_recognition_results (file_id, structured_data, created_at, updated_at) "
          "VALUES (?1, ?2, 't', 't')",
          file, doc);
    }
  }
  // Both files are examined, hence 2, but only file_b loses its record.
  EXPECT_EQ(call("reconcile_data_table_recognition",
                 R"({"params":{"dataTableResourceId":")" + table + R"("}})"),
            R"({"reconciledFiles":2,"clearedFiles":1,"clearedFileIds":[")" + file_b + R"("]})");
  ExpectedTable expected;
  expected.add(file_a, {{"苹果", "3", "山东"}});
  expected.add("", {{"梨", "5", "河北"}});  // the rows stay; only the bookkeeping is cleared
  expect_consistent(table, expected);

  // A file without ranges but with a recognition result loses its matching rows by content.
  EXPECT_EQ(call("delete_file_data_rows", R"({"fileResourceId":")" + file_b + R"("})"),
            R"({"affected_tables":0,"deleted_rows":0})");
  {
    // With 河北 the document now matches the sheet row, so the same deletion that found nothing
    // above removes one row.
    auto conn = db->lock();
    conn->execute("UPDATE file_recognition_results SET structured_data = ?1 WHERE file_id = ?2",
                  document("梨", "河北"), file_b);
  }
  EXPECT_EQ(call("delete_file_data_rows", R"({"fileResourceId":")" + file_b + R"("})"),
            R"({"affected_tables":1,"deleted_rows":1})");
  // The row was moved to the empty source by the reconciliation, so it is removed from the model
  // under that key.
  expected.remove_source("");
  expect_consistent(table, expected);
}

}  // namespace
}  // namespace tallow::commands::data_table
