/*
 * Decides whether a worker may still write for a task by looking for a row that is running, owned
 * by that worker and unexpired. The checks build on one another: the optional claim leads to the
 * throwing check, which trims the id, takes the current time and runs the query.
 */
#include "data_table/task_lease.h"

#include "base/error.h"
#include "base/time.h"
#include "base/unicode.h"
#include "data_table/sql_error_prefix.h"

namespace tallow::data_table {

std::string required_task_worker_id(std::string_view worker_id) {
  const std::string_view trimmed = base::trim(worker_id);
  if (trimmed.empty()) throw Error("worker_id is required");
  return std::string(trimmed);
}

std::optional<TaskAttempts> read_live_task_lease(sqlite::Connection& conn, std::string_view task_id,
                                                 std::string_view worker_id, std::string_view now) {
  // Expiry is compared with the bound text and includes the boundary: a lease whose expiry equals
  // `now` is still held.
  return conn
      .prepare_cached(
          "SELECT attempt_count, max_attempts FROM data_table_auto_extraction_tasks"
          " WHERE id = ?1 AND status = 'running' AND lease_owner = ?2"
          " AND lease_expires_at IS NOT NULL AND lease_expires_at >= ?3")
      .query_optional(
          [](sqlite::Statement& s) {
            return TaskAttempts{s.get<std::int64_t>(0), s.get<std::int64_t>(1)};
          },
          task_id, worker_id, now);
}

void require_task_lease(sqlite::Connection& conn, std::string_view task_id,
                        std::string_view worker_id, std::string_view prefix) {
  const std::string worker = required_task_worker_id(worker_id);
  const std::string now = base::now_rfc3339_utc();
  const bool held = with_sql_error_prefix(
      prefix, [&] { return read_live_task_lease(conn, task_id, worker, now).has_value(); });
  // Thrown outside the prefixed call, so a lost lease keeps its exact text and only database
  // errors carry `prefix`.
  if (!held) throw Error(std::string(kTaskLeaseLost));
}

void require_task_lease_if_named(sqlite::Connection& conn, const TaskLeaseClaim& claim,
                                 std::string_view prefix) {
  if (!claim.task_id && !claim.worker_id) return;
  // A half-filled claim is not skipped: a task without a worker fails with "worker_id is
  // required".
  require_task_lease(conn, claim.task_id.value_or(""), claim.worker_id.value_or(""), prefix);
}

}  // namespace tallow::data_table
