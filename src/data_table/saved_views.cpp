/*
 * Keeps named SQLite views over a data table's mirror together with their records in
 * data_table_views. SQL passes through validate_data_table_view_sql, which puts the mirror's name
 * in place of the logical one, and check_view_sql_access, which compiles the result under a read
 * authorizer. save_data_table_view does no rewriting or prefixing: it creates and records the name
 * and SQL exactly as given. The file_id column of the record decides which table owns a view, and
 * both saving and deleting check it first.
 */
#include "data_table/saved_views.h"

#include <sqlite3.h>

#include "base/time.h"
#include "base/unicode.h"
#include "data_table/guarded_query.h"
#include "data_table/mirror.h"
#include "db/data_table_names.h"
#include "sqlite/identifier.h"

namespace tallow::data_table {

TALLOW_JSON_DEFINE_RECORD(DataTableViewRecord, "DataTableViewRecord",
                          field("view_name", &DataTableViewRecord::view_name),
                          field("query_sql", &DataTableViewRecord::query_sql),
                          field("description", &DataTableViewRecord::description),
                          field("created_at", &DataTableViewRecord::created_at))

namespace {

// Counted in bytes, which equal characters here because validated names are ASCII.
constexpr std::size_t kMaxViewNameLength = 128;
constexpr std::string_view kOneStatementOnly = "SQL 预编译失败: only one statement is allowed";

// Prepares the first statement of `sql` and refuses anything but white space after it.
sqlite::Statement prepare_single(sqlite::Connection& conn, std::string_view sql) {
  // SQLite leaves in `tail` whatever follows the first statement, whose semicolon is already
  // consumed. "SELECT 1; " passes, "SELECT 1; SELECT 2" is refused. The refusal is a plain Error,
  // so the callers' SqliteError handlers let it through without their own prefix.
  std::string_view tail;
  sqlite::Statement stmt = conn.prepare(sql, tail);
  if (!base::trim(tail).empty()) throw Error(std::string(kOneStatementOnly));
  return stmt;
}

// The data table that owns a stored view name, if any.
std::optional<std::string> view_owner(sqlite::Connection& conn, std::string_view view_name) {
  try {
    return conn.query_optional(
        "SELECT file_id FROM data_table_views WHERE view_name = ?1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, view_name);
  } catch (const sqlite::SqliteError& e) {
    throw Error("查询视图归属失败: " + e.text());
  }
}

// The authorizer while a view of the table is replaced: the guarded reads, and the schema
// changes of that one view.
sqlite::AuthorizerFn view_save_authorizer(std::string_view resource_id, std::string view_name) {
  sqlite::AuthorizerFn reads = guarded_read_authorizer({db::mirror_table_name(resource_id), "", false});
  // The closure owns both the read authorizer and the name, so it holds no reference to the
  // arguments of this call.
  return [reads = std::move(reads), view_name = std::move(view_name)](
             int action, const char* arg1, const char* arg2, const char* db,
             const char* accessor) -> int {
    // SQLite passes null for arguments an action doesn't use, and a string_view must not be built
    // from a null pointer.
    const std::string_view name = arg1 != nullptr ? arg1 : "";
    // The schema table, which a view's creation and removal read and write.
    const bool schema = name == "sqlite_master" || name == "sqlite_schema";
    switch (action) {
      case SQLITE_CREATE_VIEW:
      case SQLITE_DROP_VIEW:
        return name == view_name ? SQLITE_OK : SQLITE_DENY;
      case SQLITE_DELETE:  // dropping a view also names the view itself
        return schema || name == view_name ? SQLITE_OK : SQLITE_DENY;
      // Creating a view writes its row into the schema table. Writes to other tables are denied,
      // including data_table_views, so the record can only be written once this authorizer is
      // gone.
      case SQLITE_INSERT:
      case SQLITE_UPDATE:
        return schema ? SQLITE_OK : SQLITE_DENY;
      case SQLITE_READ:
        if (schema && accessor == nullptr) return SQLITE_OK;
        return reads(action, arg1, arg2, db, accessor);
      default:
        return reads(action, arg1, arg2, db, accessor);
    }
  };
}

}  // namespace

// Works byte by byte, so any non-ASCII letter fails on its first UTF-8 byte. A leading digit is
// accepted; such a name is valid in SQL only when quoted, as the statements below do.
std::string validate_sql_identifier(std::string_view name) {
  if (name.empty()) throw Error("标识符不能为空");
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) throw Error("标识符 '" + std::string(name) + "' 包含非法字符(只允许字母/数字/下划线)");
  }
  return std::string(name);
}

std::string build_physical_view_name(std::string_view resource_id, std::string_view requested) {
  std::string id(resource_id);
  // This copy serves only the check on the next lines: "a-b" is tested as "a_b", and any other odd
  // character in the id is refused.
  for (char& c : id) {
    if (c == '-') c = '_';
  }
  validate_sql_identifier(id);
  validate_sql_identifier(requested);
  const std::string prefix = saved_view_prefix(resource_id);
  // Feeding an earlier result back in returns the same name instead of adding the prefix twice.
  if (requested.starts_with(prefix)) return std::string(requested);
  // A prefix of 20 characters leaves room for 108 of the requested name. The comparison comes
  // first because the sizes are unsigned and the subtraction would wrap for a longer prefix.
  const std::size_t room =
      prefix.size() >= kMaxViewNameLength ? 0 : kMaxViewNameLength - prefix.size();
  return prefix + std::string(requested.substr(0, room));
}

std::string validate_data_table_view_sql(std::string_view resource_id, std::string_view sql) {
  check_query_sql_safety(sql);
  // The lowered copy is only searched. ASCII lowering keeps every byte position, so offsets found
  // in it also apply to `sql`, whose own case is preserved in the output.
  const std::string lower = base::ascii_lower(sql);
  if (lower.find(kLogicalTableName) == std::string::npos) {
    throw Error("LOGICAL_TABLE_REQUIRED: 视图 SQL 必须使用 current_data_table");
  }
  // Must run before the replacement below, which itself puts the physical name into the text.
  if (is_physical_mirror_reference(lower)) {
    throw Error("PHYSICAL_TABLE_FORBIDDEN: 视图 SQL 不允许引用物理镜像表名");
  }
  const std::string table = db::mirror_table_name(resource_id);
  std::string out;
  out.reserve(sql.size() + 16);
  std::size_t from = 0;
  // For "SELECT 1 FROM Current_Data_Table t" the match is at 14: the first 14 characters are
  // copied, the mirror's name is added, and `from` moves to 32. The append after the loop adds "
  // t".
  for (std::size_t at = lower.find(kLogicalTableName); at != std::string::npos;
       at = lower.find(kLogicalTableName, from)) {
    out.append(sql.substr(from, at - from));
    out += table;
    from = at + kLogicalTableName.size();
  }
  out.append(sql.substr(from));
  return out;
}

void check_view_sql_access(sqlite::Connection& conn, std::string_view resource_id,
                           std::string_view rewritten_sql) {
  const sqlite::ScopedAuthorizer guard(
      conn, guarded_read_authorizer({db::mirror_table_name(resource_id), "", false}));
  try {
    // SQLite asks the authorizer while it compiles, so a forbidden read fails here without a row
    // being fetched. The statement is dropped unexecuted.
    prepare_single(conn, "EXPLAIN QUERY PLAN " + std::string(rewritten_sql));
  } catch (const sqlite::SqliteError& e) {
    throw Error("VIEW_SQL_ACCESS_DENIED: " + e.text());
  }
}

void save_data_table_view(sqlite::Connection& conn, std::string_view resource_id,
                          std::string_view view_name, std::string_view sql,
                          const std::optional<std::string>& description) {
  validate_sql_identifier(view_name);
  // No owner means a new view and the same owner means a replacement; only a different owner is
  // refused.
  if (const auto owner = view_owner(conn, view_name); owner && *owner != resource_id) {
    throw Error("VIEW_RESOURCE_MISMATCH: 视图 " + std::string(view_name) + " 属于其他数据表");
  }
  check_query_sql_safety(sql);

  const std::string name(view_name);
  const std::string quoted = sqlite::quote_identifier(name);
  // Outside a caller's transaction the write lock is taken first (sqlite/transaction.h).
  std::optional<sqlite::Transaction> writer;
  // Inside a caller's transaction `writer` stays empty, and the savepoint alone undoes a failed
  // save.
  if (conn.is_autocommit()) {
    try {
      writer.emplace(conn, sqlite::Behavior::Immediate);
    } catch (const sqlite::SqliteError& e) {
      throw Error("更新视图失败: " + e.text());
    }
  }
  // Declared after `writer`, so when an exception unwinds, the savepoint is closed before the
  // transaction around it.
  sqlite::Savepoint savepoint(conn, "save_data_table_view");
  {
    // The inner block ends the authorizer's scope before the record is inserted, which it would
    // deny.
    const sqlite::ScopedAuthorizer guard(conn, view_save_authorizer(resource_id, name));
    try {
      // CREATE VIEW stores its SELECT without resolving the tables in it, so the query is compiled
      // by itself to bring its reads before the authorizer.
      prepare_single(conn, sql);  // the reads the view will make, under the guard
    } catch (const sqlite::SqliteError& e) {
      throw Error("创建视图失败: " + name + " - " + e.text());
    }
    try {
      // SQLite has no CREATE OR REPLACE VIEW. If the creation below fails, the savepoint brings
      // the dropped view back.
      conn.execute_batch("DROP VIEW IF EXISTS " + quoted);
    } catch (const sqlite::SqliteError& e) {
      throw Error("更新视图失败: " + e.text());
    }
    try {
      prepare_single(conn, "CREATE VIEW " + quoted + " AS " + std::string(sql)).raw_execute();
    } catch (const sqlite::SqliteError& e) {
      throw Error("创建视图失败: " + name + " - " + e.text());
    }
  }
  try {
    // The id depends only on table and name, so saving again produces the same id. created_at is
    // set anew each time, which moves a replaced view to the top of the newest-first listing.
    conn.execute(
        "INSERT OR REPLACE INTO data_table_views"
        " (id, file_id, view_name, query_sql, description, created_at)"
        " VALUES (?, ?, ?, ?, ?, ?)",
        "view_" + std::string(resource_id) + "_" + name, resource_id, name, sql, description,
        base::now_rfc3339_utc());
    // Releasing only merges the changes into the enclosing transaction; they become permanent with
    // the commit here or, without `writer`, with the caller's.
    savepoint.release();
    if (writer) writer->commit();
  } catch (const sqlite::SqliteError& e) {
    throw Error("记录视图失败: " + e.text());
  }
}

std::vector<DataTableViewRecord> list_data_table_views_for_file(sqlite::Connection& conn,
                                                                std::string_view resource_id) {
  sqlite::Statement stmt;
  try {
    stmt = conn.prepare(
        "SELECT view_name, query_sql, description, created_at FROM data_table_views"
        " WHERE file_id = ? ORDER BY created_at DESC");
    stmt.bind_all(resource_id);
  } catch (const sqlite::SqliteError& e) {
    throw Error("查询视图列表失败: " + e.text());
  }
  std::vector<DataTableViewRecord> views;
  // One row that fails to step or to read abandons the whole listing, so a caller gets a complete
  // list or an error. The separate handlers only tell the two cases apart.
  while (true) {
    try {
      if (!stmt.step()) break;
    } catch (const sqlite::SqliteError& e) {
      throw Error("读取视图行失败: " + e.text());
    }
    try {
      views.push_back({stmt.get<std::string>(0), stmt.get<std::string>(1),
                       stmt.get<std::optional<std::string>>(2), stmt.get<std::string>(3)});
    } catch (const sqlite::SqliteError& e) {
      throw Error("读取视图失败: " + e.text());
    }
  }
  return views;
}

void delete_data_table_view(sqlite::Connection& conn, std::string_view resource_id,
                            std::string_view view_name) {
  validate_sql_identifier(view_name);
  const auto owner = view_owner(conn, view_name);
  if (!owner) throw Error("VIEW_NOT_FOUND: 当前数据表不存在视图 " + std::string(view_name));
  if (*owner != resource_id) {
    throw Error("VIEW_RESOURCE_MISMATCH: 视图 " + std::string(view_name) + " 不属于当前数据表");
  }
  try {
    // IF EXISTS lets a record be cleaned up even when its view is already gone.
    conn.execute_batch("DROP VIEW IF EXISTS " + sqlite::quote_identifier(view_name));
  } catch (const sqlite::SqliteError& e) {
    throw Error("删除视图失败: " + std::string(view_name) + " - " + e.text());
  }
  try {
    conn.execute("DELETE FROM data_table_views WHERE file_id = ?1 AND view_name = ?2", resource_id,
                 view_name);
  } catch (const sqlite::SqliteError& e) {
    throw Error("清理视图记录失败: " + e.text());
  }
}

}  // namespace tallow::data_table
