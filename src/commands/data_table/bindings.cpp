/*
 * Serves the folder binding commands and the lookups between source files and data tables by
 * forwarding each to auto_extraction/. The four binding lists share one query function and differ
 * only in the BindingQuery value, which also decides whether the id passed with it is read as a
 * folder, workspace or file. Several functions have namesakes in ae, so the prefix on those calls
 * must stay.
 */
#include "commands/data_table/bindings.h"

#include "app/app.h"
#include "db/profile_state.h"

namespace tallow::commands::data_table {

// For both records the order of entries is also the order of values in the array form. The
// optional keys come last, so the required ids keep fixed positions.
TALLOW_JSON_DEFINE_RECORD(CreateBindingParams, "CreateBindingParams",
                          field("workspaceId", &CreateBindingParams::workspace_id),
                          field("folderResourceId", &CreateBindingParams::folder_resource_id),
                          field("dataTableResourceId",
                                &CreateBindingParams::data_table_resource_id),
                          defaulted("bindingConfig", &CreateBindingParams::binding_config))

TALLOW_JSON_DEFINE_RECORD(UpdateBindingParams, "UpdateBindingParams",
                          field("bindingId", &UpdateBindingParams::binding_id),
                          defaulted("enabled", &UpdateBindingParams::enabled),
                          defaulted("bindingConfig", &UpdateBindingParams::binding_config))

ae::FolderDataTableBinding create_folder_binding(db::DbState& db,
                                                 const CreateBindingParams& p) {
  // The workspace, folder and table ids are all strings passed by position, so the compiler would
  // not notice if two were exchanged.
  return ae::create_folder_binding_record(db, p.workspace_id, p.folder_resource_id,
                                          p.data_table_resource_id, p.binding_config);
}

void update_folder_binding(db::DbState& db, const UpdateBindingParams& p) {
  ae::update_folder_binding(db, p.binding_id, p.enabled, p.binding_config);
}

void delete_folder_binding(db::DbState& db, const std::string& binding_id) {
  ae::delete_folder_binding(db, binding_id);
}

std::vector<ae::FolderDataTableBinding> list_folder_bindings(db::DbState& db,
                                                             const std::string& folder_id) {
  return ae::query_folder_bindings(db, ae::BindingQuery::OfFolder, folder_id);
}

// Differs from list_folder_bindings only in asking for ActiveOfFolder instead of OfFolder.
std::vector<ae::FolderDataTableBinding> check_folder_bindings(db::DbState& db,
                                                              const std::string& folder_id) {
  return ae::query_folder_bindings(db, ae::BindingQuery::ActiveOfFolder, folder_id);
}

std::vector<ae::FolderDataTableBinding> list_workspace_bindings(db::DbState& db,
                                                                const std::string& workspace_id) {
  return ae::query_folder_bindings(db, ae::BindingQuery::OfWorkspace, workspace_id);
}

// The id here names a file, not a folder; AboveFile tells the query to treat it that way.
std::vector<ae::FolderDataTableBinding> list_file_bindings(db::DbState& db,
                                                           const std::string& file_id) {
  return ae::query_folder_bindings(db, ae::BindingQuery::AboveFile, file_id);
}

std::vector<ae::FileDataTableSummary> list_file_data_tables(db::DbState& db,
                                                            const std::string& file_id) {
  // Without ae:: this would call itself with the same arguments and never return; the same holds
  // for the source file, deletion and rows-by-file calls.
  return ae::list_file_data_tables(db, file_id);
}

std::vector<ae::DataTableSourceFile> list_data_table_source_files(
    db::DbState& db, const std::string& data_table_id) {
  return ae::list_data_table_source_files(db, data_table_id);
}

ae::FileExtractedRows get_file_extracted_rows(app::App& app, db::DbState& db,
                                              const std::string& file_id,
                                              const std::string& data_table_id) {
  // Takes the App as well because the profile directory source is obtained from it, anew on each
  // call.
  return ae::get_file_extracted_rows(db::active_profile_dir_source(app), db, file_id,
                                     data_table_id);
}

ae::FileRowAssociations get_data_table_rows_by_file(
    db::DbState& db, const std::string& file_id, const std::optional<std::string>& data_table_id) {
  // An absent data_table_id is passed on as absent, not turned into an empty string, so the called
  // function can tell the two apart.
  return ae::get_data_table_rows_by_file(db, file_id, data_table_id);
}

}  // namespace tallow::commands::data_table
