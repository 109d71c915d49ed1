#include "mutations/workspace.h"

#include <fmt/format.h>

#include "base/ids.h"
#include "base/time.h"
#include "base/unicode.h"
#include "json/value.h"
#include "json/writer.h"
#include "mutations/catalog_error.h"
#include "mutations/root_manifest.h"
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

queries::WorkspaceRecord create_workspace_record(sqlite::Connection& conn,
                                                 const std::filesystem::path& profile_dir,
                                                 const CreateWorkspaceParams& params) {
  const std::string name(base::trim(params.name));
  if (name.empty()) throw CatalogError::validation("workspace name cannot be empty");
  if (params.type != "personal" && params.type != "shared") {
    throw CatalogError::validation(
        fmt::format("invalid workspace type: {} (must be 'personal' / 'shared')", params.type));
  }

  const std::string id = "workspace-" + base::new_uuid_v4();
  const std::string icon = params.icon.value_or("folder");
  const std::string description = params.description.value_or("");
  const std::string section = params.type == "shared" ? "shares" : "workspaces";
  const bool locked = params.locked.value_or(false);
  const std::string now = base::now_rfc3339_utc();

  try {
    sqlite::Transaction tx(conn);
    conn.execute(
        "INSERT INTO workspaces (id, name, type, icon, description, section, star, locked, "
        "manifest_path, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, '.velko/workspace.json', "
        "?8, ?8)",
        id, name, params.type, icon, description, section, locked ? 1 : 0, now);
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }

  write_new_root_manifest(
      profile_dir, id, "workspace.json",
      workspace_manifest_text({description, icon, id, name, section, params.type, now}),
      "create_workspace");

  queries::WorkspaceRecord record;
  record.id = id;
  record.name = name;
  record.type = params.type;
  record.icon = icon;
  if (!description.empty()) record.description = description;
  record.locked = locked;
  return record;
}

}  // namespace tallow::mutations
