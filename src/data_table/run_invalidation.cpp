#include "data_table/run_invalidation.h"

#include <optional>
#include <string>

#include "data_table/sql_error_prefix.h"

namespace tallow::data_table {

namespace {

std::int64_t invalidate_pair(sqlite::Connection& conn, std::string_view file_id,
                             std::string_view data_table_id, std::string_view now) {
  const std::int64_t changed = with_sql_error_prefix("定向失效抽取 run 失败: ", [&] {
    return conn.execute(
        "UPDATE data_table_extraction_runs\n"
        "         SET status = 'invalidated', invalidated_at = ?1, updated_at = ?1\n"
        "         WHERE source_file_resource_id = ?2 AND data_table_resource_id = ?3\n"
        "           AND status != 'invalidated'",
        now, file_id, data_table_id);
  });
  expire_confirmation_requests_of_invalidated_pair(conn, file_id, data_table_id, now);
  return changed;
}

}  // namespace

std::int64_t expire_confirmation_requests_of_invalidated_pair(sqlite::Connection& conn,
                                                              std::string_view file_id,
                                                              std::string_view data_table_id,
                                                              std::string_view now) {
  const bool exists = with_sql_error_prefix("failed to inspect confirmation request table: ", [&] {
    return conn.table_exists("data_table_confirmation_requests");
  });
  if (!exists) return 0;
  return with_sql_error_prefix("failed to expire invalidated confirmation requests: ", [&] {
    return conn.execute(
        "UPDATE data_table_confirmation_requests SET status = 'expired', updated_at = ?1 "
        "WHERE status = 'pending' AND extraction_run_id IN ("
        "SELECT id FROM data_table_extraction_runs WHERE source_file_resource_id = ?2 "
        "AND data_table_resource_id = ?3 AND status = 'invalidated')",
        now, file_id, data_table_id);
  });
}

std::int64_t invalidate_extraction_runs_of_pair(sqlite::Connection& conn, std::string_view file_id,
                                                std::string_view data_table_id,
                                                std::string_view now) {
  const bool exists = with_sql_error_prefix("检查抽取 run 表失败: ", [&] {
    return conn.query_row(
        "SELECT EXISTS(\n"
        "                SELECT 1 FROM sqlite_master\n"
        "                WHERE type = 'table' AND name = 'data_table_extraction_runs'\n"
        "             )",
        [](sqlite::Statement& s) { return s.get<bool>(0); });
  });
  if (!exists) return 0;
  if (!conn.is_autocommit()) return invalidate_pair(conn, file_id, data_table_id, now);

  std::optional<sqlite::Transaction> tx;
  with_sql_error_prefix("开启定向失效事务失败: ",
                        [&] { tx.emplace(conn, sqlite::Behavior::Immediate); });
  const std::int64_t changed = invalidate_pair(conn, file_id, data_table_id, now);
  // A failed COMMIT rolls back, so no transaction stays open.
  with_sql_error_prefix("提交定向失效事务失败: ", [&] { tx->commit(); });
  return changed;
}

}  // namespace tallow::data_table
