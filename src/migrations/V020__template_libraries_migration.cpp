#include "migrations/entries.h"

namespace tallow::migrations::entries {

// Template libraries used to be workspaces of type 'template_library'. The workspaces table is
// copied once, the libraries move to their own table under their old ids (so their folders stay
// where they are), and their resources and templates learn the library they belong to.
void v020_template_libraries_migration(sqlite::Connection& conn) {
  conn.execute_batch(
      "CREATE TABLE IF NOT EXISTS workspaces_bak_v02213 AS SELECT * FROM workspaces");
  conn.execute(
      "INSERT INTO template_libraries (id, name, icon, description, locked, manifest_path,"
      " created_at, updated_at)"
      " SELECT w.id, w.name, w.icon, w.description, w.locked, w.manifest_path, w.created_at,"
      " w.updated_at FROM workspaces w WHERE w.type = 'template_library'"
      " AND NOT EXISTS (SELECT 1 FROM template_libraries t WHERE t.id = w.id)");
  conn.execute(
      "UPDATE resources SET library_id = workspace_id WHERE library_id IS NULL"
      " AND workspace_id IN (SELECT id FROM workspaces WHERE type = 'template_library')");
  conn.execute(
      "UPDATE extraction_templates SET library_id = workspace_id WHERE library_id IS NULL"
      " AND workspace_id IN (SELECT id FROM workspaces WHERE type = 'template_library')");
  conn.execute("DELETE FROM workspaces WHERE type = 'template_library'");
}

}  // namespace tallow::migrations::entries
