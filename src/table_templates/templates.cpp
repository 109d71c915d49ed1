/*
 * Saves a data table's field list as a reusable template and builds new tables from it. Saving
 * serialises the source table's fields to JSON, upserts the template under its owner and, unless
 * the data is kept, empties the source copy before reading the stored record back. Instantiating
 * goes the other way: it loads the template by id, parses the JSON into columns, creates the table
 * and adds a chart page if the template has one. The database lock is taken in short blocks, so
 * that helpers which are handed `db` can take it themselves.
 */
#include "table_templates/templates.h"

#include <fmt/format.h>

#include "base/time.h"
#include "data_table/backup.h"
#include "data_table/extraction_commit.h"
#include "data_table/meta_storage.h"
#include "data_table/mirror_sync.h"
#include "data_table/row_writers.h"
#include "data_table/sql_error_prefix.h"
#include "data_table/workbook_record.h"
#include "data_table/workbook_writer.h"
#include "db/data_table_write_lock.h"
#include "json/codec.h"
#include "mutations/etl.h"
#include "queries/etl.h"
#include "table_templates/chart_pages.h"

namespace tallow::table_templates {

namespace fs = std::filesystem;
namespace dt = tallow::data_table;

// Parses what save_data_table_template wrote from dt::MetaField values, so these keys must stay in
// step with that type's JSON keys.
TALLOW_JSON_DEFINE_RECORD(DataTableTemplateSchema, "DataTableTemplateSchema",
                          field("name", &DataTableTemplateSchema::name),
                          field("column", &DataTableTemplateSchema::column),
                          field("type", &DataTableTemplateSchema::type),
                          defaulted("comment", &DataTableTemplateSchema::comment).skip_if_none())

TALLOW_JSON_DEFINE_RECORD(SaveDataTableTemplateParams, "SaveDataTableTemplateParams",
                          field("workspaceId", &SaveDataTableTemplateParams::workspace_id),
                          field("name", &SaveDataTableTemplateParams::name),
                          field("description", &SaveDataTableTemplateParams::description),
                          field("sourceResourceId",
                                &SaveDataTableTemplateParams::source_resource_id),
                          field("sourceFilePath", &SaveDataTableTemplateParams::source_file_path),
                          field("visualizationHtml",
                                &SaveDataTableTemplateParams::visualization_html),
                          field("folderBinding", &SaveDataTableTemplateParams::folder_binding),
                          defaulted("libraryId", &SaveDataTableTemplateParams::library_id),
                          defaulted("keepData", &SaveDataTableTemplateParams::keep_data))

TALLOW_JSON_DEFINE_RECORD(InstantiateDataTableTemplateParams, "InstantiateDataTableTemplateParams",
                          field("workspaceId", &InstantiateDataTableTemplateParams::workspace_id),
                          optional("parentId", &InstantiateDataTableTemplateParams::parent_id),
                          field("templateId", &InstantiateDataTableTemplateParams::template_id),
                          field("newName", &InstantiateDataTableTemplateParams::new_name))

TALLOW_JSON_DEFINE_RECORD(InstantiatedDataTable, "InstantiatedDataTable",
                          field("file_path", &InstantiatedDataTable::file_path),
                          field("resource_id", &InstantiatedDataTable::resource_id),
                          field("row_count", &InstantiatedDataTable::row_count),
                          field("table_name", &InstantiatedDataTable::table_name))
TALLOW_JSON_DEFINE_RECORD(InstantiatedChartPage, "InstantiatedChartPage",
                          field("file_path", &InstantiatedChartPage::file_path),
                          field("resource_id", &InstantiatedChartPage::resource_id),
                          field("size_bytes", &InstantiatedChartPage::size_bytes))
TALLOW_JSON_DEFINE_RECORD(InstantiatedTemplateRef, "InstantiatedTemplateRef",
                          field("id", &InstantiatedTemplateRef::id),
                          field("name", &InstantiatedTemplateRef::name))
TALLOW_JSON_DEFINE_RECORD(InstantiateDataTableTemplateResult,
                          "InstantiateDataTableTemplateResult",
                          field("data_table", &InstantiateDataTableTemplateResult::data_table),
                          field("html", &InstantiateDataTableTemplateResult::html),
                          field("template", &InstantiateDataTableTemplateResult::template_ref))

namespace {

// The table's owner (its resources row's workspace), or none when it has no row.
std::optional<std::string> table_owner(sqlite::Connection& conn, const std::string& resource_id) {
  // A failed lookup counts as no owner. The caller compares the result with the expected owner,
  // and an empty optional equals no string, so an error leads to refusal and not to emptied rows.
  try {
    return conn.query_optional(
        "SELECT workspace_id FROM resources WHERE id = ?1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, resource_id);
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::string source_file_name(const std::string& source_file_path) {
  try {
    return dt::rel_path_file_name(source_file_path);
  } catch (const Error&) {
    throw Error("无效的 source_file_path: " + source_file_path);
  }
}

// The template's own copy loses its rows: backed up first, rewritten without data rows, its data
// range emptied (with the source-row index) and its mirror rebuilt.
void empty_template_copy(const fs::path& dir, const db::DbState& db,
                         const SaveDataTableTemplateParams& p) {
  // Called only for its check: a malformed path throws here, before the workbook or its metadata
  // is touched.
  source_file_name(p.source_file_path);
  // Held until the function returns, so the backup, rewrite, metadata update and mirror rebuild
  // run as one unit towards other holders of this table's writer lock.
  db::DataTableWriterLock writer(p.source_resource_id);
  // Has to run before the workbook is located and the metadata loaded, so that both reflect the
  // state after recovery.
  dt::recover_unfinished_commits_of_table(dir, db, p.source_resource_id);
  fs::path workbook;
  dt::DataTableMeta meta;
  {
    auto conn = db::lock_db(db);
    workbook = dt::locate_data_table_workbook(*conn, dir, p.source_resource_id, "查询资源失败: ");
    std::optional<dt::DataTableMeta> stored = dt::load_data_table_meta(*conn, p.source_resource_id);
    if (!stored) throw Error(fmt::format("副本 {} 无 sidecar JSON", p.source_resource_id));
    meta = std::move(*stored);
  }
  // The backup must come before the rewrite, which replaces the only copy that still has the rows.
  dt::backup_data_table_file(workbook);
  // Declared before the later `conn`, so on exit the connection is released first, then this
  // destructor runs, and the writer lock goes last. It also runs when a step below throws.
  const dt::RecordWorkbookOnExit record(dir, db, p.source_resource_id);
  // The empty list stands for no data rows. The stored metadata is still unchanged here, so a
  // failed write leaves the old range in the database.
  dt::write_data_table_workbook(workbook, dt::workbook_for_rewrite(meta, std::nullopt, {}));
  // An empty range ends one before it starts: with data starting at row 2 the end becomes 1, and 1
  // - 2 + 1 gives 0 rows. A start of 0 keeps the end at 0 instead of going below it.
  meta.data_end_row = meta.data_start_row == 0 ? 0 : meta.data_start_row - 1;
  meta.updated_at = base::now_rfc3339_utc();
  auto conn = db::lock_db(db);
  {
    // The optional lets BEGIN run inside the prefixing lambda while the transaction outlives it.
    // If a step throws before the commit, its destructor rolls back the metadata and the row index
    // together, so they never disagree.
    std::optional<sqlite::Transaction> tx;
    dt::with_sql_error_prefix("开启事务失败: ",
                              [&] { tx.emplace(*conn, sqlite::Behavior::Immediate); });
    dt::save_data_table_meta(*conn, p.source_resource_id, meta);
    dt::with_sql_error_prefix("删除行来源记录失败: ", [&] {
      conn->execute("DELETE FROM data_table_file_rows WHERE data_table_resource_id = ?1",
                    p.source_resource_id);
    });
    dt::with_sql_error_prefix("提交事务失败: ", [&] { tx->commit(); });
  }
  // Runs after the commit, with this function's transaction closed but the connection still
  // locked. The mirror is rebuilt from the workbook that was just emptied.
  dt::sync_xlsx_to_sqlite(*conn, workbook, p.source_resource_id, dt::MirrorRebuild::Always,
                          dt::SidecarColumns::Keep);
}

}  // namespace

std::vector<DataTableTemplateSchema> parse_template_schema_json(std::string_view text) {
  try {
    return json::from_text<std::vector<DataTableTemplateSchema>>(text);
  } catch (const Error& e) {
    throw Error("解析 data_table schema_json 失败: " + e.text());
  }
}

data_table::JsonText save_data_table_template(const ProfileDir& profile_dir,
                                              const db::DbState& db,
                                              const SaveDataTableTemplateParams& p) {
  // A library takes precedence: with workspace "w1" and library "lib1" the template belongs to
  // "lib1", and the ownership check below compares with "lib1" too.
  const std::string owner = p.library_id.value_or(p.workspace_id);
  std::vector<dt::MetaField> fields;
  {
    auto conn = db::lock_db(db);
    std::optional<dt::DataTableMeta> meta = dt::load_data_table_meta(*conn, p.source_resource_id);
    if (!meta) {
      throw Error(
          fmt::format("源数据表 {} 无 sidecar JSON,可能不是数据表", p.source_resource_id));
    }
    // Emptying a table that lies outside the template's owner would destroy a live table's rows.
    if (!p.keep_data && table_owner(*conn, p.source_resource_id) != owner) {
      throw Error(fmt::format("源数据表 {} 不在模板的目标工作空间或模板库中，已拒绝清空其数据",
                              p.source_resource_id));
    }
    // Only the fields are needed later, so they are moved out and the lock is released before
    // serialising.
    fields = std::move(meta->fields);
  }
  std::string schema_json;
  try {
    schema_json = json::to_text(fields);
  } catch (const Error& e) {
    throw Error("序列化字段列表失败: " + e.text());
  }
  mutations::UpsertTemplateParams row;
  row.workspace_id = owner;
  row.name = p.name;
  row.schema_json = std::move(schema_json);
  row.description = p.description;
  row.template_type = "data_table";
  row.source_file_path = p.source_file_path;
  row.source_resource_id = p.source_resource_id;
  row.visualization_html = p.visualization_html;
  row.folder_binding = p.folder_binding;
  {
    // The block ends the lock before empty_template_copy, which locks the database itself; holding
    // it across that call could deadlock.
    auto conn = db::lock_db(db);
    mutations::upsert_extraction_template(*conn, row);
  }
  if (!p.keep_data) empty_template_copy(profile_dir(), db, p);
  auto conn = db::lock_db(db);
  // The parameters carry no template id, so the row is found again by owner and name, the same
  // pair the upsert was given. The returned JSON thus shows what was stored, not what was sent.
  const std::optional<queries::ExtractionTemplateRecord> stored =
      queries::get_extraction_template_by_name(*conn, owner, p.name);
  if (!stored) throw Error("模板存储后重新查询失败");
  return {mutations::serialize_extraction_template_record(*stored)};
}

InstantiateDataTableTemplateResult instantiate_data_table_template(
    const ProfileDir& profile_dir, const db::DbState& db,
    const InstantiateDataTableTemplateParams& p) {
  std::optional<queries::ExtractionTemplateRecord> found;
  {
    auto conn = db::lock_db(db);
    found = queries::get_extraction_template_by_id(*conn, p.template_id);
  }
  if (!found) throw Error("模板 " + p.template_id + " 不存在");
  const std::vector<DataTableTemplateSchema> schema =
      parse_template_schema_json(found->schema_json);
  // "[]" parses without error, so a template without columns needs its own check before a table is
  // created.
  if (schema.empty()) throw Error("模板 schema_json 无有效字段名");

  dt::CreateDataTableParams create;
  create.workspace_id = p.workspace_id;
  create.parent_id = p.parent_id;
  create.name = p.new_name;
  // Both lists are optional members and must exist before the loop appends through them.
  create.field_types.emplace();
  create.field_comments.emplace();
  for (const DataTableTemplateSchema& field : schema) {
    create.headers.push_back(field.name);
    create.field_types->push_back(field.type);
    // The three lists are parallel: entry i of each describes column i. A missing comment is
    // therefore added as "" and not skipped; comments {none, "unit"} become {"", "unit"},
    // otherwise "unit" would move to the first column.
    create.field_comments->push_back(field.comment.value_or(""));
  }
  create.description = found->description;
  // Asked for once, so the table and its page go to the same profile directory.
  const fs::path dir = profile_dir();
  const dt::DataTableSyncResult table =
      dt::create_table(dir, db, create, dt::PartialCreation::Remove);

  InstantiateDataTableTemplateResult result;
  result.data_table = {table.file_path, table.resource_id, table.row_count, table.table_name};
  result.template_ref = {found->id, found->name};
  // Tests whether a page was stored, not its length. Without one, `result.html` is left as it was
  // initialised.
  if (found->visualization_html) {
    try {
      // The braces fill the parameters by position, so their order must follow the struct. A table
      // named "Sales" gets the page "Sales_chart.html", whose ending chart_page_file_name leaves
      // alone.
      const VisualizationHtmlFile page = write_visualization_html_file(
          dir, db,
          {p.workspace_id, p.parent_id, p.new_name + "_chart.html", *found->visualization_html,
           table.resource_id},
          dt::PartialCreation::Remove);
      result.html = InstantiatedChartPage{page.file_path, page.resource_id, page.size_bytes};
    } catch (const Error&) {
      // Remove makes the page writer take back its own resource; the finished table has to be
      // removed here, so that a failed page doesn't leave a table the caller was never told about.
      dt::remove_created_resource(dir, db, p.workspace_id, table.resource_id);
      throw;
    }
  }
  return result;
}

InstantiateDataTableTemplateResult instantiate_data_table_template_in_folder(
    const ProfileDir& profile_dir, const db::DbState& db,
    const InstantiateDataTableTemplateParams& params) {
  // Behaves exactly like the plain call: the folder is simply `parent_id` in the parameters.
  return instantiate_data_table_template(profile_dir, db, params);
}

}  // namespace tallow::table_templates
