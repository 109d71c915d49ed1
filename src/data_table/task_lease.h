#pragma once
// The lease of an auto-extraction task, as everything a worker writes for the task checks it: the
// queue's own updates, the usage records, and the confirmation request and commit of the task's
// rows. A worker holds the lease while the task is running in its name and the lease has not run
// out; once it lost the task to a requeue, a cancel or another worker, nothing it sends is written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sqlite/sqlite.h"

namespace tallow::data_table {

inline constexpr std::string_view kTaskLeaseLost =
    "auto extraction task lease was lost or task was cancelled";

// The prefix of a failed lease read in the data table's own writes.
inline constexpr std::string_view kTaskLeaseCheckFailed = "校验后台任务租约失败: ";

// The worker id as the queue stores it: trimmed. Throws "worker_id is required" when blank.
std::string required_task_worker_id(std::string_view worker_id);

struct TaskAttempts {
  std::int64_t count = 0;
  std::int64_t max = 0;
};

// The task's attempt counts when `worker_id` (as stored) holds its lease at `now` (RFC 3339 text
// of the base clock), else none. Throws sqlite::SqliteError.
std::optional<TaskAttempts> read_live_task_lease(sqlite::Connection& conn, std::string_view task_id,
                                                 std::string_view worker_id, std::string_view now);

// Passes when the worker (trimmed) holds the task's lease now. Throws "worker_id is required",
// kTaskLeaseLost (not running, not this worker's, expired, cancelled or unknown), or `prefix`
// followed by the database's text.
void require_task_lease(sqlite::Connection& conn, std::string_view task_id,
                        std::string_view worker_id, std::string_view prefix);

// The task and worker a write names, when it is made for an auto-extraction task.
struct TaskLeaseClaim {
  std::optional<std::string> task_id;
  std::optional<std::string> worker_id;
};

// Nothing when the write names neither; otherwise require_task_lease with the two (a missing one
// counts as blank).
void require_task_lease_if_named(sqlite::Connection& conn, const TaskLeaseClaim& claim,
                                 std::string_view prefix);

}  // namespace tallow::data_table
