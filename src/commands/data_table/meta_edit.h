#pragma once
// The schema edit commands of a data table: the field list, field comments, the page header and
// footer, the name, the description and the meta refresh. Each decodes its request, finds the
// active profile where the edit needs it and calls its data_table function
// (data_table/field_edit.h, data_table/meta_edit.h), whose error texts it answers unchanged.
#include <map>
#include <optional>
#include <string>

#include "commands/data_table/field_records.h"
#include "data_table/meta_edit.h"
#include "db/state.h"
#include "json/codec.h"

namespace tallow::app {
class App;
}

namespace tallow::commands::data_table {

namespace dt = tallow::data_table;

struct UpdateFieldCommentsParams {
  std::string resource_id;
  std::map<std::string, std::string> comments;  // semantic path or field name -> new text

  bool operator==(const UpdateFieldCommentsParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(UpdateFieldCommentsParams);

struct UpdateDataTableNameParams {
  std::string workspace_id;
  std::string resource_id;
  std::string new_name;

  bool operator==(const UpdateDataTableNameParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(UpdateDataTableNameParams);

struct UpdateDataTableDescriptionParams {
  std::string resource_id;
  std::optional<std::string> description;  // none removes it

  bool operator==(const UpdateDataTableDescriptionParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(UpdateDataTableDescriptionParams);

void update_data_table_fields(app::App& app, db::DbState& db,
                              const UpdateDataTableFieldsParams& params);
void update_field_comments(app::App& app, db::DbState& db,
                           const UpdateFieldCommentsParams& params);
dt::DataTableHeaderFooter get_data_table_header_footer(db::DbState& db,
                                                       const std::string& resource_id);
void update_data_table_header_footer(app::App& app, db::DbState& db,
                                     const dt::UpdateHeaderFooterParams& params);
void update_data_table_name(app::App& app, db::DbState& db,
                            const UpdateDataTableNameParams& params);
void update_data_table_description(app::App& app, db::DbState& db,
                                   const UpdateDataTableDescriptionParams& params);
dt::DataTableSyncResult refresh_data_table_meta(app::App& app, db::DbState& db,
                                                const std::string& workspace_id,
                                                const std::string& resource_id,
                                                const std::string& rel_path);

}  // namespace tallow::commands::data_table
