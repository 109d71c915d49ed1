/*
 * Connects the catalogue's write commands to their bodies in resource_commands. A registration
 * names the command, gives the function and then lists one descriptor per parameter: the app
 * handle, a shared state, or an argument looked up by its name in the call. The commands are
 * registered as sync, and their bodies take DbState's lock themselves. Adding a parameter to a
 * body means adding its descriptor here at the same position.
 */
#include "commands/resources/register.h"

#include "app/app.h"
#include "commands/resources/resource_commands.h"
#include "data_root/data_root.h"
#include "db/profile_state.h"
#include "db/state.h"

namespace tallow::commands::resources {

void register_resource_commands(app::CommandRegistry& r) {
  using app::app_handle;
  using app::arg;
  using app::state;
  using mutations::CreateResourceParams;
  using OptIds = std::optional<Ids>;
  using OptText = std::optional<std::string>;
  using Text = std::string;
  // Makes a new DbState descriptor at each use, so registrations share none and the state's type
  // and label are written once.
  const auto db = [] { return state<db::DbState>("state"); };

  r.add_sync("create_resource", &create_resource, app_handle(), db(),
             arg<CreateResourceParams>("params"));
  r.add_sync("create_template_library", &create_template_library, app_handle(), db(),
             arg<mutations::CreateTemplateLibraryParams>("params"));
  r.add_sync("create_workspace", &create_workspace, app_handle(), db(),
             arg<mutations::CreateWorkspaceParams>("params"));
  r.add_sync("deep_copy_resource", &deep_copy_resource, app_handle(), db(),
             arg<mutations::DeepCopyResourceParams>("params"));
  r.add_sync("delete_resources", &delete_resources, app_handle(), db(), arg<Text>("workspaceId"),
             arg<Ids>("resourceIds"));
  r.add_sync("delete_template_library", &delete_template_library, app_handle(), db(),
             arg<Text>("libraryId"));
  r.add_sync("delete_workspace", &delete_workspace, app_handle(), db(), arg<Text>("workspaceId"));
  r.add_sync("set_resource_archival_json", &set_resource_archival_json, app_handle(), db(),
             arg<Text>("workspaceId"), arg<Text>("resourceId"), arg<Text>("archivalJson"));
  // The three etl commands and move_template_to_library take no app handle: their bodies work on
  // the connection alone and look up no profile folder.
  r.add_sync("etl_delete_template", &etl_delete_template, db(), arg<Text>("templateId"));
  r.add_sync("etl_put_extraction", &etl_put_extraction, db(),
             arg<mutations::PutExtractionParams>("params"));
  r.add_sync("etl_upsert_template", &etl_upsert_template, db(),
             arg<mutations::UpsertTemplateParams>("params"));
  // Descriptors follow the parameter order of export_resources. targetDir and conflictPolicy are
  // both text, so swapping them would still fit by type and hand the folder to the policy parser.
  r.add_sync("export_resources", &export_resources, app_handle(), db(), arg<Text>("workspaceId"),
             arg<Ids>("resourceIds"), arg<Text>("targetDir"), arg<Text>("conflictPolicy"),
             arg<bool>("emitProgress"));
  // Alone here in taking the data root and the profile state: the body builds from them the scope
  // within which the given paths may be read.
  r.add_sync("import_files_from_paths", &import_files_from_paths, app_handle(), db(),
             state<data_root::DataRootState>("dataRoot"), state<db::ProfileState>("profile"),
             arg<Text>("workspaceId"), arg<OptText>("parentId"), arg<Ids>("paths"),
             arg<OptIds>("relativePaths"));
  // Two levels of optional: the outer one is none when the call sends no Base64 list, an inner one
  // is none for a single file without Base64 content.
  r.add_sync("import_resources", &import_resources, app_handle(), db(),
             arg<mutations::ImportResourcesParams>("params"),
             arg<std::optional<std::vector<std::optional<std::string>>>>("contentsBase64"));
  r.add_sync("move_resource", &move_resource, app_handle(), db(),
             arg<mutations::MoveResourceParams>("params"));
  r.add_sync("move_template_to_library", &move_template_to_library, db(),
             arg<mutations::MoveTemplateToLibraryParams>("params"));
  // Takes no ids, unlike purge_resources: the workspace alone selects what is purged.
  r.add_sync("purge_all_deleted", &purge_all_deleted, app_handle(), db(), arg<Text>("workspaceId"));
  r.add_sync("purge_resources", &purge_resources, app_handle(), db(), arg<Text>("workspaceId"),
             arg<Ids>("resourceIds"));
  r.add_sync("restore_resources", &restore_resources, app_handle(), db(), arg<Text>("workspaceId"),
             arg<Ids>("resourceIds"));
  r.add_sync("soft_delete_resources", &soft_delete_resources, app_handle(), db(),
             arg<Text>("workspaceId"), arg<Ids>("resourceIds"));
  r.add_sync("update_resource", &update_resource, app_handle(), db(),
             arg<mutations::UpdateResourceParams>("params"));
  r.add_sync("update_template_library", &update_template_library, app_handle(), db(),
             arg<mutations::UpdateTemplateLibraryParams>("params"));
  r.add_sync("update_workspace", &update_workspace, app_handle(), db(),
             arg<mutations::UpdateWorkspaceParams>("params"));
}

}  // namespace tallow::commands::resources
