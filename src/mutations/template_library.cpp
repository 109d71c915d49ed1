/*
 * Creates, updates and deletes template libraries and moves templates into them, keeping the
 * database row and the manifest on disk in step. The row leads: create and update commit it first
 * and write the manifest afterwards, and a manifest that fails is logged, not thrown, so the
 * database stays the record of what exists. Creation is split into steps that pass one
 * NewTemplateLibrary along, which lets the row insert join a larger transaction. Update and delete
 * read the stored row first, because its lock flag decides what is allowed. SQLite errors caught
 * here leave as CatalogError.
 */
#include "mutations/template_library.h"

#include <fmt/format.h>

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

namespace {

// For a new library updated_at is the creation time, the same value the row gets.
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

// The manifest an update writes: the create form without "locked".
std::string update_manifest_text(const std::string& description, const std::string& icon,
                                 const std::string& id, const std::string& name,
                                 const std::string& updated_at) {
  json::Object o;
  o.set("description", description);
  o.set("icon", icon);
  o.set("id", id);
  o.set("name", name);
  o.set("updated_at", updated_at);
  return json::write_pretty(json::Value(std::move(o)));
}

// Filled by position from the SELECT in update_template_library_record, so members and columns
// must keep the same order; the first four are all strings, and a swap would still compile.
struct StoredLibrary {
  std::string name, icon, description, manifest_path;
  std::int64_t locked = 0;
};

}  // namespace

// Makes the id and time once, so that the row, the manifest and the answered record carry the same
// ones. Nothing is stored here, so a blank name fails before the database or the disk is touched.
NewTemplateLibrary prepare_template_library(const CreateTemplateLibraryParams& params) {
  NewTemplateLibrary lib;
  lib.name = std::string(base::trim(params.name));
  if (lib.name.empty()) throw CatalogError::validation("template library name cannot be empty");
  lib.id = "library-" + base::new_uuid_v4();
  // Defaults replace only absent fields; an icon given as an empty string stays empty.
  lib.icon = params.icon.value_or("template_library");
  lib.description = params.description.value_or("");
  lib.locked = params.locked.value_or(false);
  lib.created_at = base::now_rfc3339_utc();
  return lib;
}

// The manifest_path stored here is what an update later hands to rewrite_root_manifest, so it has
// to name the file that write_template_library_files creates. Parameter ?6 fills both times with
// the creation time.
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
  // An empty description is left unset, so a request without one and a request with "" get the
  // same answer.
  if (!lib.description.empty()) record.description = lib.description;
  record.locked = lib.locked;
  return record;
}

queries::TemplateLibraryRecord create_template_library_record(
    sqlite::Connection& conn, const std::filesystem::path& profile_dir,
    const CreateTemplateLibraryParams& params) {
  const NewTemplateLibrary lib = prepare_template_library(params);
  try {
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    insert_template_library_row(conn, lib);
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  // The row is already committed. Throwing here would report a failure for a library that exists,
  // and a repeated request would create a second one under a new id.
  try {
    write_template_library_files(profile_dir, lib);
  } catch (const Error& e) {
    base::write_stderr_line(fmt::format("[create_template_library] {}\n", e.text()));
  }
  return new_template_library_record(lib);
}

queries::TemplateLibraryRecord update_template_library_record(
    sqlite::Connection& conn, const std::filesystem::path& profile_dir,
    const UpdateTemplateLibraryParams& params) {
  std::optional<StoredLibrary> stored;
  try {
    stored = conn.prepare_cached(
                     "SELECT name, icon, description, manifest_path, locked FROM "
                     "template_libraries WHERE id = ?1")
                 .query_optional(
                     [](sqlite::Statement& s) {
                       return StoredLibrary{s.get<std::string>(0), s.get<std::string>(1),
                                            s.get<std::string>(2), s.get<std::string>(3),
                                            s.get<std::int64_t>(4)};
                     },
                     params.library_id);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  if (!stored) throw CatalogError::template_library_not_found(params.library_id);
  // A given name is trimmed before the checks below, so one made only of spaces becomes empty and
  // is refused; an absent name keeps the stored one.
  const std::string name = params.name ? std::string(base::trim(*params.name)) : stored->name;
  if (name.empty()) throw CatalogError::validation("template library name cannot be empty");
  // The comparison uses the trimmed name, so a locked library accepts a request that repeats its
  // name (" Base " for "Base") and can still change its icon and description.
  if (stored->locked != 0 && name != stored->name) {
    throw CatalogError::validation(
        fmt::format("模板库 {} 已锁定,不可改名(系统默认模板库)", params.library_id));
  }
  const std::string icon = params.icon.value_or(stored->icon);
  const std::string description = params.description.value_or(stored->description);
  const std::string now = base::now_rfc3339_utc();
  try {
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    // Name, icon and description are all written each time, absent ones with the value read above,
    // and updated_at is set even when nothing else differs.
    conn.execute(
        "UPDATE template_libraries SET name = ?2, icon = ?3, description = ?4, updated_at = ?5 "
        "WHERE id = ?1",
        params.library_id, name, icon, description, now);
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  try {
    // The file is located by the path stored in the row, and its text carries the same time as the
    // row just committed.
    rewrite_root_manifest(profile_dir, params.library_id, stored->manifest_path,
                          update_manifest_text(description, icon, params.library_id, name, now));
  } catch (const Error& e) {
    base::write_stderr_line(fmt::format("[update_template_library] {}\n", e.text()));
  }
  // The libraries are read again after the commit because the answer needs the library's tree,
  // which the row read earlier does not hold.
  for (queries::TemplateLibraryRecord& record : queries::list_template_library_trees(conn)) {
    if (record.id == params.library_id) return std::move(record);
  }
  // Reached when the list read back does not hold the library. The UPDATE's row count is not
  // looked at, so a library removed since the first read ends here.
  throw CatalogError::template_library_not_found(params.library_id);
}

void delete_template_library_record(sqlite::Connection& conn,
                                    const std::filesystem::path& profile_dir,
                                    std::string_view library_id) {
  // Empty means there is no such library, 0 means unlocked and any other value locked; a plain
  // number could not tell the first two apart.
  std::optional<std::int64_t> locked;
  try {
    locked = conn.query_optional(
        "SELECT locked FROM template_libraries WHERE id = ?1",
        [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, library_id);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
  if (!locked) throw CatalogError::template_library_not_found(library_id);
  if (*locked != 0) {
    throw CatalogError::validation(
        fmt::format("模板库 {} 已锁定,不可删除(系统默认模板库)", library_id));
  }
  // Reached only for an existing, unlocked library. Parameter ?1 is the library id in each
  // statement: the SELECT finds the resources to remove, and the deletes clear both template
  // tables before the library row that those templates name.
  remove_root_for_good(conn, profile_dir, library_id,
                       "SELECT id, workspace_id, manifest_path, kind FROM resources WHERE "
                       "workspace_id = ?1 OR library_id = ?1",
                       {"DELETE FROM extraction_templates WHERE library_id = ?1",
                        "DELETE FROM directory_templates WHERE library_id = ?1",
                        "DELETE FROM template_libraries WHERE id = ?1"},
                       "delete_template_library");
}

void move_template_into_library(sqlite::Connection& conn,
                                const MoveTemplateToLibraryParams& params) {
  // Holds what differs between the two template tables, so the same steps serve both. The update
  // statements must number their parameters alike (library, time, template), because one execute
  // call binds them for either table.
  struct Table {
    const char* count_sql;
    const char* update_sql;
    const char* missing;    // "{}": the template id
    const char* unchanged;  // "{}": the template id
  };
  static constexpr Table kDirectory{
      "SELECT COUNT(*) FROM directory_templates WHERE id = ?1",
      "UPDATE directory_templates SET library_id = ?1, updated_at = ?2 WHERE id = ?3",
      "directory_templates 表中不存在 id={} 的目录模板",
      "UPDATE directory_templates 未影响任何行(id={})"};
  static constexpr Table kExtraction{
      "SELECT COUNT(*) FROM extraction_templates WHERE id = ?1",
      "UPDATE extraction_templates SET library_id = ?1, updated_at = ?2 WHERE id = ?3",
      "extraction_templates 表中不存在 id={} 的模板",
      "UPDATE extraction_templates 未影响任何行(id={})"};
  const auto count = [&](const char* sql, std::string_view id) {
    return conn.query_row(
        sql, [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, id);
  };
  try {
    if (count("SELECT COUNT(*) FROM template_libraries WHERE id = ?1", params.target_library_id) ==
        0) {
      throw CatalogError::template_library_not_found(params.target_library_id);
    }
    // The template's existence check and its update share one write transaction, so no other
    // connection can delete the template between them.
    sqlite::Transaction tx(conn, sqlite::Behavior::Immediate);
    // "directory_template" selects kDirectory, while "file_template" and "data_table" share
    // kExtraction. Anything else, such as "folder", leaves a null pointer, which has to be refused
    // before table is used.
    const Table* table =
        params.template_type == "directory_template" ? &kDirectory
        : params.template_type == "file_template" || params.template_type == "data_table"
            ? &kExtraction
            : nullptr;
    if (table == nullptr) {
      throw CatalogError::validation(fmt::format(
          "不支持的 template_type: {}(合法值: file_template / data_table / directory_template)",
          params.template_type));
    }
    if (count(table->count_sql, params.template_id) == 0) {
      // The message is picked at run time, so fmt needs fmt::runtime in place of its compile-time
      // format check; each message must therefore keep exactly one "{}" for the id.
      throw CatalogError::validation(fmt::format(fmt::runtime(table->missing), params.template_id));
    }
    // SQLite counts a matched row as changed even when its values stay the same, so moving a
    // template into the library that already holds it succeeds and only renews updated_at.
    if (conn.execute(table->update_sql, params.target_library_id, base::now_rfc3339_utc(),
                     params.template_id) == 0) {
      throw CatalogError::validation(
          fmt::format(fmt::runtime(table->unchanged), params.template_id));
    }
    tx.commit();
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
}

}  // namespace tallow::mutations
