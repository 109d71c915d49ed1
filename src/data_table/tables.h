#pragma once
// Data tables as catalogue files: creation, the two queries, sync and re-recognition, metadata,
// views, resolution by name, the cell update, and the row writers as the commands run them (each
// under the table's writer lock). Every writer that replaces a workbook brings the catalogue's
// record of it (size, time, manifest) in line afterwards. Every function throws tallow::Error with
// the text the interface is shown, unless it says otherwise.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_table/file_row_deletion.h"
#include "data_table/guarded_query.h"
#include "data_table/meta.h"
#include "data_table/meta_rebuild.h"
#include "data_table/profile_dir_source.h"
#include "data_table/reconciliation.h"
#include "data_table/row_mutations.h"
#include "data_table/row_writers.h"
#include "db/state.h"
#include "json/codec.h"
#include "json/value.h"

namespace tallow::data_table {

TALLOW_JSON_DECLARE_RECORD(DataTableSyncResult);

// The media type of every workbook a creation registers.
inline constexpr std::string_view kDataTableMime =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// JSON text made elsewhere (query rows), answered as it is.
struct JsonText {
  std::string text;
};

// One group of a two-row header: a label above the headers it covers. The array form needs both
// elements (the label may be null).
struct HeaderLayoutGroup {
  std::optional<std::string> group;
  std::vector<std::string> fields;

  bool operator==(const HeaderLayoutGroup&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(HeaderLayoutGroup);

struct CreateDataTableParams {
  std::string workspace_id;
  std::optional<std::string> parent_id;
  std::string name;
  std::vector<std::string> headers;
  std::optional<std::vector<std::string>> field_types;
  std::optional<std::vector<std::string>> field_comments;
  std::optional<std::string> description;
  std::optional<std::vector<HeaderLayoutGroup>> header_layout;
};
TALLOW_JSON_DECLARE_RECORD(CreateDataTableParams);

struct MirrorColumnInfo {
  std::string field_name;
  std::optional<std::string> semantic_path;
  std::string sql_column_name;
  std::string sqlite_type;
};
TALLOW_JSON_DECLARE_RECORD(MirrorColumnInfo);

struct DataTableAiQueryResult {
  bool ok = false;
  std::string resource_id;
  std::optional<std::string> rel_path;
  std::vector<MirrorColumnInfo> schema;
  JsonText rows{"[]"};
  std::int64_t row_count = 0;
  std::optional<DataTableQueryError> error;
  // Set (and written) only when the workbook cannot be read and the rows come from the mirror.
  std::optional<std::string> warning;
};
TALLOW_JSON_DECLARE_RECORD(DataTableAiQueryResult);

struct ResolvedFileRef {
  std::string resource_id;
  std::string rel_path;
  std::string name;
};
TALLOW_JSON_DECLARE_RECORD(ResolvedFileRef);

struct UpdateCellParams {
  std::string data_table_resource_id;
  std::uint32_t row_number = 0;
  bool row_number_is_excel = false;
  std::string column_name;
  std::string value;
};
TALLOW_JSON_DECLARE_RECORD(UpdateCellParams);

// The layout meta of a new table with a two-row header, or none when the layout's field count
// differs from the types' or the comments' (or is 0).
std::optional<DataTableMeta> build_data_table_meta_for_new_table(
    std::string_view resource_id, std::string_view file_path,
    const std::vector<HeaderLayoutGroup>& groups, const std::vector<std::string>& types,
    const std::vector<std::string>& comments, const std::optional<std::string>& description);

// Writes a new workbook with the given headers, then registers it in the catalogue together with
// its meta, mirror and page header and footer in one transaction: a failure or a crash before
// that commit leaves no row, and the workbook's folder is removed (by the creation, or after a
// crash by the recovery pass). The manifests and the recorded size follow the commit. Throws the
// catalogue's CatalogError, "创建 blob 目录失败: …", the header layout's mismatch text, or the
// writer's, meta's or sync's error.
// What a creation leaves behind when a step after the commit fails.
enum class PartialCreation { Keep, Remove };
DataTableSyncResult create_table(const std::filesystem::path& profile_dir, const db::DbState& db,
                                 const CreateDataTableParams& params,
                                 PartialCreation partial = PartialCreation::Keep);

// Completes a data table whose row and workbook exist without a meta, as a creation killed
// half-way by an older version left it: from the workbook, the meta, the page header and footer
// (its title from the stored `name`) and the mirror, in one transaction, then the recorded size
// and the manifest. The caller holds the table's writer lock and DbState, with no transaction
// open. Throws the parser's, meta's or sync's error, "开启事务失败: …" or "提交事务失败: …";
// nothing is stored then.
void finish_half_made_table(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                            const std::string& resource_id,
                            const std::filesystem::path& workbook, const std::string& name);

// Removes, for good and through the one permanent deletion path (the write gate held
// exclusively), a resource that a creation made before a later step failed: its rows, meta,
// mirror, header and footer and stored files. A failure is written to the standard error stream;
// never throws.
void remove_created_resource(const std::filesystem::path& profile_dir, const db::DbState& db,
                             const std::string& workspace_id,
                             const std::string& resource_id) noexcept;

// The text a query answered from the mirror carries when the workbook cannot be read, followed by
// the parser's text.
inline constexpr std::string_view kUnreadableWorkbookNotice =
    "数据表文件无法读取，结果来自上次同步的镜像；请修复该文件或从备份恢复后再修改数据表: ";

// The three queries hold DbState while they find the table and bring its mirror up to date, then
// run the guarded statement without it, on a reader of their own (open_guarded_reader). They
// answer from the mirror when the workbook is there but cannot be read and a mirror was built
// before: the notice above goes to the standard error stream and, for the assistant's query, into
// `warning`.
//
// The assistant's query: every failure is answered inside the result, never thrown.
DataTableAiQueryResult query_table_for_ai(const std::filesystem::path& profile_dir,
                                          const db::DbState& db, const std::string& workspace_id,
                                          const std::string& resource_id, const std::string& sql);
// The interface's query, after the mirror is brought up to date.
JsonText query_table(const std::filesystem::path& profile_dir, const db::DbState& db,
                     const std::string& workspace_id, const std::string& resource_id,
                     const std::string& sql);
// Rebuilds the meta and mirror from the resource's own workbook.
DataTableSyncResult sync_table(const std::filesystem::path& profile_dir, const db::DbState& db,
                               const std::string& workspace_id, const std::string& resource_id,
                               const std::string& rel_path);
// The same under the table's writer lock, keeping the stored field comments and hidden fields.
DataTableSyncResult re_recognize_table(const std::filesystem::path& profile_dir,
                                       const db::DbState& db, const std::string& workspace_id,
                                       const std::string& resource_id, const std::string& rel_path);
// The meta as JSON with every object's keys in byte order, or null.
json::Value table_meta_json(const db::DbState& db, const std::string& resource_id);
json::Value list_table_views(const db::DbState& db, const std::string& workspace_id,
                             const std::string& resource_id);
// Creates or replaces a saved view of the table (after syncing its mirror when the workbook
// changed) and answers its physical name: a name this table already holds is kept, any other is
// given the table's prefix. Throws "RESOURCE_NOT_FOUND: …", the sync's error, "查询视图归属失败:
// …", validate_sql_identifier's, validate_data_table_view_sql's, check_view_sql_access's or
// save_data_table_view's texts.
std::string create_table_view(const std::filesystem::path& profile_dir, const db::DbState& db,
                              const std::string& workspace_id, const std::string& resource_id,
                              const std::string& view_name, const std::string& query_sql,
                              const std::optional<std::string>& description);
// Every row of a saved view of the table, BLOBs described. Throws "RESOURCE_NOT_FOUND: …", the
// sync's error, "无效的视图名 '{name}': {identifier error}", "VIEW_RESOURCE_MISMATCH: 视图 {name}
// 不属于当前数据表", "查询视图归属失败: …" or run_mirror_select_query's texts.
JsonText query_table_view(const std::filesystem::path& profile_dir, const db::DbState& db,
                          const std::string& workspace_id, const std::string& resource_id,
                          const std::string& view_name);
// Drops a saved view of the table. Throws "RESOURCE_NOT_FOUND: …" or delete_data_table_view's
// texts.
void drop_table_view(const db::DbState& db, const std::string& workspace_id,
                     const std::string& resource_id, const std::string& view_name);
// The first file of the workspace with the last component of `file_name` as its name.
ResolvedFileRef resolve_file_by_name(const db::DbState& db, const std::string& workspace_id,
                                     const std::string& file_name);

// The row writers, each under the table's writer lock (the gate shared, then the table's lock;
// the deletion of one file's rows from every table holds the gate exclusively), with the texts of
// their cores.
DataTableRowsWriteResult save_table_rows(const std::filesystem::path& profile_dir,
                                         const db::DbState& db,
                                         const SaveDataTableRowsParams& params);
DataTableRowsWriteResult append_table_rows(const std::filesystem::path& profile_dir,
                                           const db::DbState& db,
                                           const AppendDataTableRowsParams& params);
SaveRowsWithDeletionsResult save_table_rows_with_deletions(
    const std::filesystem::path& profile_dir, const db::DbState& db,
    const SaveRowsWithDeletionsParams& params);
DeleteFileRowsResult delete_file_rows(const std::filesystem::path& profile_dir,
                                      const db::DbState& db, const std::string& file_resource_id,
                                      const std::optional<std::string>& data_table_id);
// Unfinished commits of the table are put back first: throws "数据表有未恢复的提交，提交日志 {id}:
// {message}" for one that cannot be, then the reconciliation's texts.
ReconcileRecognitionResult reconcile_table_recognition(const ProfileDirSource& profile,
                                                       const db::DbState& db,
                                                       const ReconcileParams& params);
// Sets one cell through the office tool. Throws "数据表 {id} 无 meta", "字段 {name} 不存在", the
// row number's texts, "未找到 Ploverkit,无法更新单元格", the tool's "Ploverkit set 失败: …" or
// "同步 SQLite 镜像失败: …".
void update_table_cell(const std::filesystem::path& profile_dir, const db::DbState& db,
                       const UpdateCellParams& params);

}  // namespace tallow::data_table

namespace tallow::json {
template <>
struct Codec<data_table::JsonText> {
  using type = data_table::JsonText;
  static void decode(const Value& v, type& out);
  static void decode(TextDecoder& in, type& out) { decode(in.read_value(), out); }
  static void encode(const type& v, std::string& out) { out += v.text; }
};
}  // namespace tallow::json
