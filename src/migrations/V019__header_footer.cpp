/*
 * Returns the SQL for header and footer texts, at most one row per resource since file_id is the
 * primary key. An insert may leave out the two flags, as the V019 data migration does, and gets 0
 * for both.
 */
#include "migrations/entries.h"

namespace tallow::migrations::entries {

std::string v019_header_footer() {
  return R"sql(
CREATE TABLE IF NOT EXISTS data_table_header_footer (
    file_id TEXT PRIMARY KEY REFERENCES resources(id) ON DELETE CASCADE,
    header_left TEXT NOT NULL DEFAULT '',
    header_center TEXT NOT NULL DEFAULT '',
    header_right TEXT NOT NULL DEFAULT '',
    footer_left TEXT NOT NULL DEFAULT '',
    footer_center TEXT NOT NULL DEFAULT '',
    footer_right TEXT NOT NULL DEFAULT '',
    different_first INTEGER NOT NULL DEFAULT 0,
    different_odd_even INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_dthf_file_id ON data_table_header_footer(file_id);
)sql";
}

}  // namespace tallow::migrations::entries
