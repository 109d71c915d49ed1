/*
 * Returns the SQL for the table that records which row range of a data table belongs to which
 * file. No constraint ties row_count to start_row and end_row, so the writer has to keep the three
 * in step.
 */
#include "migrations/entries.h"

namespace tallow::migrations::entries {

std::string v023_data_table_file_rows() {
  return R"sql(
CREATE TABLE IF NOT EXISTS data_table_file_rows (
    id TEXT PRIMARY KEY,
    data_table_resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    file_resource_id TEXT NOT NULL REFERENCES resources(id) ON DELETE CASCADE,
    file_name TEXT NOT NULL,
    start_row INTEGER NOT NULL,
    end_row INTEGER NOT NULL,
    row_count INTEGER NOT NULL,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_dtfr_file ON data_table_file_rows(file_resource_id);
CREATE INDEX IF NOT EXISTS idx_dtfr_data_table ON data_table_file_rows(data_table_resource_id);
)sql";
}

}  // namespace tallow::migrations::entries
