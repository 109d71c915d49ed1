#pragma once
// The auto-extraction task queue: one task per source file, data table and strategy revision.
// The interface's worker claims a due task under a lease, renews it, reports stages and progress,
// and finishes or releases it; failures come back after a back-off, tasks whose lease ran out are
// recovered, and the user can queue a task again under the current strategy.
//
// Every function here locks DbState for its own statements (a poisoned lock throws "db lock
// poisoned: …") and throws tallow::Error with the texts named below; a failed claim, update or
// recovery rolls its transaction back, so nothing of it survives. Times are RFC 3339 UTC text
// from the base clock; lease ends and retry times are that clock's reading plus a duration.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data_table/task_lease.h"
#include "json/codec.h"

namespace tallow::db {
class DbState;
}
namespace tallow::sqlite {
class Connection;
class Statement;
}  // namespace tallow::sqlite

namespace tallow::auto_extraction {

inline constexpr std::string_view kLeaseLost = data_table::kTaskLeaseLost;

// One task as the interface sees it: 24 keys, every one always present.
struct AutoExtractionTask {
  std::string id;
  std::string workspace_id;
  std::string binding_id;
  std::string data_table_resource_id;
  std::string source_file_resource_id;
  std::string source_file_name;  // the file's name in the task's workspace, else its id
  std::optional<std::string> source_file_hash;
  std::optional<std::string> manual_reextract_token;
  std::string strategy_revision;
  std::string strategy_mode;
  std::string status;
  std::string stage;
  std::int64_t progress = 0;
  std::int64_t attempt_count = 0;
  std::int64_t max_attempts = 0;
  std::optional<std::string> lease_owner;
  std::optional<std::string> lease_expires_at;
  std::optional<std::string> error_code;
  std::optional<std::string> error_message;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> started_at;
  std::optional<std::string> finished_at;
  std::optional<std::string> next_attempt_at;

  bool operator==(const AutoExtractionTask&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(AutoExtractionTask);

struct AutoExtractionTaskSummary {
  std::int64_t queued = 0;
  std::int64_t running = 0;
  std::int64_t failed = 0;
  std::int64_t total_active = 0;
};
TALLOW_JSON_DECLARE_RECORD(AutoExtractionTaskSummary);

// The task by id on a connection the caller holds; none when no row has it. Throws
// sqlite::SqliteError, or Error when a column does not convert.
std::optional<AutoExtractionTask> read_task_by_id(sqlite::Connection& conn, std::string_view id);

// ---- Listing and cancelling ----

// None when no task has the id. Throws "read auto extraction task failed: …".
std::optional<AutoExtractionTask> get_auto_extraction_task(const db::DbState& db,
                                                           std::string_view id);

// The table's tasks (only those of `status` when given), newest first, at most `limit` (none:
// 50; clamped to 1..200). Throws "prepare task list failed: …", "query task list failed: …" or
// "read task list failed: …".
std::vector<AutoExtractionTask> list_auto_extraction_tasks(const db::DbState& db,
                                                           std::string_view data_table_id,
                                                           const std::optional<std::string>& status,
                                                           std::optional<std::int64_t> limit);

// True when the task was queued or running and is now cancelled. Throws "cancel auto extraction
// task failed: …".
bool cancel_auto_extraction_task(const db::DbState& db, std::string_view id);

// ---- The worker's calls ----

// Claims the due task that waited longest (a never-tried task by its creation time, a retried one
// by its retry time), optionally only of `workspace_id`, for `lease_seconds` (none: 300; clamped
// to 30..3600). None when no task is due. Throws "worker_id is required" for a blank worker id,
// "begin task claim failed: …", "select task to claim failed: …", "claim task failed: …",
// "task claim lost due to concurrent update", "read claimed task failed: …", "commit task claim
// failed: …".
std::optional<AutoExtractionTask> claim_next_auto_extraction_task(
    const db::DbState& db, std::string_view worker_id,
    const std::optional<std::string>& workspace_id, std::optional<std::int64_t> lease_seconds);

// Extends the live lease of the worker's running task by `lease_seconds` from now (none: 180;
// clamped to 30..3600). False when the task is not running in the worker's name or its lease ran
// out. Throws "worker_id is required" or "renew auto extraction task lease failed: …".
bool renew_auto_extraction_task_lease(const db::DbState& db, std::string_view id,
                                      std::string_view worker_id,
                                      std::optional<std::int64_t> lease_seconds);

// Puts the worker's running task back in the queue, due at once, with `reason` (none:
// "worker_released") as its error code. A reason that begins with "deferred_by_" becomes the stage
// and gives the claim's attempt back. False when the task is not running in the worker's name.
// Throws "worker_id is required" or "release auto extraction task lease failed: …".
bool release_auto_extraction_task_lease(const db::DbState& db, std::string_view id,
                                        std::string_view worker_id,
                                        const std::optional<std::string>& reason);

struct TaskUpdate {
  std::optional<std::string> status = std::nullopt;  // none: "running"; else "running", "failed", "succeeded"
  std::optional<std::string> stage = std::nullopt;   // none: the status text
  std::optional<std::int64_t> progress = std::nullopt;  // clamped to 0..100; none: 100 on success, else 0
  std::optional<std::string> error_code = std::nullopt;
  std::optional<std::string> error_message = std::nullopt;
  std::optional<bool> retryable = std::nullopt;  // none: true
};

// Applies the live lease owner's report. A retryable failure below max_attempts goes back to
// the queue ('queued', stage 'retry_wait') with a retry time of 5 s doubled per attempt (at most
// 120 s) plus a jitter fixed by the task id and attempt. Throws "worker_id is required", "invalid
// auto extraction task status", kLeaseLost (not running, not this worker's, expired, cancelled or
// unknown), "begin task update failed: …", "read task for update failed: …", "update auto
// extraction task failed: …", "read updated task failed: …", "commit task update failed: …".
AutoExtractionTask apply_auto_extraction_task_update(const db::DbState& db, std::string_view id,
                                                     std::string_view worker_id,
                                                     const TaskUpdate& update);

// The jitter of a retry, in milliseconds (0..1000): the first byte b of SHA-256 over the task
// id's bytes and `attempt_count` as an 8-byte little-endian integer, as floor(b * 1000 / 255).
std::int64_t retry_jitter_millis(std::string_view task_id, std::int64_t attempt_count);

// ---- Recovery, requeue, usage, summary ----

// Running tasks whose lease ran out: succeeded when a commit journal of the same table and file
// succeeded at or after the task started, queued again (attempt kept) otherwise. Answers how many
// changed. Throws "begin stale task recovery failed: …", "reconcile committed stale auto
// extraction tasks failed: …", "recover stale auto extraction tasks failed: …", "commit stale
// task recovery failed: …".
std::int64_t recover_stale_auto_extraction_tasks(const db::DbState& db);

// Queues the task's file and table again under the table's current strategy with a new manual
// token: the task that owns the current revision is reset when finished, or a new task is made.
// False when that task is queued or running already (or an insert was ignored). Throws "auto
// extraction task not found", the readiness's errors, "read source auto extraction task failed:
// …", "read current source hash for manual requeue failed: …", "find current strategy task
// failed: …", "reset auto extraction task for manual requeue failed: …", "requeue auto extraction
// task failed: …".
bool requeue_auto_extraction_task_with_token(const db::DbState& db, std::string_view task_id);

// One model call of one attempt, for auditing.
struct TaskUsage {
  std::string task_id;
  std::int64_t attempt_count = 0;
  std::string phase;
  std::optional<std::string> provider_id = std::nullopt;
  std::optional<std::string> model_id = std::nullopt;
  std::optional<std::int64_t> prompt_tokens = std::nullopt;
  std::optional<std::int64_t> completion_tokens = std::nullopt;
  std::optional<std::string> request_id = std::nullopt;
  std::optional<std::string> billing_json = std::nullopt;
  std::string worker_id = {};  // the worker that made the call
};

// Records the call while `worker_id` holds the task's lease. Throws "usage phase is required" for
// a blank phase, "worker_id is required", kLeaseLost (the worker no longer holds the task, or no
// task has the id), or "record auto extraction task usage failed: …"; nothing is written then.
void record_data_table_auto_extraction_task_usage(const db::DbState& db, const TaskUsage& usage);

// Throws "get task summary failed: …".
AutoExtractionTaskSummary count_auto_extraction_tasks_by_status(const db::DbState& db,
                                                                std::string_view data_table_id);

}  // namespace tallow::auto_extraction
