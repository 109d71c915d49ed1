/*
 * Builds the first schema as one SQL script, joining shared table definitions with the indexes
 * written here. Tables come first because an index can only be created on a table that exists.
 */
#include "migrations/entries.h"
#include "migrations/tables.h"

namespace tallow::migrations::entries {

// The first catalogue: resources and workspaces in the form they had then (later entries add
// their columns), the full-text table without a description column, moves, jobs and references.
std::string v001_initial_schema() {
  // Form::First matters because later entries add columns with ALTER TABLE, as V002 does with
  // description; SQLite rejects adding a column that is already there.
  std::string sql = tables::resources_table(tables::Form::First);
  sql += tables::resources_fts_table(tables::FtsColumns::Initial, /*if_not_exists=*/true);
  sql += tables::workspaces_table(tables::Form::First);
  sql += tables::kPathHistory;
  sql += tables::kAiJobs;
  sql += tables::kCrossSpaceRefs;
  // Indexes with a WHERE clause cover just the matching rows, and SQLite uses one only for queries
  // whose own conditions imply that clause.
  sql += R"sql(
CREATE INDEX IF NOT EXISTS idx_res_parent ON resources(workspace_id, parent_id, name);
CREATE INDEX IF NOT EXISTS idx_res_ai_pending ON resources(workspace_id, ai_state)
    WHERE ai_state IN ('pending', 'processing');
CREATE INDEX IF NOT EXISTS idx_res_classification ON resources(workspace_id, classification_domain, kind)
    WHERE classification_domain IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_res_security ON resources(security_state)
    WHERE security_state != 'plain';
CREATE INDEX IF NOT EXISTS idx_res_kind_name ON resources(resource_kind, name);
CREATE INDEX IF NOT EXISTS idx_res_workspace_rel_path ON resources(workspace_id, rel_path);
CREATE INDEX IF NOT EXISTS idx_res_workspace_name_nocase ON resources(workspace_id, name COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_path_history_resource ON path_history(resource_id, moved_at DESC);
CREATE INDEX IF NOT EXISTS idx_ai_jobs_queue ON ai_jobs(state, priority DESC, created_at)
    WHERE state IN ('queued', 'running');
CREATE INDEX IF NOT EXISTS idx_cross_target ON cross_space_refs(target_workspace_id, target_resource_id);
)sql";
  return sql;
}

}  // namespace tallow::migrations::entries
