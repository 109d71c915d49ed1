#include "migrations/entries.h"
#include "migrations/tables.h"

namespace tallow::migrations::entries {

// The first catalogue: resources and workspaces in the form they had then (later entries add
// their columns), the full-text table without a description column, moves, jobs and references.
std::string v001_initial_schema() {
  std::string sql = R"sql(
CREATE TABLE IF NOT EXISTS resources (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    parent_id TEXT,
    kind TEXT NOT NULL,
    resource_kind TEXT NOT NULL,
    name TEXT NOT NULL,
    mime_type TEXT,
    size_bytes INTEGER,
    rel_path TEXT NOT NULL,
    has_children INTEGER NOT NULL DEFAULT 0,
    child_count INTEGER NOT NULL DEFAULT 0,
    ai_state TEXT NOT NULL DEFAULT 'none',
    ai_created_by TEXT NOT NULL DEFAULT 'user',
    classification_domain TEXT,
    security_state TEXT NOT NULL DEFAULT 'plain',
    sensitivity TEXT NOT NULL DEFAULT 'internal',
    tags_json TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    manifest_path TEXT NOT NULL,
    manifest_version INTEGER NOT NULL DEFAULT 1
);

CREATE VIRTUAL TABLE IF NOT EXISTS resources_fts USING fts5(
    resource_id UNINDEXED,
    name,
    rel_path,
    tags,
    summary,
    tokenize = 'trigram'
);

CREATE TABLE IF NOT EXISTS workspaces (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    type TEXT NOT NULL,
    icon TEXT,
    description TEXT,
    section TEXT NOT NULL,
    star INTEGER NOT NULL DEFAULT 0,
    manifest_path TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
)sql";
  sql += tables::kPathHistory;
  sql += tables::kAiJobs;
  sql += tables::kCrossSpaceRefs;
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
