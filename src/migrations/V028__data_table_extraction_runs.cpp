/*
 * Returns the SQL that creates the extraction run table and then extends the field mappings. A run
 * is found again only when file, data table, hash, signatures and pipeline version all match, so a
 * change in one of them makes room for a new run beside the old. In the second half the status
 * column has to be added before the UPDATE and the last index, which both read it.
 */
#include "migrations/entries.h"

namespace tallow::migrations::entries {

// Table-level extraction runs, one per seven-part cache key. Early copies of the table lacked
// attempt_id, hence the ADD COLUMN after the CREATE. Field mappings gain their review state;
// mappings from before are confirmed, as of their last update.
std::string v028_data_table_extraction_runs() {
  // Where the CREATE has just made the table, attempt_id is already there and SQLite answers its
  // ADD COLUMN with a duplicate column error, so whoever executes this text has to go on past that
  // error. An old mapping updated at 10:00 takes 'confirmed' from the column default and then
  // 10:00 as confirmed_at; the IS NULL test leaves times already set alone.
  return R"sql(
CREATE TABLE IF NOT EXISTS data_table_extraction_runs (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    source_file_resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    data_table_resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    file_hash TEXT NOT NULL,
    meta_signature TEXT NOT NULL,
    recognition_signature TEXT NOT NULL,
    strategy_signature TEXT NOT NULL,
    pipeline_version TEXT NOT NULL,
    attempt_id TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'running' CHECK (status IN ('running', 'succeeded', 'failed', 'cancelled', 'invalidated')),
    result_json TEXT,
    evidence_json TEXT,
    error_message TEXT,
    row_count INTEGER NOT NULL DEFAULT 0 CHECK (row_count >= 0),
    started_at TEXT NOT NULL,
    completed_at TEXT,
    invalidated_at TEXT,
    updated_at TEXT NOT NULL,
    UNIQUE (source_file_resource_id, data_table_resource_id, file_hash, meta_signature,
            recognition_signature, strategy_signature, pipeline_version)
);
CREATE INDEX IF NOT EXISTS idx_dter_cache_lookup ON data_table_extraction_runs(
    source_file_resource_id, data_table_resource_id, file_hash, meta_signature,
    recognition_signature, strategy_signature, pipeline_version, status);
CREATE INDEX IF NOT EXISTS idx_dter_workspace_updated ON data_table_extraction_runs(workspace_id, updated_at DESC);
ALTER TABLE data_table_extraction_runs ADD COLUMN attempt_id TEXT NOT NULL DEFAULT '';

ALTER TABLE data_table_field_mappings ADD COLUMN status TEXT NOT NULL DEFAULT 'confirmed';
ALTER TABLE data_table_field_mappings ADD COLUMN rule_json TEXT;
ALTER TABLE data_table_field_mappings ADD COLUMN evidence_json TEXT;
ALTER TABLE data_table_field_mappings ADD COLUMN rejection_reason TEXT;
ALTER TABLE data_table_field_mappings ADD COLUMN confirmed_at TEXT;
ALTER TABLE data_table_field_mappings ADD COLUMN last_used_at TEXT;
UPDATE data_table_field_mappings SET confirmed_at = updated_at
 WHERE status = 'confirmed' AND confirmed_at IS NULL;
CREATE INDEX IF NOT EXISTS idx_field_mappings_table_status ON data_table_field_mappings(data_table_resource_id, status);
)sql";
}

}  // namespace tallow::migrations::entries
