/*
 * Returns the SQL that ties a folder to a data table, one row per pair, both ends pointing at
 * resources. Where foreign keys are enforced, deleting either resource deletes the binding.
 * workspace_id has no foreign key, so removing a workspace row by itself removes no binding.
 */
#include "migrations/entries.h"

namespace tallow::migrations::entries {

std::string v015_folder_data_table_bindings() {
  return R"sql(
CREATE TABLE IF NOT EXISTS folder_data_table_bindings (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    folder_resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    data_table_resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    binding_config TEXT,
    enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (folder_resource_id, data_table_resource_id)
);
CREATE INDEX IF NOT EXISTS idx_fdtb_folder ON folder_data_table_bindings(folder_resource_id);
CREATE INDEX IF NOT EXISTS idx_fdtb_workspace ON folder_data_table_bindings(workspace_id);
CREATE INDEX IF NOT EXISTS idx_fdtb_data_table ON folder_data_table_bindings(data_table_resource_id);
)sql";
}

}  // namespace tallow::migrations::entries
