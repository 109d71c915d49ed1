/*
 * Retires extraction runs of a (source file, data table) pair and takes their confirmation
 * requests out of 'pending'. invalidate_extraction_runs_of_pair checks for the run table, then
 * works in the caller's transaction or in one of its own; both paths end in invalidate_pair. The
 * expiry updates find requests through the run's stored status, so runs must be marked before
 * requests are expired. The timestamps come from the caller's `now`.
 */
#include "data_table/run_invalidation.h"

#include <optional>
#include <string>

#include "data_table/sql_error_prefix.h"

namespace tallow::data_table {

namespace {

// Returns the number of runs changed and drops the number of requests expired. It needs an open
// transaction so that both updates stand or fall together.
std::int64_t invalidate_pair(sqlite::Connection& conn, std::string_view file_id,
                             std::string_view data_table_id, std::string_view now) {
  const std::int64_t changed = with_sql_error_prefix("定向失效抽取 run 失败: ", [&] {
    // The status test keeps the first invalidated_at: a second call for the same pair matches no
    // run and returns 0.
    return conn.execute(
        "UPDATE data_table_extraction_runs\n"
        "         SET status = 'invalidated', invalidated_at = ?1, updated_at = ?1\n"
        "         WHERE source_file_resource_id = ?2 AND data_table_resource_id = ?3\n"
        "           AND status != 'invalidated'",
        now, file_id, data_table_id);
  });
  // Must follow the update above, because its subquery looks for runs already stored as
  // 'invalidated'. It also catches requests still pending on runs invalidated earlier, even when
  // `changed` is 0.
  expire_confirmation_requests_of_invalidated_pair(conn, file_id, data_table_id, now);
  return changed;
}

constexpr std::string_view kExpireFailed = "failed to expire invalidated confirmation requests: ";

}  // namespace

bool confirmation_requests_table_exists(sqlite::Connection& conn) {
  return with_sql_error_prefix("failed to inspect confirmation request table: ", [&] {
    return conn.table_exists("data_table_confirmation_requests");
  });
}

void close_pending_confirmation_request_for_attempt(sqlite::Connection& conn,
                                                    std::string_view run_id,
                                                    std::string_view attempt_id,
                                                    std::string_view run_status,
                                                    std::string_view now) {
  if (!confirmation_requests_table_exists(conn)) return;
  const bool invalidated = run_status == "invalidated";
  with_sql_error_prefix("failed to close pending confirmation request: ", [&] {
    // Only a pending request is touched, so one already closed keeps its status and times. A run
    // status of "failed" gives 'cancelled' with cancelled_at and updated_at both `now`;
    // "invalidated" gives 'expired' and leaves cancelled_at as it was.
    return conn.execute(
        "UPDATE data_table_confirmation_requests SET status = ?1, "
        "cancelled_at = CASE WHEN ?1 = 'cancelled' THEN ?2 ELSE cancelled_at END, updated_at = ?2 "
        "WHERE extraction_run_id = ?3 AND attempt_id = ?4 AND status = 'pending'",
        std::string_view(invalidated ? "expired" : "cancelled"), now, run_id, attempt_id);
  });
}

void expire_confirmation_requests_of_invalidated_runs(sqlite::Connection& conn,
                                                      std::string_view workspace_id,
                                                      std::string_view now) {
  if (!confirmation_requests_table_exists(conn)) return;
  with_sql_error_prefix(kExpireFailed, [&] {
    // The workspace limit sits on the request, while the subquery spans the invalidated runs of
    // all workspaces.
    return conn.execute(
        "UPDATE data_table_confirmation_requests SET status = 'expired', updated_at = ?1 "
        "WHERE workspace_id = ?2 AND status = 'pending' AND extraction_run_id IN ("
        "SELECT id FROM data_table_extraction_runs WHERE status = 'invalidated')",
        now, workspace_id);
  });
}

std::int64_t expire_confirmation_requests_of_invalidated_pair(sqlite::Connection& conn,
                                                              std::string_view file_id,
                                                              std::string_view data_table_id,
                                                              std::string_view now) {
  if (!confirmation_requests_table_exists(conn)) return 0;
  return with_sql_error_prefix(kExpireFailed, [&] {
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
  // With autocommit off a transaction is already open, and SQLite refuses a nested BEGIN. The work
  // joins that transaction, and committing it is left to the caller.
  if (!conn.is_autocommit()) return invalidate_pair(conn, file_id, data_table_id, now);

  // The optional lets the transaction start inside the prefixed lambda yet live until the function
  // returns.
  std::optional<sqlite::Transaction> tx;
  // Immediate takes the write lock here, so a busy database is reported as a failure to begin and
  // not halfway through the updates.
  with_sql_error_prefix("开启定向失效事务失败: ",
                        [&] { tx.emplace(conn, sqlite::Behavior::Immediate); });
  const std::int64_t changed = invalidate_pair(conn, file_id, data_table_id, now);
  // A failed COMMIT rolls back, so no transaction stays open.
  with_sql_error_prefix("提交定向失效事务失败: ", [&] { tx->commit(); });
  return changed;
}

}  // namespace tallow::data_table
