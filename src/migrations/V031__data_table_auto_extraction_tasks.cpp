/*
 * Returns the SQL for the queue of automatic extraction tasks. Its indexes serve listing by target
 * table and status, finding tasks by status and lease expiry, and looking up by source file. With
 * foreign keys enforced, a task goes when its binding, data table or source file is deleted.
 */
#include "migrations/entries.h"

namespace tallow::migrations::entries {

// One task per source file, target data table and strategy revision, so importing, moving and
// copying the same file queue it once.
std::string v031_data_table_auto_extraction_tasks() {
  // source_file_hash is not part of the UNIQUE key, so a file with new content but the same id,
  // table and strategy revision collides with its earlier task. Progress accepts 0 and 100 but not
  // 101. No constraint compares attempt_count with max_attempts.
  return R"sql(
CREATE TABLE IF NOT EXISTS data_table_auto_extraction_tasks (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    binding_id TEXT NOT NULL REFERENCES folder_data_table_bindings(id) ON DELETE CASCADE,
    data_table_resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    source_file_resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    source_file_hash TEXT,
    strategy_revision TEXT NOT NULL,
    strategy_mode TEXT NOT NULL CHECK (strategy_mode IN ('configured', 'generic')),
    status TEXT NOT NULL DEFAULT 'queued' CHECK (status IN ('queued', 'running', 'succeeded', 'failed', 'cancelled')),
    stage TEXT NOT NULL DEFAULT 'queued',
    progress INTEGER NOT NULL DEFAULT 0 CHECK (progress >= 0 AND progress <= 100),
    attempt_count INTEGER NOT NULL DEFAULT 0,
    max_attempts INTEGER NOT NULL DEFAULT 3,
    lease_owner TEXT,
    lease_expires_at TEXT,
    error_code TEXT,
    error_message TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    started_at TEXT,
    finished_at TEXT,
    UNIQUE (source_file_resource_id, data_table_resource_id, strategy_revision)
);
CREATE INDEX IF NOT EXISTS idx_dtaet_target_status_created ON data_table_auto_extraction_tasks(data_table_resource_id, status, created_at);
CREATE INDEX IF NOT EXISTS idx_dtaet_worker_lease ON data_table_auto_extraction_tasks(status, lease_expires_at);
CREATE INDEX IF NOT EXISTS idx_dtaet_source ON data_table_auto_extraction_tasks(source_file_resource_id);
)sql";
}

}  // namespace tallow::migrations::entries
