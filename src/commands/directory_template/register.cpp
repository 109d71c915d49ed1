/*
 * Registers the directory template commands under the names callers use and ties each to its
 * function in directory_templates. Six of them bind straight to the library function and run as
 * sync commands. Instantiation is the exception: it goes through a local adapter and is registered
 * as async.
 */
#include "commands/directory_template/register.h"

#include "app/app.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "directory_templates/catalogue.h"
#include "directory_templates/instantiate.h"
#include "directory_templates/save.h"

namespace tallow::commands::directory_template {

namespace dtpl = tallow::directory_templates;

namespace {

// The command receives an App, but the library function wants a source for the profile folder;
// this adapter turns one into the other.
json::Encoded instantiate_directory_template(app::App& app, db::DbState& db,
                                             const dtpl::InstantiateDirectoryTemplateParams& p) {
  return dtpl::instantiate_directory_template(db::active_profile_dir_source(app), db, p);
}

}  // namespace

void register_directory_template_commands(app::CommandRegistry& r) {
  using app::arg;
  using app::state;
  using Text = std::string;
  // Builds a new descriptor for each registration, so the state name "state" is written once.
  const auto db = [] { return state<db::DbState>("state"); };

  r.add_sync("list_directory_templates", &dtpl::list_directory_templates, db());
  r.add_sync("list_directory_templates_by_library", &dtpl::list_directory_templates_by_library,
             db(), arg<Text>("libraryId"));
  r.add_sync("get_directory_template", &dtpl::get_directory_template, db(),
             arg<Text>("templateId"));
  r.add_sync("delete_directory_template", &dtpl::delete_directory_template, db(),
             arg<Text>("templateId"));
  r.add_sync("rename_directory_template", &dtpl::rename_directory_template, db(),
             arg<Text>("templateId"), arg<Text>("newName"));
  r.add_sync("save_directory_template", &dtpl::save_directory_template_from_folder, db(),
             arg<dtpl::SaveDirectoryTemplateParams>("params"));
  // The descriptors follow the adapter's parameter order: app, db, params.
  r.add_async("instantiate_directory_template", &instantiate_directory_template, app::app_handle(),
              db(), arg<dtpl::InstantiateDirectoryTemplateParams>("params"));
}

}  // namespace tallow::commands::directory_template
