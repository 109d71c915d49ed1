#include "migrations/entries.h"

namespace tallow::migrations::entries {

// The defaults write UTC to the second with a trailing "Z", the form SQLite's strftime gives.
std::string v025_data_table_field_mappings() {
  return R"sql(
CREATE TABLE IF NOT EXISTS data_table_field_mappings (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    workspace_id TEXT NOT NULL,
    data_table_resource_id TEXT NOT NULL,
    data_table_field_key TEXT NOT NULL,
    data_table_field_name TEXT NOT NULL,
    source_label TEXT NOT NULL,
    confidence REAL NOT NULL DEFAULT 0.8,
    mapping_type TEXT NOT NULL DEFAULT 'direct',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
    UNIQUE (data_table_resource_id, data_table_field_key, source_label)
);
CREATE INDEX IF NOT EXISTS idx_field_mappings_table ON data_table_field_mappings(data_table_resource_id);
)sql";
}

}  // namespace tallow::migrations::entries
