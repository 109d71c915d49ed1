/*
 * Creates the editor command history with indexes that read it newest first by workspace, by
 * resource, or by command within a workspace.
 */
#include "migrations/entries.h"
#include "migrations/tables.h"

namespace tallow::migrations::entries {

std::string v007_editor_command_history() {
  std::string sql(tables::kEditorCommandHistory);
  // Appended after the table definition, which these indexes depend on.
  sql += R"sql(
CREATE INDEX IF NOT EXISTS idx_ech_workspace_ts ON editor_command_history(workspace_id, invoked_at DESC);
CREATE INDEX IF NOT EXISTS idx_ech_resource_ts ON editor_command_history(resource_id, invoked_at DESC);
CREATE INDEX IF NOT EXISTS idx_ech_command_ts ON editor_command_history(workspace_id, command_name, invoked_at DESC);
)sql";
  return sql;
}

}  // namespace tallow::migrations::entries
