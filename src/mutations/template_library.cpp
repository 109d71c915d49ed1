#include "mutations/template_library.h"

#include "base/ids.h"
#include "base/time.h"
#include "base/unicode.h"
#include "json/value.h"
#include "json/writer.h"
#include "mutations/catalog_error.h"
#include "mutations/root_manifest.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

namespace {

std::string create_manifest_text(const std::string& description, const std::string& icon,
                                 const std::string& id, bool locked, const std::string& name,
                                 const std::string& updated_at) {
  json::Object o;
  o.set("description", description);
  o.set("icon", icon);
  o.set("id", id);
  o.set("locked", locked);
  o.set("name", name);
  o.set("updated_at", updated_at);
  return json::write_pretty(json::Value(std::move(o)));
}

}  // namespace

queries::TemplateLibraryRecord create_template_library_record(
    sqlite::Connection& conn, const std::filesystem::path& profile_dir,
    const CreateTemplateLibraryParams& params) {
  const std::string name(base::trim(params.name));
  if (name.empty()) throw CatalogError::validation("template library name cannot be empty");

  const std::string id = "library-" + base::new_uuid_v4();
  const std::string icon = params.icon.value_or("template_library");
  const std::string description = params.description.value_or("");
  const bool locked = params.locked.value_or(false);
  const std::string now = base::now_rfc3339_utc();

  try {
    sqlite::Transaction tx(conn);
    conn.execute(
        "INSERT INTO template_libraries (id, name, icon, description, locked, manifest_path, "
        "created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, '.velko/template_library.json', ?6, ?6)",
        id, name, icon, description, locked ? 1 : 0, now);
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }

  write_new_root_manifest(profile_dir, id, "template_library.json",
                          create_manifest_text(description, icon, id, locked, name, now),
                          "create_template_library");

  queries::TemplateLibraryRecord record;
  record.id = id;
  record.name = name;
  record.icon = icon;
  if (!description.empty()) record.description = description;
  record.locked = locked;
  return record;
}

}  // namespace tallow::mutations
