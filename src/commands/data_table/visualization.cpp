/*
 * Forwards chart page, template and saved view requests to table_templates and data_table, and
 * returns their answers as they come. What differs between the functions is how the profile folder
 * travels: some resolve it before the call, the template ones pass on a source for it, and
 * dropping a view does without it. No function here keeps state or catches errors, so an exception
 * from below reaches the caller unchanged.
 */
#include "commands/data_table/visualization.h"

#include "app/app.h"
#include "db/profile_state.h"

namespace tallow::commands::data_table {

tt::VisualizationHtmlFile create_visualization_html(
    app::App& app, db::DbState& db, const tt::CreateVisualizationHtmlParams& params) {
  // The folder is resolved while the arguments are evaluated, so a missing profile fails before
  // the page writer starts.
  return tt::write_visualization_html_file(db::require_active_profile_dir(app), db, params);
}

dt::JsonText save_data_table_template(app::App& app, db::DbState& db,
                                      const tt::SaveDataTableTemplateParams& params) {
  // Passes a source for the folder, not the folder, which leaves the moment of the lookup to the
  // callee.
  return tt::save_data_table_template(db::active_profile_dir_source(app), db, params);
}

tt::InstantiateDataTableTemplateResult instantiate_data_table_template(
    app::App& app, db::DbState& db, const tt::InstantiateDataTableTemplateParams& params) {
  return tt::instantiate_data_table_template(db::active_profile_dir_source(app), db, params);
}

// rel_path is unnamed because its value has no effect: the view is addressed by workspace,
// resource and view name. The parameter stays so that the definition matches the declaration.
std::string create_data_table_view(app::App& app, db::DbState& db,
                                   const std::string& workspace_id,
                                   const std::string& resource_id,
                                   const std::optional<std::string>& /*rel_path*/,
                                   const std::string& view_name, const std::string& query_sql,
                                   const std::optional<std::string>& description) {
  return dt::create_table_view(db::require_active_profile_dir(app), db, workspace_id, resource_id,
                               view_name, query_sql, description);
}

dt::JsonText query_data_table_view(app::App& app, db::DbState& db,
                                   const std::string& workspace_id,
                                   const std::string& resource_id,
                                   const std::optional<std::string>& /*rel_path*/,
                                   const std::string& view_name) {
  return dt::query_table_view(db::require_active_profile_dir(app), db, workspace_id, resource_id,
                              view_name);
}

void drop_data_table_view(db::DbState& db, const std::string& workspace_id,
                          const std::string& resource_id, const std::string& view_name) {
  dt::drop_table_view(db, workspace_id, resource_id, view_name);
}

}  // namespace tallow::commands::data_table
