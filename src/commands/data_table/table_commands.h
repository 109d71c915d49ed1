#pragma once
// The data table commands: creation, the two queries, sync and re-recognition, metadata, views,
// resolution by name, and the row writers (saves, appends, cell updates, file-row deletion).
// Every body throws tallow::Error with the text the interface is shown.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commands/data_table/field_records.h"
#include "data_table/file_row_deletion.h"
#include "data_table/guarded_query.h"
#include "data_table/meta.h"
#include "data_table/meta_rebuild.h"
#include "data_table/reconciliation.h"
#include "data_table/row_mutations.h"
#include "data_table/row_writers.h"
#include "db/state.h"
#include "json/codec.h"
#include "json/value.h"

namespace tallow::app {
class App;
}

namespace tallow::data_table {
TALLOW_JSON_DECLARE_RECORD(DataTableSyncResult);
}  // namespace tallow::data_table

namespace tallow::commands::data_table {

using tallow::data_table::DataTableMeta;
using tallow::data_table::DataTableSyncResult;

// JSON text made elsewhere (query rows), answered as it is.
struct JsonText {
  std::string text;
};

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
  std::optional<tallow::data_table::DataTableQueryError> error;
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

DataTableSyncResult create_data_table(app::App& app, db::DbState& db,
                                      const CreateDataTableParams& params);
DataTableAiQueryResult query_data_table_for_ai(app::App& app, db::DbState& db,
                                               const std::string& workspace_id,
                                               const std::string& resource_id,
                                               const std::string& sql);
JsonText query_data_table(app::App& app, db::DbState& db, const std::string& workspace_id,
                          const std::string& resource_id, const std::string& rel_path,
                          const std::string& sql);
DataTableSyncResult sync_data_table(app::App& app, db::DbState& db, const std::string& workspace_id,
                                    const std::string& resource_id, const std::string& rel_path);
DataTableSyncResult re_recognize_data_table(app::App& app, db::DbState& db,
                                            const std::string& workspace_id,
                                            const std::string& resource_id,
                                            const std::string& rel_path);
// The meta as JSON with every object's keys in byte order, or null.
json::Value get_data_table_meta(db::DbState& db, const std::string& resource_id);
json::Value list_data_table_views(db::DbState& db, const std::string& workspace_id,
                                  const std::string& resource_id);
ResolvedFileRef resolve_resource_id(db::DbState& db, const std::string& workspace_id,
                                    const std::string& file_name);

tallow::data_table::DataTableRowsWriteResult save_data_table_rows(
    app::App& app, db::DbState& db, const tallow::data_table::SaveDataTableRowsParams& params);
tallow::data_table::DataTableRowsWriteResult append_data_table_rows(
    app::App& app, db::DbState& db, const tallow::data_table::AppendDataTableRowsParams& params);
void update_data_table_cell(app::App& app, db::DbState& db, const UpdateCellParams& params);
tallow::data_table::DeleteFileRowsResult delete_file_data_rows(
    app::App& app, db::DbState& db, const std::string& file_resource_id,
    const std::optional<std::string>& data_table_resource_id);
tallow::data_table::ReconcileRecognitionResult reconcile_data_table_recognition(
    db::DbState& db, const tallow::data_table::ReconcileParams& params);
tallow::data_table::SaveRowsWithDeletionsResult save_data_table_rows_with_deletions(
    app::App& app, db::DbState& db, const tallow::data_table::SaveRowsWithDeletionsParams& params);

}  // namespace tallow::commands::data_table

namespace tallow::json {
template <>
struct Codec<commands::data_table::JsonText> {
  using type = commands::data_table::JsonText;
  static void decode(const Value& v, type& out);
  static void decode(TextDecoder& in, type& out) { decode(in.read_value(), out); }
  static void encode(const type& v, std::string& out) { out += v.text; }
};
}  // namespace tallow::json
