#include "migrations/entries.h"

namespace tallow::migrations::entries {

// A column added this way cannot carry the CHECK of the bootstrap's table; the writers keep the
// value within the four stages.
std::string v004_lifecycle() {
  return R"sql(
ALTER TABLE resources ADD COLUMN lifecycle TEXT NOT NULL DEFAULT 'draft';
CREATE INDEX IF NOT EXISTS idx_res_lifecycle ON resources(workspace_id, lifecycle, updated_at)
    WHERE lifecycle IN ('record', 'archive');
)sql";
}

}  // namespace tallow::migrations::entries
