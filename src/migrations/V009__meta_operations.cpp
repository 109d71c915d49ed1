/*
 * Creates the log of meta operations with newest-first indexes by workspace, by operation kind
 * within a workspace, and by resource.
 */
#include "migrations/entries.h"
#include "migrations/tables.h"

namespace tallow::migrations::entries {

std::string v009_meta_operations() {
  std::string sql(tables::kMetaOperations);
  // Operations without a resource are left out of the last index.
  sql += R"sql(
CREATE INDEX IF NOT EXISTS idx_meta_ops_workspace_ts ON meta_operations(workspace_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_meta_ops_workspace_kind_ts ON meta_operations(workspace_id, operation_kind, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_meta_ops_resource_ts ON meta_operations(resource_id, created_at DESC)
    WHERE resource_id IS NOT NULL;
)sql";
  return sql;
}

}  // namespace tallow::migrations::entries
