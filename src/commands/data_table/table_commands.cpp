/*
 * Runs the commands that read, write and synchronise data tables, as thin steps between the
 * command registry and the data_table functions. Most handlers get the active profile's directory
 * from the app and pass it on with the database state; three lookups need the database state
 * alone. Results are returned as received and no exception is caught, so the data_table functions
 * shape both the answers and their errors.
 */
#include "commands/data_table/table_commands.h"

#include "app/app.h"
#include "db/profile_state.h"

namespace tallow::commands::data_table {

dt::DataTableSyncResult create_data_table(app::App& app, db::DbState& db,
                                          const dt::CreateDataTableParams& params) {
  // The directory is looked up while the arguments are built, so if that throws, create_table is
  // never entered. The same order holds for the other handlers that call
  // require_active_profile_dir.
  return dt::create_table(db::require_active_profile_dir(app), db, params);
}

dt::DataTableAiQueryResult query_data_table_for_ai(app::App& app, db::DbState& db,
                                                   const std::string& workspace_id,
                                                   const std::string& resource_id,
                                                   const std::string& sql) {
  return dt::query_table_for_ai(db::require_active_profile_dir(app), db, workspace_id, resource_id,
                                sql);
}

// The path has no parameter name because it plays no part: the table is given by workspace and
// resource id. The parameter itself has to stay as long as the registration binds relPath to it.
dt::JsonText query_data_table(app::App& app, db::DbState& db, const std::string& workspace_id,
                              const std::string& resource_id, const std::string& /*rel_path*/,
                              const std::string& sql) {
  return dt::query_table(db::require_active_profile_dir(app), db, workspace_id, resource_id, sql);
}

dt::DataTableSyncResult sync_data_table(app::App& app, db::DbState& db,
                                        const std::string& workspace_id,
                                        const std::string& resource_id,
                                        const std::string& rel_path) {
  // Unlike the query, the sync does pass the path on.
  return dt::sync_table(db::require_active_profile_dir(app), db, workspace_id, resource_id,
                        rel_path);
}

dt::DataTableSyncResult re_recognize_data_table(app::App& app, db::DbState& db,
                                                const std::string& workspace_id,
                                                const std::string& resource_id,
                                                const std::string& rel_path) {
  return dt::re_recognize_table(db::require_active_profile_dir(app), db, workspace_id, resource_id,
                                rel_path);
}

// Returns a JSON value and not a record, so the shape of the answer is settled in table_meta_json.
json::Value get_data_table_meta(db::DbState& db, const std::string& resource_id) {
  return dt::table_meta_json(db, resource_id);
}

json::Value list_data_table_views(db::DbState& db, const std::string& workspace_id,
                                  const std::string& resource_id) {
  return dt::list_table_views(db, workspace_id, resource_id);
}

dt::ResolvedFileRef resolve_resource_id(db::DbState& db, const std::string& workspace_id,
                                        const std::string& file_name) {
  // Goes from a file name to a file reference; the workspace id is passed along with the name.
  return dt::resolve_file_by_name(db, workspace_id, file_name);
}

dt::DataTableRowsWriteResult save_data_table_rows(app::App& app, db::DbState& db,
                                                  const dt::SaveDataTableRowsParams& params) {
  return dt::save_table_rows(db::require_active_profile_dir(app), db, params);
}

dt::DataTableRowsWriteResult append_data_table_rows(app::App& app, db::DbState& db,
                                                    const dt::AppendDataTableRowsParams& params) {
  return dt::append_table_rows(db::require_active_profile_dir(app), db, params);
}

// The one handler here without a result, so a failure can reach its caller only as an exception.
void update_data_table_cell(app::App& app, db::DbState& db, const dt::UpdateCellParams& params) {
  dt::update_table_cell(db::require_active_profile_dir(app), db, params);
}

dt::DeleteFileRowsResult delete_file_data_rows(app::App& app, db::DbState& db,
                                               const std::string& file_resource_id,
                                               const std::optional<std::string>& data_table_id) {
  // An empty data_table_id is passed on unchanged; what is then deleted is settled in
  // delete_file_rows.
  return dt::delete_file_rows(db::require_active_profile_dir(app), db, file_resource_id,
                              data_table_id);
}

dt::ReconcileRecognitionResult reconcile_data_table_recognition(app::App& app, db::DbState& db,
                                                                const dt::ReconcileParams& params) {
  // The first argument is active_profile_dir_source(app), not the result of
  // require_active_profile_dir(app) as in the handlers around it.
  return dt::reconcile_table_recognition(db::active_profile_dir_source(app), db, params);
}

dt::SaveRowsWithDeletionsResult save_data_table_rows_with_deletions(
    app::App& app, db::DbState& db, const dt::SaveRowsWithDeletionsParams& params) {
  // Saved rows and deletions travel in one record and one call, so this handler has no order
  // between them to keep.
  return dt::save_table_rows_with_deletions(db::require_active_profile_dir(app), db, params);
}

}  // namespace tallow::commands::data_table
