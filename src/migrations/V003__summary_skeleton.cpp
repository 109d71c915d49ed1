/*
 * Creates the file summaries table and gives resources columns for the archival record and the
 * summary's version and time.
 */
#include "migrations/entries.h"
#include "migrations/tables.h"

namespace tallow::migrations::entries {

std::string v003_summary_skeleton() {
  std::string sql(tables::kFileSummaries);
  // Existing rows get summary_version 0 and so stay out of idx_res_has_summary.
  sql += R"sql(
CREATE INDEX IF NOT EXISTS idx_summary_current ON file_summaries(resource_id, summary_kind, version DESC);
ALTER TABLE resources ADD COLUMN archival_json TEXT;
ALTER TABLE resources ADD COLUMN summary_version INTEGER NOT NULL DEFAULT 0;
ALTER TABLE resources ADD COLUMN summary_updated_at TEXT;
CREATE INDEX IF NOT EXISTS idx_res_has_summary ON resources(workspace_id, summary_version)
    WHERE summary_version > 0;
)sql";
  return sql;
}

}  // namespace tallow::migrations::entries
