/*
 * Declares the requests and functions for managing folder bindings and for tracing rows between
 * files and data tables. Only creation and update have request records; the other commands take
 * plain ids. Creation returns the whole binding, whose id the update and delete commands then
 * need.
 */
#pragma once
// The folder binding commands and the reads of what source files put into data tables. Each
// decodes its request and calls one function of auto_extraction/, whose error texts it answers
// unchanged.
#include <optional>
#include <string>
#include <vector>

#include "auto_extraction/file_associations.h"
#include "auto_extraction/folder_bindings.h"
#include "db/state.h"
#include "json/codec.h"

namespace tallow::app {
class App;
}

namespace tallow::commands::data_table {

namespace ae = tallow::auto_extraction;

// Names the three resources that a binding joins; the decoder requires all three ids, while the
// configuration may be left out.
struct CreateBindingParams {
  std::string workspace_id;
  std::string folder_resource_id;
  std::string data_table_resource_id;
  std::optional<std::string> binding_config;

  bool operator==(const CreateBindingParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(CreateBindingParams);

// A partial update: {"bindingId":"b1","enabled":false} switches the binding off and leaves its
// configuration alone. Because enabled is optional, false and absent stay distinct, so it must be
// tested for a value before being read.
struct UpdateBindingParams {
  std::string binding_id;
  std::optional<bool> enabled;                // none: unchanged
  std::optional<std::string> binding_config;  // none: unchanged

  bool operator==(const UpdateBindingParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(UpdateBindingParams);

ae::FolderDataTableBinding create_folder_binding(db::DbState& db,
                                                 const CreateBindingParams& params);
void update_folder_binding(db::DbState& db, const UpdateBindingParams& params);
void delete_folder_binding(db::DbState& db, const std::string& binding_id);
// The four listing functions below return the same type and each take one string, so passing the
// wrong kind of id still compiles.
std::vector<ae::FolderDataTableBinding> list_folder_bindings(db::DbState& db,
                                                             const std::string& folder_id);
std::vector<ae::FolderDataTableBinding> check_folder_bindings(db::DbState& db,
                                                              const std::string& folder_id);
std::vector<ae::FolderDataTableBinding> list_workspace_bindings(db::DbState& db,
                                                                const std::string& workspace_id);
std::vector<ae::FolderDataTableBinding> list_file_bindings(db::DbState& db,
                                                           const std::string& file_id);
std::vector<ae::FileDataTableSummary> list_file_data_tables(db::DbState& db,
                                                            const std::string& file_id);
std::vector<ae::DataTableSourceFile> list_data_table_source_files(
    db::DbState& db, const std::string& data_table_id);
// Needs both ids, whereas get_data_table_rows_by_file accepts a file without a table.
ae::FileExtractedRows get_file_extracted_rows(app::App& app, db::DbState& db,
                                              const std::string& file_id,
                                              const std::string& data_table_id);
ae::FileRowAssociations get_data_table_rows_by_file(
    db::DbState& db, const std::string& file_id, const std::optional<std::string>& data_table_id);

}  // namespace tallow::commands::data_table
