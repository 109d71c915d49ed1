/*
 * Declares free functions that work on one DbState, passed in by reference, so this layer holds no
 * state of its own. The functions that also take an App can find the active profile through it,
 * while the metadata, view list and name lookups get the DbState alone. A request arrives either
 * as plain ids or as one params struct, and answers use the types of data_table/tables.h or a JSON
 * value, so no result type is defined here.
 */
#pragma once
// The data table commands: creation, the two queries, sync and re-recognition, metadata, views,
// resolution by name, and the row writers (saves, appends, cell updates, file-row deletion). Each
// finds the active profile and calls its data_table function (data_table/tables.h), whose error
// texts it answers unchanged.
#include <optional>
#include <string>

#include "data_table/tables.h"
#include "db/state.h"
#include "json/value.h"

namespace tallow::app {
// A forward declaration is enough because App is only passed by reference here; a source file that
// uses its members must include app/app.h itself.
class App;
}

namespace tallow::commands::data_table {

namespace dt = tallow::data_table;

// Answers with the same result type as sync_data_table and re_recognize_data_table, so a caller
// can handle all three outcomes alike.
dt::DataTableSyncResult create_data_table(app::App& app, db::DbState& db,
                                          const dt::CreateDataTableParams& params);
// Unlike query_data_table it takes no rel_path and answers with a typed result instead of JSON
// text, so the two are not interchangeable for a caller.
dt::DataTableAiQueryResult query_data_table_for_ai(app::App& app, db::DbState& db,
                                                   const std::string& workspace_id,
                                                   const std::string& resource_id,
                                                   const std::string& sql);
dt::JsonText query_data_table(app::App& app, db::DbState& db, const std::string& workspace_id,
                              const std::string& resource_id, const std::string& rel_path,
                              const std::string& sql);
dt::DataTableSyncResult sync_data_table(app::App& app, db::DbState& db,
                                        const std::string& workspace_id,
                                        const std::string& resource_id,
                                        const std::string& rel_path);
dt::DataTableSyncResult re_recognize_data_table(app::App& app, db::DbState& db,
                                                const std::string& workspace_id,
                                                const std::string& resource_id,
                                                const std::string& rel_path);
json::Value get_data_table_meta(db::DbState& db, const std::string& resource_id);
json::Value list_data_table_views(db::DbState& db, const std::string& workspace_id,
                                  const std::string& resource_id);
dt::ResolvedFileRef resolve_resource_id(db::DbState& db, const std::string& workspace_id,
                                        const std::string& file_name);

dt::DataTableRowsWriteResult save_data_table_rows(app::App& app, db::DbState& db,
                                                  const dt::SaveDataTableRowsParams& params);
dt::DataTableRowsWriteResult append_data_table_rows(app::App& app, db::DbState& db,
                                                    const dt::AppendDataTableRowsParams& params);
// There is no result to inspect: a failure can reach the caller only as an exception.
void update_data_table_cell(app::App& app, db::DbState& db, const dt::UpdateCellParams& params);
// The second id may be absent; nullopt is a different request from an empty string, so keep the
// two apart when passing it on.
dt::DeleteFileRowsResult delete_file_data_rows(
    app::App& app, db::DbState& db, const std::string& file_resource_id,
    const std::optional<std::string>& data_table_resource_id);
dt::ReconcileRecognitionResult reconcile_data_table_recognition(app::App& app, db::DbState& db,
                                                                const dt::ReconcileParams& params);
dt::SaveRowsWithDeletionsResult save_data_table_rows_with_deletions(
    app::App& app, db::DbState& db, const dt::SaveRowsWithDeletionsParams& params);

}  // namespace tallow::commands::data_table
