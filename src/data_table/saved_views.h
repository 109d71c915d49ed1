#pragma once
// Saved views: SQLite views over a data table's mirror that the assistant keeps for later
// questions, with one row each in data_table_views. View SQL is written against
// "current_data_table", checked, rewritten to the mirror's name and proved to read nothing else.
// Every function takes the connection its caller holds and throws tallow::Error with the texts
// below.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
#include "sqlite/sqlite.h"

namespace tallow::data_table {

struct DataTableViewRecord {
  std::string view_name;
  std::string query_sql;
  std::optional<std::string> description;  // written as null when none
  std::string created_at;

  bool operator==(const DataTableViewRecord&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(DataTableViewRecord);

// Returns `name` when it is a non-empty run of ASCII letters, digits and "_". Throws
// "标识符不能为空" or "标识符 '{name}' 包含非法字符(只允许字母/数字/下划线)".
std::string validate_sql_identifier(std::string_view name);

// "view_{id with _}__{name}", the whole cut to 128 characters; a name that already carries the
// prefix is kept. Throws validate_sql_identifier's errors.
std::string build_physical_view_name(std::string_view resource_id, std::string_view requested);

// Screens the SQL, requires "current_data_table" and refuses physical mirror names, then
// replaces every "current_data_table" (any ASCII case) by the mirror's name. Throws the screen's
// refusal, "LOGICAL_TABLE_REQUIRED: …" or "PHYSICAL_TABLE_FORBIDDEN: …".
std::string validate_data_table_view_sql(std::string_view resource_id, std::string_view sql);

// Prepares (only) "EXPLAIN QUERY PLAN " + the SQL under the read authorizer of the mirror. Throws
// "SQL 预编译失败: only one statement is allowed" when anything follows the first statement, or
// "VIEW_SQL_ACCESS_DENIED: {SQLite's error}".
void check_view_sql_access(sqlite::Connection& conn, std::string_view resource_id,
                           std::string_view rewritten_sql);

// Creates (or replaces) the view and its record in one savepoint, the read authorizer installed
// while the view is made, so a failure leaves neither. Throws validate_sql_identifier's errors,
// "VIEW_RESOURCE_MISMATCH: 视图 {name} 属于其他数据表", "查询视图归属失败: …", the screen's refusal,
// "SQL 预编译失败: only one statement is allowed", "更新视图失败: …", "创建视图失败: {name} - …" or
// "记录视图失败: …".
void save_data_table_view(sqlite::Connection& conn, std::string_view resource_id,
                          std::string_view view_name, std::string_view sql,
                          const std::optional<std::string>& description);

// The table's views, newest first. Throws "查询视图列表失败: …", "读取视图行失败: …" or
// "读取视图失败: …".
std::vector<DataTableViewRecord> list_data_table_views_for_file(sqlite::Connection& conn,
                                                                std::string_view resource_id);

// Drops a view of the table and its record. Throws validate_sql_identifier's errors,
// "VIEW_NOT_FOUND: 当前数据表不存在视图 {name}", "VIEW_RESOURCE_MISMATCH: 视图 {name} 不属于当前数据表",
// "查询视图归属失败: …", "删除视图失败: {name} - …" or "清理视图记录失败: …".
void delete_data_table_view(sqlite::Connection& conn, std::string_view resource_id,
                            std::string_view view_name);

}  // namespace tallow::data_table
