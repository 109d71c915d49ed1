#include "migrations/entries.h"

namespace tallow::migrations::entries {

// Template library rows carry their library's id in workspace_id from here on. Both tables are
// copied first; a later run keeps the first copies and finds nothing left to rewrite.
std::string v022_unify_workspace_id() {
  return R"sql(
CREATE TABLE IF NOT EXISTS resources_bak_v022 AS SELECT * FROM resources;
CREATE TABLE IF NOT EXISTS extraction_templates_bak_v022 AS SELECT * FROM extraction_templates;
UPDATE resources SET workspace_id = library_id
 WHERE library_id IS NOT NULL AND workspace_id <> library_id;
UPDATE extraction_templates SET workspace_id = library_id
 WHERE library_id IS NOT NULL AND workspace_id <> library_id;
)sql";
}

}  // namespace tallow::migrations::entries
