/*
 * Builds its SQL from the shared template library definitions, then adds a nullable library_id to
 * resources and extraction_templates. The partial indexes hold only rows that have a library, so
 * rows without one take no space there.
 */
#include "migrations/entries.h"
#include "migrations/tables.h"

namespace tallow::migrations::entries {

std::string v020_template_libraries() {
  std::string sql(tables::kTemplateLibraries);
  sql += tables::kTemplateLibrariesNameIndex;
  sql += R"sql(
ALTER TABLE resources ADD COLUMN library_id TEXT;
ALTER TABLE extraction_templates ADD COLUMN library_id TEXT;
CREATE INDEX IF NOT EXISTS idx_resources_library ON resources(library_id)
    WHERE library_id IS NOT NULL;
CREATE INDEX IF NOT EXISTS idx_ext_tpl_library ON extraction_templates(library_id)
    WHERE library_id IS NOT NULL;
)sql";
  return sql;
}

}  // namespace tallow::migrations::entries
