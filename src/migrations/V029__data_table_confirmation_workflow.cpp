/*
 * Returns the SQL that extends the run table and adds confirmation requests and commit journals. A
 * request belongs to one attempt of a run, and a journal to one request, so a later attempt can
 * have its own draft while a request never has two journals. With foreign keys enforced, deleting
 * a run takes its requests and journals along, and deleting a request takes its journal.
 */
#include "migrations/entries.h"

namespace tallow::migrations::entries {

// Runs become resumable; drafts wait for the user's confirmation, and each confirmed commit keeps
// a journal for recovery after a failure.
std::string v029_data_table_confirmation_workflow() {
  // SQLite accepts a NOT NULL column on an existing table only with a non-null default, so older
  // runs become phase 'structuring' and mode 'initial'. The ids a run holds of its request,
  // journal and superseded run are plain text: no constraint keeps them in step with the rows they
  // name. The mode is checked on requests only, so a run accepts other values.
  return R"sql(
ALTER TABLE data_table_extraction_runs ADD COLUMN phase TEXT NOT NULL DEFAULT 'structuring';
ALTER TABLE data_table_extraction_runs ADD COLUMN supersedes_run_id TEXT;
ALTER TABLE data_table_extraction_runs ADD COLUMN operation_mode TEXT NOT NULL DEFAULT 'initial';
ALTER TABLE data_table_extraction_runs ADD COLUMN confirmation_request_id TEXT;
ALTER TABLE data_table_extraction_runs ADD COLUMN commit_journal_id TEXT;

CREATE TABLE IF NOT EXISTS data_table_confirmation_requests (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    extraction_run_id TEXT NOT NULL REFERENCES data_table_extraction_runs(id) ON DELETE CASCADE,
    attempt_id TEXT NOT NULL,
    source_file_resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    data_table_resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    operation_mode TEXT NOT NULL DEFAULT 'initial' CHECK (operation_mode IN ('initial', 'reextract', 'rerecognize')),
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'submitted', 'cancelled', 'expired')),
    draft_json TEXT NOT NULL,
    submitted_json TEXT,
    expires_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    submitted_at TEXT,
    cancelled_at TEXT,
    UNIQUE (extraction_run_id, attempt_id)
);
CREATE INDEX IF NOT EXISTS idx_dtcr_pending_workspace ON data_table_confirmation_requests(workspace_id, status, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_dtcr_file_table ON data_table_confirmation_requests(source_file_resource_id, data_table_resource_id, status);

CREATE TABLE IF NOT EXISTS data_table_commit_journals (
    id TEXT PRIMARY KEY,
    confirmation_request_id TEXT NOT NULL REFERENCES data_table_confirmation_requests(id) ON DELETE CASCADE,
    extraction_run_id TEXT NOT NULL REFERENCES data_table_extraction_runs(id) ON DELETE CASCADE,
    attempt_id TEXT NOT NULL,
    data_table_resource_id TEXT NOT NULL,
    source_file_resource_id TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'preparing' CHECK (status IN ('preparing', 'committing', 'succeeded', 'restored', 'recovery_required')),
    snapshot_json TEXT,
    backup_path TEXT,
    error_message TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    completed_at TEXT,
    UNIQUE (confirmation_request_id)
);
CREATE INDEX IF NOT EXISTS idx_dtcj_recovery ON data_table_commit_journals(status, updated_at DESC);
)sql";
}

}  // namespace tallow::migrations::entries
