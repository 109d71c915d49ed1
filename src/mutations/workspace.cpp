/*
 * Creates, updates and deletes workspaces, keeping a database row and a JSON manifest on disk for
 * each. Create and update follow one path: fill in and check the values, commit the row in an
 * immediate transaction, then write the manifest, where a failure is only logged because the row
 * is already committed. Creation is split into smaller steps that pass a NewWorkspace along, so
 * preparing must come before inserting or writing. Deletion checks that the row exists and hands
 * its SQL to the shared removal routine.
 */
#include "mutations/workspace.h"

#include <fmt/format.h>

#include <optional>

#include "base/ids.h"
#include "base/stderr_line.h"
#include "base/time.h"
#include "base/unicode.h"
#include "json/value.h"
#include "json/writer.h"
#include "mutations/catalog_error.h"
#include "mutations/removal.h"
#include "mutations/root_manifest.h"
#include "queries/trees.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

std::string workspace_manifest_text(const WorkspaceManifest& m) {
  json::Object o;
  o.set("description", m.description);
  o.set("icon", m.icon);
  o.set("id", m.id);
  o.set("name", m.name);
  o.set("section", m.section);
  o.set("star", false);
  o.set("type", m.type);
  o.set("updated_at", m.updated_at);
  return json::write_pretty(json::Value(std::move(o)));
}

namespace {

// Tests for an empty string only, so callers trim first: a name of three spaces becomes "" and is
// refused.
void require_name(const std::string& name) {
  if (name.empty()) throw CatalogError::validation("workspace name cannot be empty");
}

// The comparison is exact, so "Shared" with a capital is refused.
void require_type(const std::string& type) {
  if (type != "personal" && type != "shared") {
    throw CatalogError::validation(
        fmt::format("invalid workspace type: {} (must be 'personal' / 'shared')", type));
  }
}

struct StoredWorkspace {
  std::string name, type, icon, description, section, manifest_path;
};

}  // namespace

NewWorkspace prepare_workspace(const CreateWorkspaceParams& params) {
  NewWorkspace ws;
  ws.name = std::string(base::trim(params.name));
  require_name(ws.name);
  require_type(params.type);
  ws.id = "workspace-" + base::new_uuid_v4();
  ws.type = params.type;
  ws.icon = params.icon.value_or("folder");
  ws.description = params.description.value_or("");
  ws.section = params.type == "shared" ? "shares" : "workspaces";
  ws.locked = params.locked.value_or(false);
  // This one timestamp serves as created_at and updated_at in the row and as updated_at in the
  // manifest, so all three agree on a new workspace.
  ws.created_at = base::now_rfc3339_utc();
  return ws;
}

void insert_workspace_row(sqlite::Connection& conn, const NewWorkspace& ws) {
  // The literal manifest_path must name the file that write_workspace_files creates, since
  // update_workspace_record later passes the stored path to the manifest rewrite.
  conn.execute(
      "INSERT INTO workspaces (id, name, type, icon, description, section, star, locked, "
      "manifest_path, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, '.velko/workspace.json', "
      "?8, ?8)",
      ws.id, ws.name, ws.type, ws.icon, ws.description, ws.section, ws.locked ? 1 : 0,
      ws.created_at);
}

void write_workspace_files(const std::filesystem::path& profile_dir, const NewWorkspace& ws) {
  // The braces fill WorkspaceManifest by position. All its fields are strings, so a swapped pair
  // would compile and silently write wrong values; keep the order of the struct.
  write_root_manifest(profile_dir, ws.id, "workspace.json",
                      workspace_manifest_text({ws.description, ws.icon, ws.id, ws.name, ws.section,
                                               ws.type, ws.created_at}));
}

queries::WorkspaceRecord new_workspace_record(const NewWorkspace& ws) {
  queries::WorkspaceRecord record;
  record.id = ws.id;
  record.name = ws.name;
  record.type = ws.type;
  record.icon = ws.icon;
  // An empty description stays unset in the record, although the row stores it as an empty string.
  if (!ws.description.empty()) record.description = ws.description;
  record.locked = ws.locked;
  return record;
}

queries::WorkspaceRecord create_workspace_record(sqlite::Connection& conn,
                                                 const std::filesystem::path& profile_dir,
                                                 const CreateWorkspaceParams& params) {
  const NewWorkspace ws = prepare_workspace(params);
  try {
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    insert_workspace_row(conn, ws);
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  try {
    write_workspace_files(profile_dir, ws);
  } catch (const Error& e) {
    base::write_stderr_line(fmt::format("[create_workspace] {}\n", e.text()));
  }
  return new_workspace_record(ws);
}

queries::WorkspaceRecord update_workspace_record(sqlite::Connection& conn,
                                                 const std::filesystem::path& profile_dir,
                                                 const UpdateWorkspaceParams& params) {
  std::optional<StoredWorkspace> stored;
  try {
    stored = conn.prepare_cached(
                     "SELECT name, type, icon, description, section, manifest_path FROM "
                     "workspaces WHERE id = ?1")
                 .query_optional(
                     [](sqlite::Statement& s) {
                       // Columns are read by position, so the SELECT list, these indexes and the
                       // field order of StoredWorkspace must change together.
                       return StoredWorkspace{s.get<std::string>(0), s.get<std::string>(1),
                                              s.get<std::string>(2), s.get<std::string>(3),
                                              s.get<std::string>(4), s.get<std::string>(5)};
                     },
                     params.workspace_id);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  if (!stored) throw CatalogError::workspace_not_found(params.workspace_id);
  WorkspaceManifest m;
  m.id = params.workspace_id;
  m.name = params.name ? std::string(base::trim(*params.name)) : stored->name;
  // Runs on the final name, whether it came from the request or from the row.
  require_name(m.name);
  m.type = params.type.value_or(stored->type);
  require_type(m.type);
  m.icon = params.icon.value_or(stored->icon);
  m.description = params.description.value_or(stored->description);
  // A shared workspace goes under "shares". A personal one stored under "shares" moves to
  // "workspaces", and one stored under another section stays there, so turning a shared workspace
  // personal gives "workspaces".
  m.section = m.type == "shared"            ? "shares"
              : stored->section == "shares" ? "workspaces"
                                            : stored->section;
  m.updated_at = base::now_rfc3339_utc();
  try {
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    conn.execute(
        "UPDATE workspaces SET name = ?2, type = ?3, icon = ?4, description = ?5, section = ?6, "
        "updated_at = ?7 WHERE id = ?1",
        m.id, m.name, m.type, m.icon, m.description, m.section, m.updated_at);
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  try {
    rewrite_root_manifest(profile_dir, m.id, stored->manifest_path, workspace_manifest_text(m));
  } catch (const Error& e) {
    base::write_stderr_line(fmt::format("[update_workspace] {}\n", e.text()));
  }
  // Only the changed workspace's rows are read: a rename costs its own tree, not every one.
  std::optional<queries::WorkspaceRecord> record =
      queries::load_workspace_tree(conn, params.workspace_id);
  // The transaction has ended, so another connection may have deleted the row before this read.
  if (!record) throw CatalogError::workspace_not_found(params.workspace_id);
  return std::move(*record);
}

void delete_workspace_record(sqlite::Connection& conn, const std::filesystem::path& profile_dir,
                             std::string_view workspace_id) {
  std::int64_t found = 0;
  try {
    // A DELETE that matches no row is not an error in SQLite, so this count is what turns an
    // unknown id into WorkspaceNotFound.
    found = conn.query_row(
        "SELECT COUNT(*) FROM workspaces WHERE id = ?1",
        [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, workspace_id);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  if (found == 0) throw CatalogError::workspace_not_found(workspace_id);
  // References are deleted in both directions, so other workspaces keep none that point at the
  // removed one.
  remove_root_for_good(
      conn, profile_dir, workspace_id,
      "SELECT id, workspace_id, manifest_path, kind FROM resources WHERE workspace_id = ?1",
      {"DELETE FROM cross_space_refs WHERE source_workspace_id = ?1 OR target_workspace_id = ?1",
       "DELETE FROM workspaces WHERE id = ?1"},
      "delete_workspace");
}

}  // namespace tallow::mutations
