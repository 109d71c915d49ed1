/*
 * Stores and lists the ties between folders and data tables in folder_data_table_bindings. The
 * listing queries and the read-back after an insert share one SELECT and one row reader, so a
 * binding whose folder or table is in the recycle bin drops out of both alike. Creating checks the
 * two ends, inserts, then reads the pair back, all under one hold of the database lock. Updating
 * and deleting go straight to the row by id, without a check that it exists. SQL errors get a
 * prefix naming the failed step before they reach the caller.
 */
#include "auto_extraction/folder_bindings.h"

#include <fmt/format.h>

#include "auto_extraction/tree_walks.h"
#include "base/error.h"
#include "base/time.h"
#include "data_table/source_rows.h"
#include "data_table/sql_error_prefix.h"
#include "db/state.h"
#include "sqlite/sqlite.h"

namespace tallow::auto_extraction {

// The stored columns go out under snake_case keys, the two names joined from resources under
// camelCase ones. The keys are spelled out here, so renaming a member leaves the JSON unchanged.
TALLOW_JSON_DEFINE_RECORD(FolderDataTableBinding, "FolderDataTableBinding",
                          field("id", &FolderDataTableBinding::id),
                          field("workspace_id", &FolderDataTableBinding::workspace_id),
                          field("folder_resource_id", &FolderDataTableBinding::folder_resource_id),
                          field("data_table_resource_id",
                                &FolderDataTableBinding::data_table_resource_id),
                          field("binding_config", &FolderDataTableBinding::binding_config),
                          field("enabled", &FolderDataTableBinding::enabled),
                          field("created_at", &FolderDataTableBinding::created_at),
                          field("updated_at", &FolderDataTableBinding::updated_at),
                          field("folderName", &FolderDataTableBinding::folder_name),
                          field("dataTableName", &FolderDataTableBinding::data_table_name))

namespace {

using data_table::with_sql_error_prefix;

// The column order is what read_folder_binding_row counts on. The text must begin with exactly
// "SELECT ", which the AboveFile query cuts off to put DISTINCT in front, and must end before any
// WHERE, since each user appends its own.
constexpr std::string_view kBindingSelect =
    "SELECT b.id, b.workspace_id, b.folder_resource_id, b.data_table_resource_id,"
    " b.binding_config, b.enabled, b.created_at, b.updated_at, f.name, d.name"
    " FROM folder_data_table_bindings b"
    " JOIN resources f ON f.id = b.folder_resource_id AND f.deleted_at IS NULL"
    " JOIN resources d ON d.id = b.data_table_resource_id AND d.deleted_at IS NULL";

// Reads by position, so a column added to kBindingSelect belongs at the end or has to be matched
// here. The configuration and the two names may be NULL; a NULL there becomes an empty optional.
FolderDataTableBinding read_folder_binding_row(sqlite::Statement& s) {
  using Opt = std::optional<std::string>;
  return {s.get<std::string>(0), s.get<std::string>(1), s.get<std::string>(2),
          s.get<std::string>(3), s.get<Opt>(4),         s.get<std::int64_t>(5) != 0,
          s.get<std::string>(6), s.get<std::string>(7), s.get<Opt>(8),
          s.get<Opt>(9)};
}

// Builds the id from the creation time plus a hex tail: 1700000000 seconds and 5 nanoseconds give
// 1700000000005, written 18bcfe56805.
std::string new_binding_id(std::string_view created_at) {
  const base::Timestamp first = base::now_utc();
  const base::Timestamp second = base::now_utc();
  // A clock before 1970 gives 0 for the part concerned, which keeps a negative number out of the
  // unsigned sum.
  const std::uint64_t nanos = first.seconds >= 0 ? first.nanos : 0;
  const std::uint64_t seconds = second.seconds >= 0 ? static_cast<std::uint64_t>(second.seconds) : 0;
  return fmt::format("bind_{}_{:x}", created_at, seconds * 1000 + nanos);
}

// Tells whether the query yields a row for the id and workspace. No row is a plain false; only an
// SQL error throws, under the given prefix.
bool found(sqlite::Connection& conn, std::string_view sql, std::string_view prefix,
           std::string_view id, std::string_view workspace_id) {
  return with_sql_error_prefix(prefix, [&] {
    return conn.prepare_cached(sql)
        .query_optional([](sqlite::Statement&) { return true; }, id, workspace_id)
        .has_value();
  });
}

// The command name goes into the error texts of query_folder_bindings, so each query reports under
// its own name.
struct QueryText {
  std::string_view command;
  std::string sql;
};

// The texts are built once, on first use, and live until the program ends, so the reference stays
// valid. In the upward walk, a file in folder B inside top folder A yields B at depth 1 and A at
// depth 2, then stops because A has no parent. The seen list holds ids wrapped in separators, so a
// parent loop ends the walk and an id that is merely part of another does not match; the depth cap
// bounds it as well.
const QueryText& query_text(BindingQuery query) {
  static const QueryText of_folder{
      "list_folder_bindings",
      std::string(kBindingSelect) + " WHERE b.folder_resource_id = ?1 ORDER BY b.created_at ASC"};
  static const QueryText active{"check_folder_bindings",
                                std::string(kBindingSelect) +
                                    " WHERE b.folder_resource_id = ?1 AND b.enabled = 1"
                                    " ORDER BY b.created_at ASC"};
  static const QueryText of_workspace{
      "list_workspace_bindings",
      std::string(kBindingSelect) + " WHERE b.workspace_id = ?1 ORDER BY b.created_at ASC"};
  // The walk goes up from the resource's parent through live folders; a folder in the recycle
  // bin is collected but not climbed over.
  static const QueryText above_file{
      "list_file_bindings",
      fmt::format(
          "WITH RECURSIVE up(folder_id, depth, seen) AS ("
          " SELECT parent_id, 1, {sep} || parent_id || {sep} FROM resources"
          " WHERE id = ?1 AND deleted_at IS NULL AND parent_id IS NOT NULL"
          " UNION ALL"
          " SELECT r.parent_id, u.depth + 1, u.seen || r.parent_id || {sep}"
          " FROM up u JOIN resources r ON r.id = u.folder_id"
          " WHERE r.deleted_at IS NULL AND r.parent_id IS NOT NULL AND u.depth < {cap}"
          " AND instr(u.seen, {sep} || r.parent_id || {sep}) = 0)"
          " SELECT DISTINCT {columns}"
          " WHERE b.folder_resource_id IN (SELECT folder_id FROM up)"
          " ORDER BY b.created_at ASC",
          fmt::arg("sep", kWalkSeparatorSql), fmt::arg("cap", kMaxWalkDepth),
          fmt::arg("columns", kBindingSelect.substr(std::string_view("SELECT ").size())))};
  // AboveFile leaves the switch and is answered by the final return, so the function has a result
  // on every path.
  switch (query) {
    case BindingQuery::OfFolder: return of_folder;
    case BindingQuery::ActiveOfFolder: return active;
    case BindingQuery::OfWorkspace: return of_workspace;
    case BindingQuery::AboveFile: break;
  }
  return above_file;
}

}  // namespace

FolderDataTableBinding create_folder_binding_record(
    const db::DbState& db, std::string_view workspace_id, std::string_view folder_id,
    std::string_view data_table_id, const std::optional<std::string>& binding_config) {
  db::DbState::Guard conn = db::lock_db(db);
  // One reading of the clock serves the id, created_at and updated_at, so a fresh binding shows
  // equal times.
  const std::string now = base::now_rfc3339_utc();
  const std::string id = new_binding_id(now);
  const bool folder_ok = found(*conn,
                               "SELECT 1 FROM resources WHERE id = ?1 AND workspace_id = ?2"
                               " AND kind = 'folder' AND deleted_at IS NULL",
                               "校验绑定文件夹失败: ", folder_id, workspace_id);
  // A data table is a file resource whose recognition result carries table meta; meta that is NULL
  // or only spaces does not count. The workspace condition here and on the folder keeps a binding
  // within one workspace.
  const bool table_ok = found(*conn,
                              "SELECT 1 FROM resources r WHERE r.id = ?1 AND r.workspace_id = ?2"
                              " AND r.kind = 'file' AND r.deleted_at IS NULL AND EXISTS ("
                              "SELECT 1 FROM file_recognition_results fr WHERE fr.file_id = r.id"
                              " AND fr.data_table_meta IS NOT NULL"
                              " AND TRIM(fr.data_table_meta) <> '')",
                              "校验绑定数据表失败: ", data_table_id, workspace_id);
  // Both checks have run by now, so an SQL error in the table check surfaces even when the folder
  // was already found missing.
  if (!folder_ok || !table_ok) throw Error(std::string(kBindingTargetsNotFound));
  // OR IGNORE passes over a row that conflicts with a stored one without an error, so success here
  // does not mean that this id was written.
  with_sql_error_prefix("INSERT folder_data_table_bindings 失败: ", [&] {
    conn->execute(
        "INSERT OR IGNORE INTO folder_data_table_bindings (id, workspace_id,"
        " folder_resource_id, data_table_resource_id, binding_config, enabled, created_at,"
        " updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?6)",
        id, workspace_id, folder_id, data_table_id, binding_config, now);
  });
  // Looks up by folder and table, not by the new id, because an earlier binding of the pair may
  // have been kept under its own id.
  static const std::string read_back =
      std::string(kBindingSelect) +
      " WHERE b.folder_resource_id = ?1 AND b.data_table_resource_id = ?2";
  return with_sql_error_prefix("查询刚创建的绑定失败: ", [&] {
    return conn->query_row(read_back, read_folder_binding_row, folder_id, data_table_id);
  });
}

void update_folder_binding(const db::DbState& db, std::string_view binding_id,
                           std::optional<bool> enabled,
                           const std::optional<std::string>& binding_config) {
  db::DbState::Guard conn = db::lock_db(db);
  const std::string now = base::now_rfc3339_utc();
  // Parameter numbers are handed out as parts are added. With only enabled given, the text is
  // "enabled = ?1, updated_at = ?2 WHERE id = ?3"; with neither, updated_at is ?1 and the id ?2.
  // Since updated_at is always there, the trailing commas never leave a broken list.
  std::string sql = "UPDATE folder_data_table_bindings SET ";
  int next = 1;
  if (enabled) sql += fmt::format("enabled = ?{}, ", next++);
  // An absent configuration leaves the stored one alone, while an empty string overwrites it; this
  // function cannot set it back to NULL.
  if (binding_config) sql += fmt::format("binding_config = ?{}, ", next++);
  sql += fmt::format("updated_at = ?{} WHERE id = ?{}", next, next + 1);
  with_sql_error_prefix("UPDATE folder_data_table_bindings 失败: ", [&] {
    sqlite::Statement stmt = conn->prepare(sql);
    // Binds under the same conditions and in the same order as the text was built; changing one
    // side alone would put values in the wrong columns.
    int index = 1;
    if (enabled) stmt.bind(index++, *enabled ? 1 : 0);
    if (binding_config) stmt.bind(index++, *binding_config);
    stmt.bind(index++, now);
    stmt.bind(index, binding_id);
    stmt.raw_execute();
  });
}

void delete_folder_binding(const db::DbState& db, std::string_view binding_id) {
  db::DbState::Guard conn = db::lock_db(db);
  with_sql_error_prefix("DELETE folder_data_table_bindings 失败: ", [&] {
    // An id that matches no row deletes nothing and raises no error.
    conn->execute("DELETE FROM folder_data_table_bindings WHERE id = ?", binding_id);
  });
}

std::vector<FolderDataTableBinding> query_folder_bindings(const db::DbState& db,
                                                          BindingQuery query,
                                                          std::string_view key) {
  const QueryText& text = query_text(query);
  db::DbState::Guard conn = db::lock_db(db);
  // Preparing and binding are wrapped apart so that each failure gets its own text. The statement
  // is the connection's cached one, so the guard has to be held until the rows are read.
  sqlite::Statement* stmt =
      with_sql_error_prefix(fmt::format("prepare {} 失败: ", text.command),
                            [&] { return &conn->prepare_cached(text.sql); });
  with_sql_error_prefix(fmt::format("query {} 失败: ", text.command),
                        [&] { stmt->bind_all(key); });
  std::vector<FolderDataTableBinding> bindings;
  data_table::for_each_readable_row(
      *stmt, [&](sqlite::Statement& row) { bindings.push_back(read_folder_binding_row(row)); });
  return bindings;
}

}  // namespace tallow::auto_extraction
