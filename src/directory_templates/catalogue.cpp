/*
 * Lists, looks up, renames and deletes rows of the directory_templates table, taking the database
 * lock anew for each piece of SQL. The reads share one column list and one row reader. Failures
 * are treated differently: the lists throw when a statement cannot be prepared or bound but keep
 * the rows read before a failing step, the lookup by id answers nothing on a database error, and
 * rename and delete throw, also when no row has the id.
 */
#include "directory_templates/catalogue.h"

#include <fmt/format.h>

#include "base/time.h"
#include "base/unicode.h"
#include "db/state.h"
#include "mutations/resource_rows.h"
#include "sqlite/sqlite.h"

namespace tallow::directory_templates {

namespace {

// Adjacent string literals are joined at compile time, so each query is a single constant. A
// column changed here changes in all three queries, and read_directory_template_row must follow.
#define TM_TEMPLATE_COLUMNS                                                                    \
  "SELECT id, library_id, name, description, source_workspace_id, source_folder_resource_id, " \
  "metadata_json, structure_json, created_at, updated_at FROM directory_templates"

constexpr std::string_view kSelectAll = TM_TEMPLATE_COLUMNS " ORDER BY name ASC";
constexpr std::string_view kSelectByLibrary =
    TM_TEMPLATE_COLUMNS " WHERE library_id = ?1 ORDER BY name ASC";
constexpr std::string_view kSelectById = TM_TEMPLATE_COLUMNS " WHERE id = ?1";

#undef TM_TEMPLATE_COLUMNS

// Counted in code points, not bytes: 200 Chinese characters of three UTF-8 bytes each pass at 600
// bytes, and a 201st is refused.
constexpr std::size_t kMaxNameCodePoints = 200;

// Steps the bound statement to its end or to its first failing step.
std::vector<DirectoryTemplate> read_rows(sqlite::Statement& stmt) {
  // If the third step throws, the caller gets the two rows already read and no sign of the error.
  std::vector<DirectoryTemplate> out;
  sqlite::ResetGuard reset(stmt);
  try {
    while (stmt.step()) out.push_back(read_directory_template_row(stmt));
  } catch (const sqlite::SqliteError&) {}
  return out;
}

// `library_id` must be given exactly when `sql` contains ?1; `command` only names the caller in
// error texts.
std::vector<DirectoryTemplate> list_rows(const db::DbState& db, std::string_view sql,
                                         std::string_view command,
                                         const std::optional<std::string>& library_id) {
  auto conn = db::lock_db(db);
  sqlite::Statement* stmt = nullptr;
  try {
    stmt = &conn->prepare_cached(sql);
  } catch (const sqlite::SqliteError& e) {
    throw Error(fmt::format("prepare {} 失败: {}", command, e.text()));
  }
  try {
    // SQLite refuses to bind a statement that is still in the middle of a run, so a cached one is
    // reset first.
    stmt->reset();
    if (library_id) stmt->bind(1, *library_id);
  } catch (const sqlite::SqliteError& e) {
    throw Error(fmt::format("query {} 失败: {}", command, e.text()));
  }
  return read_rows(*stmt);
}

std::optional<DirectoryTemplate> read_by_id(sqlite::Connection& conn,
                                            const std::string& template_id) {
  return conn.prepare_cached(kSelectById).query_optional(read_directory_template_row, template_id);
}

}  // namespace

std::vector<DirectoryTemplate> list_directory_templates(const db::DbState& db) {
  return list_rows(db, kSelectAll, "list_directory_templates", std::nullopt);
}

std::vector<DirectoryTemplate> list_directory_templates_by_library(const db::DbState& db,
                                                                   const std::string& library_id) {
  return list_rows(db, kSelectByLibrary, "list_directory_templates_by_library", library_id);
}

std::optional<DirectoryTemplate> get_directory_template(const db::DbState& db,
                                                        const std::string& template_id) {
  auto conn = db::lock_db(db);
  try {
    return read_by_id(*conn, template_id);
  } catch (const sqlite::SqliteError&) {
    return std::nullopt;
  }
}

std::string delete_directory_template(const db::DbState& db, const std::string& template_id) {
  std::int64_t deleted = 0;
  {
    auto conn = db::lock_db(db);
    try {
      deleted = conn->prepare("DELETE FROM directory_templates WHERE id = ?1").execute(template_id);
    } catch (const sqlite::SqliteError& e) {
      throw Error("DELETE directory_templates 失败: " + e.text());
    }
  }
  // No row deleted means the id is unknown. The check runs after the inner block has released the
  // lock.
  if (deleted == 0) throw Error(fmt::format(fmt::runtime(kTemplateNotFound), template_id));
  return template_id;
}

// Emptiness is judged on the trimmed name, but length on the name as passed. With a space at each
// end, 200 letters count as 202 and fail here, yet pass through rename_directory_template, which
// trims first.
void validate_directory_template_name(std::string_view name) {
  if (base::trim(name).empty()) throw Error("目录模板名称不能为空");
  if (base::code_point_count(name) > kMaxNameCodePoints) throw Error("目录模板名称过长(>200 字符)");
  mutations::validate_resource_name(name);
}

DirectoryTemplate rename_directory_template(const db::DbState& db, const std::string& template_id,
                                            const std::string& new_name) {
  const std::string name(base::trim(new_name));
  validate_directory_template_name(name);
  const std::string now = base::now_rfc3339_utc();
  std::int64_t changed = 0;
  {
    auto conn = db::lock_db(db);
    try {
      changed =
          conn->prepare("UPDATE directory_templates SET name = ?1, updated_at = ?2 WHERE id = ?3")
              .execute(name, now, template_id);
    } catch (const sqlite::SqliteError& e) {
      throw Error("UPDATE directory_templates.name 失败: " + e.text());
    }
  }
  // SQLite counts a matched row even when the new name equals the old one, so zero means that the
  // id is unknown, not that nothing differed.
  if (changed == 0) throw Error(fmt::format(fmt::runtime(kTemplateNotFound), template_id));
  // A delete may come between the two sections; the read-back then reports it.
  auto conn = db::lock_db(db);
  try {
    return conn->prepare_cached(kSelectById).query_row(read_directory_template_row, template_id);
  } catch (const sqlite::SqliteError& e) {
    throw Error("重命名后回查目录模板失败: " + e.text());
  }
}

}  // namespace tallow::directory_templates
