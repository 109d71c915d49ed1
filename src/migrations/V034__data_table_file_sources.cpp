#include "migrations/entries.h"

namespace tallow::migrations::entries {

// The source relation of a data table and a file outlives the file (only the data table is a
// foreign key), so a table's audit trail survives a permanent deletion. Every written row range
// refreshes its source record through the trigger. The back-fill skips ranges whose data table is
// gone: such rows can only come from a connection without foreign keys, and a foreign key failure
// here would make the database impossible to open.
std::string v034_data_table_file_sources() {
  return R"sql(
CREATE TABLE IF NOT EXISTS data_table_file_sources (
    data_table_resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    file_resource_id TEXT NOT NULL,
    source_status TEXT NOT NULL DEFAULT 'active' CHECK (source_status IN ('active', 'recoverable', 'lost')),
    last_known_file_name TEXT NOT NULL,
    last_known_file_path TEXT,
    source_deleted_at TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (data_table_resource_id, file_resource_id)
);
CREATE INDEX IF NOT EXISTS idx_dtfs_file_status ON data_table_file_sources(file_resource_id, source_status);
CREATE INDEX IF NOT EXISTS idx_dtfs_table_status ON data_table_file_sources(data_table_resource_id, source_status);

INSERT OR IGNORE INTO data_table_file_sources (
    data_table_resource_id, file_resource_id, source_status, last_known_file_name,
    last_known_file_path, source_deleted_at, created_at, updated_at)
SELECT fr.data_table_resource_id, fr.file_resource_id, 'active', fr.file_name,
       (SELECT r.rel_path FROM resources r WHERE r.id = fr.file_resource_id),
       NULL, fr.created_at, fr.created_at
  FROM data_table_file_rows fr
 WHERE EXISTS (SELECT 1 FROM resources t WHERE t.id = fr.data_table_resource_id)
 ORDER BY fr.created_at, fr.id;

CREATE TRIGGER IF NOT EXISTS trg_dtfr_upsert_file_source
AFTER INSERT ON data_table_file_rows
FOR EACH ROW
BEGIN
    INSERT INTO data_table_file_sources (
        data_table_resource_id, file_resource_id, source_status, last_known_file_name,
        last_known_file_path, source_deleted_at, created_at, updated_at)
    VALUES (NEW.data_table_resource_id, NEW.file_resource_id, 'active', NEW.file_name,
            (SELECT r.rel_path FROM resources r WHERE r.id = NEW.file_resource_id),
            NULL, NEW.created_at, NEW.created_at)
    ON CONFLICT (data_table_resource_id, file_resource_id) DO UPDATE SET
        source_status = 'active',
        last_known_file_name = excluded.last_known_file_name,
        last_known_file_path = excluded.last_known_file_path,
        source_deleted_at = NULL,
        updated_at = excluded.updated_at;
END;
)sql";
}

}  // namespace tallow::migrations::entries
