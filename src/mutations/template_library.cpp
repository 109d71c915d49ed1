#include "mutations/template_library.h"

#include <fmt/format.h>

#include "base/ids.h"
#include "base/stderr_line.h"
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

NewTemplateLibrary prepare_template_library(const CreateTemplateLibraryParams& params) {
  NewTemplateLibrary lib;
  lib.name = std::string(base::trim(params.name));
  if (lib.name.empty()) throw CatalogError::validation("template library name cannot be empty");
  lib.id = "library-" + base::new_uuid_v4();
  lib.icon = params.icon.value_or("template_library");
  lib.description = params.description.value_or("");
  lib.locked = params.locked.value_or(false);
  lib.created_at = base::now_rfc3339_utc();
  return lib;
}

void insert_template_library_row(sqlite::Connection& conn, const NewTemplateLibrary& lib) {
  conn.execute(
      "INSERT INTO template_libraries (id, name, icon, description, locked, manifest_path, "
      "created_at, updated_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, '.velko/template_library.json', ?6, ?6)",
      lib.id, lib.name, lib.icon, lib.description, lib.locked ? 1 : 0, lib.created_at);
}

void write_template_library_files(const std::filesystem::path& profile_dir,
                                  const NewTemplateLibrary& lib) {
  write_root_manifest(profile_dir, lib.id, "template_library.json",
                      create_manifest_text(lib.description, lib.icon, lib.id, lib.locked, lib.name,
                                           lib.created_at));
}

queries::TemplateLibraryRecord new_template_library_record(const NewTemplateLibrary& lib) {
  queries::TemplateLibraryRecord record;
  record.id = lib.id;
  record.name = lib.name;
  record.icon = lib.icon;
  if (!lib.description.empty()) record.description = lib.description;
  record.locked = lib.locked;
  return record;
}

queries::TemplateLibraryRecord create_template_library_record(
    sqlite::Connection& conn, const std::filesystem::path& profile_dir,
    const CreateTemplateLibraryParams& params) {
  const NewTemplateLibrary lib = prepare_template_library(params);
  try {
    sqlite::Transaction tx(conn);
    insert_template_library_row(conn, lib);
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  try {
    write_template_library_files(profile_dir, lib);
  } catch (const Error& e) {
    base::write_stderr_line(fmt::format("[create_template_library] {}\n", e.text()));
  }
  return new_template_library_record(lib);
}

}  // namespace tallow::mutations
