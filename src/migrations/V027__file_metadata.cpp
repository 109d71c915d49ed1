#include "migrations/entries.h"

namespace tallow::migrations::entries {

// Embedded file metadata lives apart from resources so workspace listings stay fast.
std::string v027_file_metadata() {
  return R"sql(
CREATE TABLE IF NOT EXISTS file_metadata (
    resource_id TEXT PRIMARY KEY REFERENCES resources(id) ON DELETE CASCADE,
    exif_json TEXT,
    pdf_json TEXT,
    office_json TEXT,
    media_json TEXT,
    file_hash TEXT,
    extracted_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_file_metadata_hash ON file_metadata(file_hash);
)sql";
}

}  // namespace tallow::migrations::entries
