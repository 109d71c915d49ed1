/*
 * Binds the JSON keys of the editor command report to its members. The order of the entries is the
 * order of the array form, so moving one changes how arrays are read.
 */
#include "mutations/editor_records.h"

namespace tallow::mutations {

TALLOW_JSON_DEFINE_RECORD(LogEditorCommandParams, "LogEditorCommandParams",
                          field("workspaceId", &LogEditorCommandParams::workspace_id),
                          defaulted("resourceId", &LogEditorCommandParams::resource_id),
                          field("commandName", &LogEditorCommandParams::command_name),
                          defaulted("payloadSummary", &LogEditorCommandParams::payload_summary),
                          defaulted("invokedBy", &LogEditorCommandParams::invoked_by),
                          defaulted("succeeded", &LogEditorCommandParams::succeeded))

}  // namespace tallow::mutations
