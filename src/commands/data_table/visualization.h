#pragma once
// The chart page, template and saved view commands of a data table. Each decodes its request and
// calls its subsystem function (table_templates/, data_table/tables.h), whose error texts it
// answers unchanged; the active profile is looked up only where a step needs it.
#include <optional>
#include <string>

#include "data_table/tables.h"
#include "db/state.h"
#include "table_templates/chart_pages.h"
#include "table_templates/templates.h"

namespace tallow::app {
class App;
}

namespace tallow::commands::data_table {

namespace dt = tallow::data_table;

namespace tt = tallow::table_templates;

tt::VisualizationHtmlFile create_visualization_html(
    app::App& app, db::DbState& db, const tt::CreateVisualizationHtmlParams& params);
dt::JsonText save_data_table_template(app::App& app, db::DbState& db,
                                      const tt::SaveDataTableTemplateParams& params);
tt::InstantiateDataTableTemplateResult instantiate_data_table_template(
    app::App& app, db::DbState& db, const tt::InstantiateDataTableTemplateParams& params);
std::string create_data_table_view(app::App& app, db::DbState& db,
                                   const std::string& workspace_id,
                                   const std::string& resource_id,
                                   const std::optional<std::string>& rel_path,
                                   const std::string& view_name, const std::string& query_sql,
                                   const std::optional<std::string>& description);
dt::JsonText query_data_table_view(app::App& app, db::DbState& db,
                                   const std::string& workspace_id,
                                   const std::string& resource_id,
                                   const std::optional<std::string>& rel_path,
                                   const std::string& view_name);
void drop_data_table_view(db::DbState& db, const std::string& workspace_id,
                          const std::string& resource_id, const std::string& view_name);

}  // namespace tallow::commands::data_table
