/*
 * Carries out the schema edit commands: a decoded request comes in, its values go to the
 * data_table function of the same name, and the result, if there is one, is returned. The edits
 * also pass on the active profile's directory, or a source for it, taken from the app; reading the
 * header and footer does without. Only the field list is converted on the way. Nothing is caught
 * here, so an exception from below reaches the caller as it was thrown.
 */
#include "commands/data_table/meta_edit.h"

#include "app/app.h"
#include "data_table/field_edit.h"
#include "db/profile_state.h"

namespace tallow::commands::data_table {

TALLOW_JSON_DEFINE_RECORD(UpdateFieldCommentsParams, "UpdateFieldCommentsParams",
                          field("resourceId", &UpdateFieldCommentsParams::resource_id),
                          field("comments", &UpdateFieldCommentsParams::comments))
TALLOW_JSON_DEFINE_RECORD(UpdateDataTableNameParams, "UpdateDataTableNameParams",
                          field("workspaceId", &UpdateDataTableNameParams::workspace_id),
                          field("resourceId", &UpdateDataTableNameParams::resource_id),
                          field("newName", &UpdateDataTableNameParams::new_name))
TALLOW_JSON_DEFINE_RECORD(UpdateDataTableDescriptionParams, "UpdateDataTableDescriptionParams",
                          field("resourceId", &UpdateDataTableDescriptionParams::resource_id),
                          optional("description", &UpdateDataTableDescriptionParams::description))

namespace {

// Two FieldDef types meet here: the plain name is the request record of this namespace,
// dt::FieldDef the one the edit takes.
dt::FieldDef to_field_def(const FieldDef& d) {
  // Filled by position, and the target starts with name and type where the request record starts
  // with field_id. group_id, group_label and semantic_path share one type, as do the two header
  // spans, so a swap among them would still compile.
  return {d.name,          d.type,        d.field_id,      d.comment,        d.visible,
          d.group_id,      d.group_label, d.semantic_path, d.header_rowspan, d.header_colspan};
}

}  // namespace

void update_data_table_fields(app::App& app, db::DbState& db,
                              const UpdateDataTableFieldsParams& params) {
  const std::filesystem::path dir = db::require_active_profile_dir(app);
  std::vector<dt::FieldDef> defs;
  defs.reserve(params.fields.size());
  // Keeps the order of the request, which is the new order of the fields; an empty list is passed
  // on empty.
  for (const FieldDef& d : params.fields) defs.push_back(to_field_def(d));
  dt::update_data_table_fields(dir, db, params.resource_id, defs, params.description);
}

void update_field_comments(app::App& app, db::DbState& db,
                           const UpdateFieldCommentsParams& params) {
  dt::update_field_comments(db::active_profile_dir_source(app), db, params.resource_id,
                            params.comments);
}

dt::DataTableHeaderFooter get_data_table_header_footer(db::DbState& db,
                                                       const std::string& resource_id) {
  // The dt:: is vital: this function has the same name and accepts the same arguments, so an
  // unqualified call would call itself without end.
  return dt::get_data_table_header_footer(db, resource_id);
}

void update_data_table_header_footer(app::App& app, db::DbState& db,
                                     const dt::UpdateHeaderFooterParams& params) {
  dt::update_data_table_header_footer(db::require_active_profile_dir(app), db, params);
}

void update_data_table_name(app::App& app, db::DbState& db,
                            const UpdateDataTableNameParams& params) {
  dt::update_data_table_name(db::require_active_profile_dir(app), db, params.workspace_id,
                             params.resource_id, params.new_name);
}

void update_data_table_description(app::App& app, db::DbState& db,
                                   const UpdateDataTableDescriptionParams& params) {
  dt::update_data_table_description(db::active_profile_dir_source(app), db, params.resource_id,
                                    params.description);
}

dt::DataTableSyncResult refresh_data_table_meta(app::App& app, db::DbState& db,
                                                const std::string& /*workspace_id*/,
                                                const std::string& resource_id,
                                                const std::string& rel_path) {
  // The workbook is found from the table's resources row, whatever the request's ids say.
  return dt::refresh_data_table_meta(db::require_active_profile_dir(app), db, resource_id,
                                     rel_path);
}

}  // namespace tallow::commands::data_table
