/*
 * Returns one SQL script that turns extraction runs and the row mappings of data_table_file_rows
 * into a followable history. A run that reaches 'succeeded' retires the current version of its
 * file and data table, inserts the next one and attaches it to their current batches. An inserted
 * mapping opens a batch with one identity per row, an update of start_row or end_row renumbers
 * those identities, and a delete retires batch and identities without removing them. The three
 * mapping triggers find each other's rows through the batch id, 'dteb_' plus the mapping's id.
 */
#include "migrations/entries.h"

namespace tallow::migrations::entries {

// Stable identities for fields, extraction results and rows, so re-extraction, re-ordering and
// deletion keep coordinates that can be followed. Versions, batches and row identities are
// written only by the triggers below (and by the back-fill of runs that had already succeeded).
// As in V034, the back-fill skips runs whose data table row is gone.
std::string v035_data_table_model_governance() {
  // The version trigger clears is_current before it inserts, because idx_dterv_one_current admits
  // one current version per file and table; the new number is the highest stored plus 1, so a
  // first success gets 1. The back-fill numbers runs from the oldest and marks the newest current.
  // A mapping with start_row 5 and row_count 3 gets ordinals 0, 1, 2 at rows 5, 6, 7; moved to
  // start_row 10 they sit at 10, 11, 12 under the same ids. Inserting a deleted mapping's id again
  // revives its batch and identities, and OR IGNORE then adds just the missing ordinals.
  return R"sql(
CREATE TABLE IF NOT EXISTS data_table_field_registry (
    data_table_resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    field_id TEXT NOT NULL,
    display_name TEXT NOT NULL,
    semantic_path TEXT,
    mirror_column_name TEXT NOT NULL,
    field_position INTEGER NOT NULL,
    is_active INTEGER NOT NULL DEFAULT 1 CHECK (is_active IN (0, 1)),
    first_seen_at TEXT NOT NULL,
    last_seen_at TEXT NOT NULL,
    PRIMARY KEY (data_table_resource_id, field_id)
);
CREATE INDEX IF NOT EXISTS idx_dtfr_active_position ON data_table_field_registry(data_table_resource_id, is_active, field_position);

CREATE TABLE IF NOT EXISTS data_table_extraction_result_versions (
    id TEXT PRIMARY KEY,
    extraction_run_id TEXT NOT NULL,
    attempt_id TEXT NOT NULL,
    workspace_id TEXT NOT NULL,
    source_file_resource_id TEXT NOT NULL,
    data_table_resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    version_number INTEGER NOT NULL CHECK (version_number > 0),
    is_current INTEGER NOT NULL DEFAULT 1 CHECK (is_current IN (0, 1)),
    file_hash TEXT NOT NULL,
    meta_signature TEXT NOT NULL,
    strategy_signature TEXT NOT NULL,
    pipeline_version TEXT NOT NULL,
    result_json TEXT,
    evidence_json TEXT,
    row_count INTEGER NOT NULL DEFAULT 0 CHECK (row_count >= 0),
    created_at TEXT NOT NULL,
    superseded_at TEXT,
    UNIQUE (extraction_run_id, attempt_id),
    UNIQUE (source_file_resource_id, data_table_resource_id, version_number)
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_dterv_one_current ON data_table_extraction_result_versions(source_file_resource_id, data_table_resource_id)
    WHERE is_current = 1;

CREATE TABLE IF NOT EXISTS data_table_extraction_batches (
    id TEXT PRIMARY KEY,
    data_table_resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    source_file_resource_id TEXT NOT NULL,
    source_row_mapping_id TEXT NOT NULL UNIQUE,
    result_version_id TEXT REFERENCES data_table_extraction_result_versions(id) ON DELETE SET NULL,
    status TEXT NOT NULL DEFAULT 'current' CHECK (status IN ('current', 'historical')),
    created_at TEXT NOT NULL,
    superseded_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_dteb_source_current ON data_table_extraction_batches(data_table_resource_id, source_file_resource_id, status);

CREATE TABLE IF NOT EXISTS data_table_row_identities (
    id TEXT PRIMARY KEY,
    batch_id TEXT NOT NULL REFERENCES data_table_extraction_batches(id) ON DELETE CASCADE,
    data_table_resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    source_file_resource_id TEXT NOT NULL,
    row_ordinal INTEGER NOT NULL CHECK (row_ordinal >= 0),
    physical_row_number INTEGER NOT NULL,
    is_current INTEGER NOT NULL DEFAULT 1 CHECK (is_current IN (0, 1)),
    created_at TEXT NOT NULL,
    repositioned_at TEXT,
    superseded_at TEXT,
    UNIQUE (batch_id, row_ordinal)
);
CREATE INDEX IF NOT EXISTS idx_dtri_current_source ON data_table_row_identities(data_table_resource_id, source_file_resource_id, is_current, physical_row_number);

INSERT OR IGNORE INTO data_table_extraction_result_versions (
    id, extraction_run_id, attempt_id, workspace_id, source_file_resource_id,
    data_table_resource_id, version_number, is_current, file_hash, meta_signature,
    strategy_signature, pipeline_version, result_json, evidence_json, row_count, created_at)
SELECT 'dterv_' || lower(hex(randomblob(16))), run.id, run.attempt_id, run.workspace_id,
       run.source_file_resource_id, run.data_table_resource_id,
       ROW_NUMBER() OVER (PARTITION BY run.source_file_resource_id, run.data_table_resource_id
                          ORDER BY run.completed_at, run.updated_at, run.id),
       ROW_NUMBER() OVER (PARTITION BY run.source_file_resource_id, run.data_table_resource_id
                          ORDER BY run.completed_at DESC, run.updated_at DESC, run.id DESC) = 1,
       run.file_hash, run.meta_signature, run.strategy_signature, run.pipeline_version,
       run.result_json, run.evidence_json, run.row_count,
       COALESCE(run.completed_at, run.updated_at)
  FROM data_table_extraction_runs run
 WHERE run.status = 'succeeded'
   AND EXISTS (SELECT 1 FROM resources t WHERE t.id = run.data_table_resource_id);

CREATE TRIGGER IF NOT EXISTS trg_dter_version_succeeded
AFTER UPDATE OF status ON data_table_extraction_runs
FOR EACH ROW
WHEN NEW.status = 'succeeded' AND OLD.status <> 'succeeded'
BEGIN
    UPDATE data_table_extraction_result_versions
       SET is_current = 0, superseded_at = NEW.completed_at
     WHERE source_file_resource_id = NEW.source_file_resource_id
       AND data_table_resource_id = NEW.data_table_resource_id
       AND is_current = 1;
    INSERT INTO data_table_extraction_result_versions (
        id, extraction_run_id, attempt_id, workspace_id, source_file_resource_id,
        data_table_resource_id, version_number, is_current, file_hash, meta_signature,
        strategy_signature, pipeline_version, result_json, evidence_json, row_count, created_at)
    VALUES ('dterv_' || lower(hex(randomblob(16))), NEW.id, NEW.attempt_id, NEW.workspace_id,
            NEW.source_file_resource_id, NEW.data_table_resource_id,
            (SELECT COALESCE(MAX(v.version_number), 0) + 1
               FROM data_table_extraction_result_versions v
              WHERE v.source_file_resource_id = NEW.source_file_resource_id
                AND v.data_table_resource_id = NEW.data_table_resource_id),
            1, NEW.file_hash, NEW.meta_signature, NEW.strategy_signature, NEW.pipeline_version,
            NEW.result_json, NEW.evidence_json, NEW.row_count,
            COALESCE(NEW.completed_at, NEW.updated_at));
    UPDATE data_table_extraction_batches
       SET result_version_id = (SELECT v.id FROM data_table_extraction_result_versions v
                                 WHERE v.extraction_run_id = NEW.id AND v.attempt_id = NEW.attempt_id)
     WHERE data_table_resource_id = NEW.data_table_resource_id
       AND source_file_resource_id = NEW.source_file_resource_id
       AND status = 'current';
END;

CREATE TRIGGER IF NOT EXISTS trg_dtfr_create_stable_batch
AFTER INSERT ON data_table_file_rows
FOR EACH ROW
BEGIN
    INSERT INTO data_table_extraction_batches (
        id, data_table_resource_id, source_file_resource_id, source_row_mapping_id,
        result_version_id, status, created_at)
    VALUES ('dteb_' || NEW.id, NEW.data_table_resource_id, NEW.file_resource_id, NEW.id,
            (SELECT v.id FROM data_table_extraction_result_versions v
              WHERE v.source_file_resource_id = NEW.file_resource_id
                AND v.data_table_resource_id = NEW.data_table_resource_id
                AND v.is_current = 1),
            'current', NEW.created_at)
    ON CONFLICT (source_row_mapping_id) DO UPDATE SET
        status = 'current',
        superseded_at = NULL,
        result_version_id = excluded.result_version_id;
    UPDATE data_table_row_identities
       SET is_current = 1,
           physical_row_number = NEW.start_row + row_ordinal,
           superseded_at = NULL,
           repositioned_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')
     WHERE batch_id = 'dteb_' || NEW.id;
    INSERT OR IGNORE INTO data_table_row_identities (
        id, batch_id, data_table_resource_id, source_file_resource_id, row_ordinal,
        physical_row_number, is_current, created_at)
    WITH RECURSIVE ordinals(n) AS (
        SELECT 0 WHERE NEW.row_count > 0
        UNION ALL
        SELECT n + 1 FROM ordinals WHERE n + 1 < NEW.row_count
    )
    SELECT 'dtri_' || lower(hex(randomblob(16))), 'dteb_' || NEW.id, NEW.data_table_resource_id,
           NEW.file_resource_id, n, NEW.start_row + n, 1, NEW.created_at
      FROM ordinals;
END;

CREATE TRIGGER IF NOT EXISTS trg_dtfr_reposition_stable_rows
AFTER UPDATE OF start_row, end_row ON data_table_file_rows
FOR EACH ROW
BEGIN
    UPDATE data_table_row_identities
       SET physical_row_number = NEW.start_row + row_ordinal,
           repositioned_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')
     WHERE batch_id = 'dteb_' || NEW.id
       AND is_current = 1;
END;

CREATE TRIGGER IF NOT EXISTS trg_dtfr_archive_stable_batch
AFTER DELETE ON data_table_file_rows
FOR EACH ROW
BEGIN
    UPDATE data_table_extraction_batches
       SET status = 'historical', superseded_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')
     WHERE source_row_mapping_id = OLD.id
       AND status = 'current';
    UPDATE data_table_row_identities
       SET is_current = 0, superseded_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')
     WHERE batch_id = 'dteb_' || OLD.id
       AND is_current = 1;
END;
)sql";
}

}  // namespace tallow::migrations::entries
