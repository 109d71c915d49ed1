#include "mutations/template_library.h"

#include <fmt/format.h>

#include <cstdio>
#include <system_error>

#include "base/fs.h"
#include "base/ids.h"
#include "base/time.h"
#include "base/unicode.h"
#include "json/value.h"
#include "json/writer.h"
#include "mutations/catalog_error.h"
#include "mutations/resource_rows.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

namespace {

void write_stderr_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::string create_manifest_text(const std::string& description, const std::string& icon, const std::string& id,
                                 bool locked, const std::string& name, const std::string& updated_at) {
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

queries::TemplateLibraryRecord create_template_library_record(sqlite::Connection& conn,
                                                              const std::filesystem::path& profile_dir,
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
        "INSERT INTO template_libraries (id, name, icon, description, locked, manifest_path, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, '.velko/template_library.json', ?6, ?6)",
        id, name, icon, description, locked ? 1 : 0, now);
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }

  const std::filesystem::path velko = resolve_workspace_path(profile_dir, id, ".velko");
  std::error_code ec;
  std::filesystem::create_directories(velko, ec);
  if (ec) {
    write_stderr_line(fmt::format("[create_template_library] failed to create dir {}: {}\n", velko.string(),
                                  base::os_error_text(ec.value())));
  } else {
    const std::filesystem::path file = velko / "template_library.json";
    try {
      base::write_file_atomic(file, create_manifest_text(description, icon, id, locked, name, now));
    } catch (const base::OsError& e) {
      write_stderr_line(
          fmt::format("[create_template_library] failed to write manifest {}: {}\n", file.string(), e.text()));
    }
  }

  queries::TemplateLibraryRecord record;
  record.id = id;
  record.name = name;
  record.icon = icon;
  if (!description.empty()) record.description = description;
  record.locked = locked;
  return record;
}

}  // namespace tallow::mutations
