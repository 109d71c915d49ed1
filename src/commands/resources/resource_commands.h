#pragma once
// The command bodies of the catalogue's write side. Each obtains the active profile folder where
// it works on files, locks DbState for its whole operation (behind the data table write gate,
// taken exclusively, where resources are removed for good), runs the catalogue operation, and
// hands what a command put into a workspace to the auto-extraction enqueue only after it has
// released DbState. Failures are thrown as tallow::Error with the text the interface is shown.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "file_metadata/archival_json_record.h"
#include "mutations/etl_params.h"
#include "mutations/export_records.h"
#include "mutations/import_records.h"
#include "mutations/resource_params.h"
#include "mutations/workspace_params.h"
#include "queries/etl_records.h"
#include "queries/resource_records.h"

namespace tallow::app {
class App;
}
namespace tallow::data_root {
class DataRootState;
}
namespace tallow::db {
class DbState;
class ProfileState;
}  // namespace tallow::db

namespace tallow::commands::resources {

using Ids = std::vector<std::string>;

queries::ResourceNode create_resource(app::App& app, db::DbState& db,
                                      const mutations::CreateResourceParams& params);
queries::ResourceNode update_resource(app::App& app, db::DbState& db,
                                      const mutations::UpdateResourceParams& params);
queries::ResourceNode move_resource(app::App& app, db::DbState& db,
                                    const mutations::MoveResourceParams& params);
queries::ResourceNode deep_copy_resource(app::App& app, db::DbState& db,
                                         const mutations::DeepCopyResourceParams& params);
std::size_t delete_resources(app::App& app, db::DbState& db, const std::string& workspace_id,
                             const Ids& resource_ids);

// Also starts the metadata pass over what was imported. `contents_base64`, when given, holds one
// entry per file: its content as Base64 text, or none for a file that carries its `bytes`.
std::vector<queries::ResourceNode> import_resources(
    app::App& app, db::DbState& db, mutations::ImportResourcesParams params,
    std::optional<std::vector<std::optional<std::string>>> contents_base64);
// Reads the paths (within db::outside_path_scope) before it locks DbState; answers the nodes
// created and the paths skipped.
mutations::PathImportReply import_files_from_paths(
    app::App& app, db::DbState& db, const data_root::DataRootState& root, db::ProfileState& profile,
    const std::string& workspace_id, const std::optional<std::string>& parent_id, const Ids& paths,
    const std::optional<Ids>& relative_paths);

// The recycle bin works on rows, so these two need no active profile; the manifests of what they
// changed are written from the rows, the subtree's after the reply.
std::size_t soft_delete_resources(app::App& app, db::DbState& db, const std::string& workspace_id,
                                  const Ids& resource_ids);
std::size_t restore_resources(app::App& app, db::DbState& db, const std::string& workspace_id,
                              const Ids& resource_ids);
std::size_t purge_resources(app::App& app, db::DbState& db, const std::string& workspace_id,
                            const Ids& resource_ids);
std::size_t purge_all_deleted(app::App& app, db::DbState& db, const std::string& workspace_id);

// Sends "export:progress" after each file when `emit_progress`.
mutations::ExportReport export_resources(app::App& app, db::DbState& db,
                                         const std::string& workspace_id, const Ids& resource_ids,
                                         const std::string& target_dir,
                                         const std::string& conflict_policy, bool emit_progress);

queries::WorkspaceRecord create_workspace(app::App& app, db::DbState& db,
                                          const mutations::CreateWorkspaceParams& params);
queries::WorkspaceRecord update_workspace(app::App& app, db::DbState& db,
                                          const mutations::UpdateWorkspaceParams& params);
void delete_workspace(app::App& app, db::DbState& db, const std::string& workspace_id);
queries::TemplateLibraryRecord create_template_library(
    app::App& app, db::DbState& db, const mutations::CreateTemplateLibraryParams& params);
queries::TemplateLibraryRecord update_template_library(
    app::App& app, db::DbState& db, const mutations::UpdateTemplateLibraryParams& params);
void delete_template_library(app::App& app, db::DbState& db, const std::string& library_id);
// Touches no file, so it needs no active profile.
void move_template_to_library(db::DbState& db,
                              const mutations::MoveTemplateToLibraryParams& params);

// Extraction templates work on whatever database DbState holds, so they need no active profile;
// a poisoned lock answers "db lock: " and its text.
queries::ExtractionTemplateRecord etl_upsert_template(
    db::DbState& db, const mutations::UpsertTemplateParams& params);
std::string etl_delete_template(db::DbState& db, const std::string& template_id);
queries::EtlExtractionRecord etl_put_extraction(db::DbState& db,
                                                const mutations::PutExtractionParams& params);

// Stores or clears the resource's archival description. Throws "db lock poisoned: {}", then the
// texts of file_metadata::set_resource_archival_json, whose profile folder is the active
// profile's ("请先登录后再操作本地文件" without one, once the row and the text have passed their
// checks).
file_metadata::ArchivalJsonRecord set_resource_archival_json(app::App& app, db::DbState& db,
                                                             const std::string& workspace_id,
                                                             const std::string& resource_id,
                                                             const std::string& archival_json);

}  // namespace tallow::commands::resources
