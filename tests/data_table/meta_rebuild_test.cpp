// Rebuilding a meta from its workbook, and merging an edited field list.
#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "data_table/field_identity.h"
#include "data_table/meta_rebuild.h"
#include "data_table/meta_storage.h"
#include "data_table/mirror_sync.h"
#include "data_table/workbook_writer.h"
#include "db/connection.h"
#include "error_text.h"
#include "support/storage_testing.h"

namespace tallow::data_table {
namespace {

using testing::error_of;

// Tests two operations on a table's meta: rebuilding it from a workbook, and merging an edited
// list of field definitions into the stored fields. The rebuild test writes a real workbook, saves
// an old meta, runs the rebuild and then reads the new meta and the mirror table from the same
// in-memory database. The merge test needs no storage: stored_field and def build the two sides,
// which are paired by field id while columns follow the new positions. Refusals are compared by
// their error text.
MetaField stored_field(const std::string& id, const std::string& column,
                       std::optional<std::string> group = {}) {
  MetaField f;
  f.field_id = id;
  f.name = "n" + id;
  f.column = column;
  f.type = "text";
  if (group) {
    f.group_id = group;
    f.group_label = "组";
    f.semantic_path = "组/n" + id;
    f.header_rowspan = 1;
  } else {
    f.header_rowspan = 2;
  }
  f.header_colspan = 1;
  return f;
}

// Type, comment and visibility differ from what stored_field gives, so the merge checks can tell
// which side a value came from. Without an id the definition stands for a new field.
FieldDef def(const std::string& name, std::optional<std::string> id = {}) {
  FieldDef d;
  d.name = name;
  d.type = "number";
  d.field_id = std::move(id);
  d.comment = "c";
  d.visible = false;
  return d;
}

TEST(RebuildDataTableMeta, StoresAFreshMetaAndMirrorsTheWorkbook) {
  const base::TempDir tmp = base::TempDir::create("rebuild-test-");
  const auto path = tmp.path() / "表.xlsx";
  sqlite::Connection conn = db::open_in_memory_database();
  conn.execute_batch(
      "INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at,"
      " updated_at, manifest_path) VALUES ('tbl', 'ws', 'file', 'spreadsheet', 't.xlsx',"
      " 't.xlsx', 't', 't', 'm')");
  DataTableWorkbook book;
  book.headers = {"名称", "数量"};
  book.types = {"text", "integer"};
  // One column without a comment and one with, to show both outcomes of the fallback to the
  // comments passed in below.
  book.comments = {"", "件数"};
  book.rows = {{"a", "1"}, {"b", "2"}};
  write_data_table_workbook(path, book);

  // The old meta carries a title and an extraction profile, so finding neither afterwards proves
  // that the rebuild replaces the record instead of merging into it.
  DataTableMeta old;
  old.version = "1.0";
  old.file_id = "tbl";
  old.title_html = "<b>t</b>";
  old.extraction_profile = ExtractionProfile{"auto", "rules_only", false, "p", "v", {}};
  save_data_table_meta(conn, "tbl", old);

  // The passed comments go to columns by position and are trimmed.
  const DataTableSyncResult result =
      rebuild_data_table_meta_from_xlsx(conn, path, "tbl", {" 名字 ", "ignored"}, "说明", {});
  EXPECT_EQ(result.resource_id, "tbl");
  EXPECT_EQ(result.file_path, path.string());
  EXPECT_EQ(result.table_name, "data_tbl");
  EXPECT_EQ(result.row_count, 2);

  const auto meta = load_data_table_meta(conn, "tbl");
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->title_html, "");
  EXPECT_FALSE(meta->extraction_profile.has_value());
  EXPECT_EQ(meta->description, "说明");
  EXPECT_EQ(meta->data_columns, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(meta->fields[0].comment, "名字");  // the workbook had none
  EXPECT_EQ(meta->fields[1].comment, "件数");  // the workbook's own comment stays
  // The id depends on the file id and the column letter alone, so another rebuild gives a column
  // in the same place the same id.
  EXPECT_EQ(meta->fields[1].field_id, derive_stable_field_id("tbl", "B"));
  EXPECT_EQ(meta->non_data_markers.size(), 11u);
  EXPECT_EQ(meta->created_at, meta->updated_at);
  // The same call also filled the mirror table, without a separate sync.
  EXPECT_EQ(testing::query_text(conn, "SELECT group_concat(名称) FROM data_tbl"), "a,b");

  std::filesystem::remove(path);
  EXPECT_TRUE(error_of([&] {
                rebuild_data_table_meta_from_xlsx(conn, path, "tbl", {}, {}, {});
              }).starts_with("打开 XLSX 失败: "));
}

TEST(RequireFieldIdsPresent, MergesAnEditedListWithTheStoredFields) {
  DataTableMeta stored;
  stored.header_rows = 2;
  stored.fields = {stored_field("1", "A"), stored_field("2", "B", "g"),
                   stored_field("3", "C", "g")};
  // The edited list sets the new order: id 3 moves to the front, a new field comes second, id 1
  // goes last, and stored field 2 is dropped because no definition names it.
  const std::vector<MetaField> merged =
      require_field_ids_present(stored, {def("x", "3"), def("new"), def("y", "1")});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].field_id, "3");
  EXPECT_EQ(merged[0].column, "A");  // the column of its new position
  EXPECT_EQ(merged[0].name, "x");
  EXPECT_EQ(merged[0].type, "number");
  EXPECT_EQ(merged[0].comment, "c");
  EXPECT_FALSE(merged[0].visible);
  // The group data comes from the stored field and is not rebuilt from the new name x.
  EXPECT_EQ(merged[0].semantic_path, "组/n3");
  // A new field leaves the merge without an id; saving the meta derives one.
  EXPECT_FALSE(merged[1].field_id.has_value());
  EXPECT_EQ(merged[1].column, "B");
  // The new field takes the full height of the two-row header and joins no group.
  EXPECT_EQ(merged[1].header_rowspan, 2u);
  EXPECT_EQ(merged[1].header_colspan, 1u);
  EXPECT_FALSE(merged[1].group_id.has_value());
  EXPECT_EQ(merged[2].column, "C");

  // When stored fields exist, a list in which no definition has an id is refused, and an empty
  // list counts as such.
  EXPECT_EQ(error_of([&] {
              require_field_ids_present(stored, {def("x"), def("y")});
            }),
            "字段保存缺少 fieldId，请刷新数据表后重试");
  EXPECT_EQ(error_of([&] { require_field_ids_present(stored, {}); }),
            "字段保存缺少 fieldId，请刷新数据表后重试");
  EXPECT_EQ(error_of([&] {
              require_field_ids_present(stored, {def("x", "1"), def("y", "1")});
            }),
            "字段 fieldId 重复: 1");
  EXPECT_EQ(error_of([&] { require_field_ids_present(stored, {def("x", "9")}); }),
            "字段 fieldId 不存在或已过期: 9，请刷新后重试");

  DataTableMeta empty;
  // With no stored fields there is nothing to match, so a definition without an id is accepted,
  // and its row span stays unset.
  EXPECT_EQ(require_field_ids_present(empty, {def("a")}).at(0).header_rowspan, std::nullopt);
  DataTableMeta three;
  three.header_rows = 3;
  // The header layout is refused even though there is no field on either side.
  EXPECT_EQ(error_of([&] { require_field_ids_present(three, {}); }),
            "当前表头为 3 行或布局不规则，字段面板仅支持单行及标准两行分组表头；请在 Excel "
            "中编辑后重新识别");
}

}  // namespace
}  // namespace tallow::data_table
