/*
 * Creates three tables that hang off resources: recognition results, synchronisation state and
 * saved views. Each refers to its resource by file_id and is cleared with it through ON DELETE
 * CASCADE, which SQLite applies only on connections with foreign keys enabled.
 */
#include "migrations/entries.h"

namespace tallow::migrations::entries {

// Recognition results (file_hash comes with V026), the state of each data table's SQLite mirror
// and the saved views over it.
std::string v014_data_table_infrastructure() {
  // As primary key, file_id allows one recognition result and one sync row per resource; views
  // have their own id, so a file can have several under different names.
  return R"sql(
CREATE TABLE IF NOT EXISTS file_recognition_results (
    file_id TEXT PRIMARY KEY REFERENCES resources(id) ON DELETE CASCADE,
    summary TEXT,
    structured_data TEXT,
    data_table_meta TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS data_table_sync_meta (
    file_id TEXT PRIMARY KEY REFERENCES resources(id) ON DELETE CASCADE,
    last_synced_at TEXT NOT NULL,
    row_count INTEGER NOT NULL DEFAULT 0,
    xlsx_mtime INTEGER NOT NULL DEFAULT 0,
    xlsx_size INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS data_table_views (
    id TEXT PRIMARY KEY,
    file_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    view_name TEXT NOT NULL,
    query_sql TEXT NOT NULL,
    description TEXT,
    created_at TEXT NOT NULL,
    UNIQUE (file_id, view_name)
);
CREATE INDEX IF NOT EXISTS idx_frr_file_id ON file_recognition_results(file_id);
CREATE INDEX IF NOT EXISTS idx_dtv_file_id ON data_table_views(file_id);
)sql";
}

}  // namespace tallow::migrations::entries
