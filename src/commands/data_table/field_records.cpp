/*
 * Defines the JSON form of a field as the interface edits it, and of the request that replaces a
 * table's whole field list with a list of such fields.
 */
#include "commands/data_table/field_records.h"

namespace tallow::commands::data_table {

// A defaulted key that is left out keeps the member's initial value: a field sent with just name
// and type comes out visible, with no id, comment, group or header spans.
TALLOW_JSON_DEFINE_RECORD(FieldDef, "FieldDef", defaulted("fieldId", &FieldDef::field_id),
                          field("name", &FieldDef::name), field("type", &FieldDef::type),
                          defaulted("comment", &FieldDef::comment),
                          defaulted("visible", &FieldDef::visible),
                          defaulted("groupId", &FieldDef::group_id),
                          defaulted("groupLabel", &FieldDef::group_label),
                          defaulted("semanticPath", &FieldDef::semantic_path),
                          defaulted("headerRowspan", &FieldDef::header_rowspan),
                          defaulted("headerColspan", &FieldDef::header_colspan))

TALLOW_JSON_DEFINE_RECORD(UpdateDataTableFieldsParams, "UpdateDataTableFieldsParams",
                          field("resourceId", &UpdateDataTableFieldsParams::resource_id),
                          field("workspaceId", &UpdateDataTableFieldsParams::workspace_id),
                          field("fields", &UpdateDataTableFieldsParams::fields),
                          optional("description", &UpdateDataTableFieldsParams::description))

}  // namespace tallow::commands::data_table
