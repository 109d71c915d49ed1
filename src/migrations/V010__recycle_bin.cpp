/*
 * Adds a deletion time and a previous lifecycle to resources; both start as NULL, leaving the
 * partial index empty.
 */
#include "migrations/entries.h"

namespace tallow::migrations::entries {

std::string v010_recycle_bin() {
  return R"sql(
ALTER TABLE resources ADD COLUMN deleted_at TEXT;
ALTER TABLE resources ADD COLUMN previous_lifecycle TEXT;
CREATE INDEX IF NOT EXISTS idx_res_deleted ON resources(workspace_id, deleted_at)
    WHERE deleted_at IS NOT NULL;
)sql";
}

}  // namespace tallow::migrations::entries
