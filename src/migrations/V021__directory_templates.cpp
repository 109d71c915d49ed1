/*
 * Returns the SQL for stored directory templates. The library, source workspace and source folder
 * ids are plain text without foreign keys, so a template stays when what it names is deleted. Both
 * indexes leave out rows whose key is NULL.
 */
#include "migrations/entries.h"

namespace tallow::migrations::entries {

std::string v021_directory_templates() {
  return R"sql(
CREATE TABLE IF NOT EXISTS directory_templates (
    id TEXT PRIMARY KEY,
    library_id TEXT,
    name TEXT NOT NULL,
    description TEXT,
    source_workspace_id TEXT,
    source_folder_resource_id TEXT,
    metadata_json TEXT,
    structure_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_dir_tpl_library ON directory_templates(library_id)
    WHERE library_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_dir_tpl_source_folder ON directory_templates(source_folder_resource_id)
    WHERE source_folder_resource_id IS NOT NULL;
)sql";
}

}  // namespace tallow::migrations::entries
