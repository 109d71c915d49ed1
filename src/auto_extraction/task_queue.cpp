/*
 * Keeps the queue of auto extraction tasks in one SQLite table and moves each task through its
 * states. A claim turns a queued row into a running one that carries a worker's name and a lease
 * end. While that lease lasts the worker can renew it, report progress, record usage or finish,
 * and a retryable failure goes back to queued with a time to wait for. Recovery picks up running
 * rows whose lease has lapsed, and a manual requeue starts finished work again under the table's
 * current strategy. The functions share no state in memory: they hold the DbState lock while they
 * touch the rows, and ownership is checked in SQL.
 */
#include "auto_extraction/task_queue.h"

#include <algorithm>
#include <array>

#include "auto_extraction/clock_text.h"
#include "auto_extraction/readiness.h"
#include "base/error.h"
#include "base/hash.h"
#include "base/ids.h"
#include "base/time.h"
#include "base/unicode.h"
#include "data_table/extraction_runs.h"
#include "data_table/sql_error_prefix.h"
#include "data_table/task_lease.h"
#include "db/state.h"
#include "sqlite/sqlite.h"

namespace tallow::auto_extraction {

// The quoted keys are the JSON form of a task and are independent of the member names, so a member
// can be renamed freely while changing a key changes what readers of the JSON see.
TALLOW_JSON_DEFINE_RECORD(AutoExtractionTask, "AutoExtractionTask",
                          field("id", &AutoExtractionTask::id),
                          field("workspaceId", &AutoExtractionTask::workspace_id),
                          field("bindingId", &AutoExtractionTask::binding_id),
                          field("dataTableResourceId", &AutoExtractionTask::data_table_resource_id),
                          field("sourceFileResourceId",
                                &AutoExtractionTask::source_file_resource_id),
                          field("sourceFileName", &AutoExtractionTask::source_file_name),
                          field("sourceFileHash", &AutoExtractionTask::source_file_hash),
                          field("manualReextractToken", &AutoExtractionTask::manual_reextract_token),
                          field("strategyRevision", &AutoExtractionTask::strategy_revision),
                          field("strategyMode", &AutoExtractionTask::strategy_mode),
                          field("status", &AutoExtractionTask::status),
                          field("stage", &AutoExtractionTask::stage),
                          field("progress", &AutoExtractionTask::progress),
                          field("attemptCount", &AutoExtractionTask::attempt_count),
                          field("maxAttempts", &AutoExtractionTask::max_attempts),
                          field("leaseOwner", &AutoExtractionTask::lease_owner),
                          field("leaseExpiresAt", &AutoExtractionTask::lease_expires_at),
                          field("errorCode", &AutoExtractionTask::error_code),
                          field("errorMessage", &AutoExtractionTask::error_message),
                          field("createdAt", &AutoExtractionTask::created_at),
                          field("updatedAt", &AutoExtractionTask::updated_at),
                          field("startedAt", &AutoExtractionTask::started_at),
                          field("finishedAt", &AutoExtractionTask::finished_at),
                          field("nextAttemptAt", &AutoExtractionTask::next_attempt_at))

TALLOW_JSON_DEFINE_RECORD(AutoExtractionTaskSummary, "AutoExtractionTaskSummary",
                          field("queued", &AutoExtractionTaskSummary::queued),
                          field("running", &AutoExtractionTaskSummary::running),
                          field("failed", &AutoExtractionTaskSummary::failed),
                          field("totalActive", &AutoExtractionTaskSummary::total_active))

namespace {

using data_table::with_sql_error_prefix;
using Behavior = sqlite::Transaction::Behavior;

// The column order is a contract with read_task_row, which reads by position, so a new column must
// be added in both places. The LEFT JOIN keeps a task whose source resource row is gone or belongs
// to another workspace; COALESCE then shows the file's id in place of its name, which is why
// column 23 can be read as a plain string.
constexpr std::string_view kTaskQuery =
    "SELECT t.id, t.workspace_id, t.binding_id, t.data_table_resource_id,"
    " t.source_file_resource_id, t.source_file_hash, t.manual_reextract_token,"
    " t.strategy_revision, t.strategy_mode, t.status, t.stage, t.progress, t.attempt_count,"
    " t.max_attempts, t.lease_owner, t.lease_expires_at, t.error_code, t.error_message,"
    " t.created_at, t.updated_at, t.started_at, t.finished_at, t.next_attempt_at,"
    " COALESCE(source.name, t.source_file_resource_id)"
    " FROM data_table_auto_extraction_tasks t"
    " LEFT JOIN resources source ON source.id = t.source_file_resource_id"
    " AND source.workspace_id = t.workspace_id";

// Used when the caller gives no lease length: a fresh claim gets 300 seconds, a renewal 180. Both
// then pass through the same bounds as a caller's value.
constexpr std::int64_t kClaimLeaseSeconds = 300;
constexpr std::int64_t kRenewLeaseSeconds = 180;
constexpr std::int64_t kMinLeaseSeconds = 30;
constexpr std::int64_t kMaxLeaseSeconds = 3600;
// Must equal the length of kDeferralPrefix, which is 12 bytes, because the release code compares
// exactly this many bytes of the reason with it.
constexpr std::size_t kDeferralPrefixBytes = 12;
constexpr std::string_view kDeferralPrefix = "deferred_by_";

// Works for queries built on kTaskQuery. Columns that may be NULL are read as optionals; the
// others are read as plain values.
AutoExtractionTask read_task_row(sqlite::Statement& s) {
  using Opt = std::optional<std::string>;
  AutoExtractionTask t;
  t.id = s.get<std::string>(0);
  t.workspace_id = s.get<std::string>(1);
  t.binding_id = s.get<std::string>(2);
  t.data_table_resource_id = s.get<std::string>(3);
  t.source_file_resource_id = s.get<std::string>(4);
  t.source_file_hash = s.get<Opt>(5);
  t.manual_reextract_token = s.get<Opt>(6);
  t.strategy_revision = s.get<std::string>(7);
  t.strategy_mode = s.get<std::string>(8);
  t.status = s.get<std::string>(9);
  t.stage = s.get<std::string>(10);
  t.progress = s.get<std::int64_t>(11);
  t.attempt_count = s.get<std::int64_t>(12);
  t.max_attempts = s.get<std::int64_t>(13);
  t.lease_owner = s.get<Opt>(14);
  t.lease_expires_at = s.get<Opt>(15);
  t.error_code = s.get<Opt>(16);
  t.error_message = s.get<Opt>(17);
  t.created_at = s.get<std::string>(18);
  t.updated_at = s.get<std::string>(19);
  t.started_at = s.get<Opt>(20);
  t.finished_at = s.get<Opt>(21);
  t.next_attempt_at = s.get<Opt>(22);
  t.source_file_name = s.get<std::string>(23);
  return t;
}

std::string required_worker_id(std::string_view worker_id) {
  return data_table::required_task_worker_id(worker_id);
}

// Turns a requested lease in seconds into milliseconds within the allowed range. No value with a
// fallback of 300 gives 300000, a request of 5 is raised to 30000, and one of 9000 is cut to
// 3600000.
std::int64_t lease_millis(std::optional<std::int64_t> seconds, std::int64_t fallback) {
  return std::clamp(seconds.value_or(fallback), kMinLeaseSeconds, kMaxLeaseSeconds) * 1000;
}

// The task that a claim or update just wrote, read back inside its transaction.
AutoExtractionTask read_back(sqlite::Connection& conn, std::string_view id,
                             std::string_view prefix) {
  return with_sql_error_prefix(prefix, [&] {
    std::optional<AutoExtractionTask> task = read_task_by_id(conn, id);
    // The row was written a moment ago in the same transaction, so its absence is an error here,
    // not an empty result. Raising it as a SqliteError inside the wrapper sends it the same way as
    // a failed query.
    if (!task) throw sqlite::SqliteError::no_rows();
    return *task;
  });
}

// Immediate takes SQLite's write lock at the start, so no other connection can write between the
// read that picks or checks a task and the update that follows. A deferred transaction would let
// that gap open.
sqlite::Transaction begin_immediate(sqlite::Connection& conn, std::string_view prefix) {
  try {
    return sqlite::Transaction(conn, Behavior::Immediate);
  } catch (const sqlite::SqliteError& e) {
    throw Error(std::string(prefix) + e.text());
  }
}

void commit(sqlite::Transaction& tx, std::string_view prefix) {
  with_sql_error_prefix(prefix, [&] { tx.commit(); });
}

// The claim's pick, in two index-ordered halves (never-tried tasks by creation time, retried ones
// by retry time) so that no claim sorts the whole queue; the earlier head of the two wins.
std::string claim_select_sql(bool by_workspace) {
  // Parameter ?2 exists only in the workspace form, so the two forms must be run with different
  // numbers of bound values.
  const std::string ws = by_workspace ? " AND workspace_id = ?2" : "";
  // Times are compared as text, which gives the right order as long as the stored strings and ?1
  // share one format and time zone.
  const std::string common =
      " FROM data_table_auto_extraction_tasks WHERE status = 'queued'"
      " AND (lease_expires_at IS NULL OR lease_expires_at < ?1)" + ws;
  // Each half is wrapped in its own SELECT because SQLite does not accept ORDER BY and LIMIT
  // directly on a member of a UNION ALL. A NULL next_attempt_at fails the <= test, so no task
  // appears in both halves. With one task created at 10:00 and another whose retry fell due at
  // 09:58, the retry is claimed first. Released and recovered tasks have next_attempt_at cleared,
  // so they come back through the first half at their old creation time.
  return "SELECT id FROM ("
         "SELECT * FROM (SELECT id, created_at AS due, created_at" + common +
         " AND next_attempt_at IS NULL ORDER BY created_at LIMIT 1)"
         " UNION ALL "
         "SELECT * FROM (SELECT id, next_attempt_at AS due, created_at" + common +
         " AND next_attempt_at <= ?1 ORDER BY next_attempt_at, created_at LIMIT 1)"
         ") ORDER BY due, created_at LIMIT 1";
}

}  // namespace

// Takes a bare connection and no lock, so it can be used by code that already holds the
// connection, as read_back does inside a transaction. An unknown id gives an empty result.
std::optional<AutoExtractionTask> read_task_by_id(sqlite::Connection& conn, std::string_view id) {
  static const std::string sql = std::string(kTaskQuery) + " WHERE t.id = ?1";
  return conn.prepare_cached(sql).query_optional(read_task_row, id);
}

std::optional<AutoExtractionTask> get_auto_extraction_task(const db::DbState& db,
                                                           std::string_view id) {
  db::DbState::Guard conn = db::lock_db(db);
  return with_sql_error_prefix("read auto extraction task failed: ",
                               [&] { return read_task_by_id(*conn, id); });
}

std::vector<AutoExtractionTask> list_auto_extraction_tasks(const db::DbState& db,
                                                           std::string_view data_table_id,
                                                           const std::optional<std::string>& status,
                                                           std::optional<std::int64_t> limit) {
  // No limit means 50 rows, and a given one is forced into 1 to 200: 0 becomes 1 and 1000 becomes
  // 200. A negative LIMIT would mean no limit at all in SQLite, so the lower bound matters too.
  const std::int64_t effective = limit ? std::clamp<std::int64_t>(*limit, 1, 200) : 50;
  db::DbState::Guard conn = db::lock_db(db);
  static const std::string by_status = std::string(kTaskQuery) +
                                       " WHERE t.data_table_resource_id = ?1 AND t.status = ?2"
                                       " ORDER BY t.created_at DESC LIMIT ?3";
  static const std::string all = std::string(kTaskQuery) +
                                 " WHERE t.data_table_resource_id = ?1"
                                 " ORDER BY t.created_at DESC LIMIT ?2";
  // Preparing, binding and reading are wrapped separately so that the error text tells which step
  // failed. The statement belongs to the connection's cache, so the guard has to stay held until
  // the last row is read.
  sqlite::Statement* stmt = with_sql_error_prefix("prepare task list failed: ", [&] {
    return &conn->prepare_cached(status ? by_status : all);
  });
  with_sql_error_prefix("query task list failed: ", [&] {
    // The limit is ?3 in the query with a status and ?2 in the one without, so this choice has to
    // match the one made when preparing.
    if (status) {
      stmt->bind_all(data_table_id, *status, effective);
    } else {
      stmt->bind_all(data_table_id, effective);
    }
  });
  return with_sql_error_prefix("read task list failed: ", [&] {
    std::vector<AutoExtractionTask> tasks;
    while (stmt->step()) tasks.push_back(read_task_row(*stmt));
    return tasks;
  });
}

// Returns false when the id is unknown or the task has already finished. Cancelling a running task
// also clears its lease owner, so the worker's later renewals, releases and updates match no row;
// that is how the worker finds out.
bool cancel_auto_extraction_task(const db::DbState& db, std::string_view id) {
  const std::string now = base::now_rfc3339_utc();
  db::DbState::Guard conn = db::lock_db(db);
  return with_sql_error_prefix("cancel auto extraction task failed: ", [&] {
    return conn->prepare_cached(
                   "UPDATE data_table_auto_extraction_tasks SET status = 'cancelled',"
                   " stage = 'cancelled', lease_owner = NULL, lease_expires_at = NULL,"
                   " updated_at = ?2, finished_at = ?2"
                   " WHERE id = ?1 AND status IN ('queued', 'running')")
               .execute(id, now) == 1;
  });
}

// Picks one due task, marks it running for the worker and returns it as stored, all in one
// transaction. An empty result means nothing is due now, though tasks waiting for a later retry
// may still exist.
std::optional<AutoExtractionTask> claim_next_auto_extraction_task(
    const db::DbState& db, std::string_view worker_id,
    const std::optional<std::string>& workspace_id, std::optional<std::int64_t> lease_seconds) {
  const std::string worker = required_worker_id(worker_id);
  // One reading of the clock gives both the time that decides what is due and the start of the
  // lease. It is taken before the lock, so waiting for the lock uses up part of the lease.
  const base::Timestamp at = base::now_utc();
  const std::string now = base::format_rfc3339_utc(at);
  const std::string lease_end =
      rfc3339_plus_millis(at, lease_millis(lease_seconds, kClaimLeaseSeconds));
  db::DbState::Guard conn = db::lock_db(db);
  sqlite::Transaction tx = begin_immediate(*conn, "begin task claim failed: ");

  const std::optional<std::string> picked =
      with_sql_error_prefix("select task to claim failed: ", [&] {
        static const std::string any = claim_select_sql(false);
        static const std::string in_workspace = claim_select_sql(true);
        auto read_id = [](sqlite::Statement& s) { return s.get<std::string>(0); };
        if (workspace_id) {
          return conn->prepare_cached(in_workspace).query_optional(read_id, now, *workspace_id);
        }
        return conn->prepare_cached(any).query_optional(read_id, now);
      });
  // Nothing was written, and the commit just ends the transaction. Its error is passed on without
  // the prefix that the other steps add.
  if (!picked) {
    try {
      tx.commit();
    } catch (const sqlite::SqliteError& e) {
      throw Error(e.text());
    }
    return std::nullopt;
  }
  // Has to be read before the update below, which fills started_at when it is NULL. Afterwards a
  // first claim and a repeated one would look the same, and the supersede step could not tell
  // whether earlier attempts exist.
  const std::optional<std::string> began_before = with_sql_error_prefix("claim task failed: ", [&] {
    return conn
        ->prepare_cached("SELECT started_at FROM data_table_auto_extraction_tasks WHERE id = ?1")
        .query_row([](sqlite::Statement& s) { return s.get<std::optional<std::string>>(0); },
                   *picked);
  });
  // The attempt is counted at the claim, not at its end, so a worker that dies has still used one.
  // COALESCE keeps the first start time through later claims; stale recovery relies on it to
  // recognise a commit made by an earlier attempt of the same task.
  const std::int64_t changed = with_sql_error_prefix("claim task failed: ", [&] {
    return conn->prepare_cached(
                   "UPDATE data_table_auto_extraction_tasks SET status = 'running',"
                   " stage = 'acquiring_content', progress = 0, attempt_count = attempt_count + 1,"
                   " lease_owner = ?2, lease_expires_at = ?3, next_attempt_at = NULL,"
                   " started_at = COALESCE(started_at, ?4), updated_at = ?4"
                   " WHERE id = ?1 AND status = 'queued'")
        .execute(*picked, worker, lease_end, now);
  });
  if (changed != 1) throw Error("task claim lost due to concurrent update");
  AutoExtractionTask task = read_back(*conn, *picked, "read claimed task failed: ");
  // A task claimed again supersedes the attempts it began before: the worker that lost it can
  // neither confirm nor commit them, and its next run for the file begins a new attempt.
  if (began_before) {
    with_sql_error_prefix("claim task failed: ", [&] {
      data_table::supersede_running_extraction_runs(*conn, task.source_file_resource_id,
                                                    task.data_table_resource_id, *began_before,
                                                    now);
    });
  }
  commit(tx, "commit task claim failed: ");
  return task;
}

// Returns false when the task is no longer running, belongs to another worker or has a lapsed
// lease; a lapsed lease cannot be revived here even if nobody has taken the task yet. The new end
// counts from now and replaces the old one, so a short request can also bring the end nearer.
bool renew_auto_extraction_task_lease(const db::DbState& db, std::string_view id,
                                      std::string_view worker_id,
                                      std::optional<std::int64_t> lease_seconds) {
  const std::string worker = required_worker_id(worker_id);
  const base::Timestamp at = base::now_utc();
  const std::string now = base::format_rfc3339_utc(at);
  const std::string lease_end =
      rfc3339_plus_millis(at, lease_millis(lease_seconds, kRenewLeaseSeconds));
  db::DbState::Guard conn = db::lock_db(db);
  return with_sql_error_prefix("renew auto extraction task lease failed: ", [&] {
    return conn->prepare_cached(
                   "UPDATE data_table_auto_extraction_tasks SET lease_expires_at = ?3,"
                   " updated_at = ?4 WHERE id = ?1 AND status = 'running' AND lease_owner = ?2"
                   " AND lease_expires_at IS NOT NULL AND lease_expires_at >= ?4")
               .execute(id, worker, lease_end, now) == 1;
  });
}

// Gives a running task back to the queue, where it can be claimed again at once because
// next_attempt_at is cleared. The owner must match but the lease end is not checked, so a worker
// that is late can still hand the task back until something else clears or changes the owner.
bool release_auto_extraction_task_lease(const db::DbState& db, std::string_view id,
                                        std::string_view worker_id,
                                        const std::optional<std::string>& reason) {
  const std::string worker = required_worker_id(worker_id);
  const std::string now = base::now_rfc3339_utc();
  const std::string code = reason.value_or("worker_released");
  // A reason beginning with the deferral prefix means the attempt should not count. The claim
  // raised attempt_count from 0 to 1, and the update lowers it to 0 again, with MAX keeping it
  // from going below zero. With any other reason, such as the default, it stays at 1.
  const bool deferred =
      code.size() >= kDeferralPrefixBytes && code.compare(0, kDeferralPrefixBytes, kDeferralPrefix) == 0;
  // A deferral shows its full reason as the stage, so a reader of the queue can see why the task
  // waits. The same code is stored in error_code in both cases.
  const std::string stage = deferred ? code : "queued";
  db::DbState::Guard conn = db::lock_db(db);
  return with_sql_error_prefix("release auto extraction task lease failed: ", [&] {
    return conn->prepare_cached(
                   "UPDATE data_table_auto_extraction_tasks SET status = 'queued', stage = ?3,"
                   " progress = 0, next_attempt_at = NULL,"
                   " attempt_count = CASE WHEN ?4 THEN MAX(attempt_count - 1, 0)"
                   " ELSE attempt_count END,"
                   " lease_owner = NULL, lease_expires_at = NULL, error_code = ?5,"
                   " error_message = NULL, updated_at = ?6"
                   " WHERE id = ?1 AND status = 'running' AND lease_owner = ?2")
               .execute(id, worker, stage, deferred, code, now) == 1;
  });
}

// Derives a delay of 0 to 1000 ms from the task id and the attempt number, so tasks that fail
// together do not all come back together. The same input gives the same delay, which makes retry
// times repeatable.
std::int64_t retry_jitter_millis(std::string_view task_id, std::int64_t attempt_count) {
  std::string bytes(task_id);
  auto value = static_cast<std::uint64_t>(attempt_count);
  // Appends the number as eight bytes, lowest first, by shifting rather than copying memory, so
  // the hash input does not depend on the machine's byte order.
  for (int i = 0; i < 8; ++i) {
    bytes.push_back(static_cast<char>(value & 0xff));
    value >>= 8;
  }
  const auto digest = base::sha256_digest(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  // Scales the first digest byte to the range with both ends included: 0 gives 0, 128 gives 501
  // and 255 gives 1000.
  return static_cast<std::int64_t>(digest[0]) * 1000 / 255;
}

// Writes a worker's report on a task it holds and returns the row as stored. The stored status can
// differ from the reported one: a failure with attempts left comes back as queued. Throws
// kLeaseLost when the worker has no live lease on the task.
AutoExtractionTask apply_auto_extraction_task_update(const db::DbState& db, std::string_view id,
                                                     std::string_view worker_id,
                                                     const TaskUpdate& update) {
  const std::string worker = required_worker_id(worker_id);
  const std::string now = base::now_rfc3339_utc();
  // A report without a status counts as progress on a running task. Queued and cancelled are
  // refused, since a worker reaches the first through a release or a retryable failure and the
  // second belongs to the cancel call.
  const std::string status = update.status.value_or("running");
  if (status != "running" && status != "failed" && status != "succeeded") {
    throw Error("invalid auto extraction task status");
  }
  // Missing values follow the status: a success without a progress value is stored as 100,
  // anything else as 0. A running report that leaves out progress therefore sets it back to 0.
  std::string stage = update.stage.value_or(status);
  std::int64_t progress = update.progress ? std::clamp<std::int64_t>(*update.progress, 0, 100)
                                          : (status == "succeeded" ? 100 : 0);

  db::DbState::Guard conn = db::lock_db(db);
  sqlite::Transaction tx = begin_immediate(*conn, "begin task update failed: ");
  // Read in the same immediate transaction as the update, so the attempt counts used for the retry
  // decision cannot change before the row is written.
  const std::optional<data_table::TaskAttempts> attempts =
      with_sql_error_prefix("read task for update failed: ", [&] {
        return data_table::read_live_task_lease(*conn, id, worker, now);
      });
  if (!attempts) throw Error(std::string(kLeaseLost));

  std::string written_status = status;
  std::optional<std::string> retry_at;
  // The count already includes the current attempt. With a maximum of 3, a failure at count 2 is
  // queued again and one at count 3 stays failed. A report that does not say whether it is
  // retryable is treated as retryable.
  if (status == "failed" && attempts->count < attempts->max && update.retryable.value_or(true)) {
    written_status = "queued";
    stage = "retry_wait";
    progress = 0;
    // The wait doubles from 5 seconds: counts 1 to 5 give 5, 10, 20, 40 and 80, and from 6 on 160
    // is cut to 120. Bounding the exponent keeps the shift valid for any count. The jitter is
    // added after the cap, so the longest wait is 121 seconds.
    const std::int64_t exponent = std::clamp<std::int64_t>(attempts->count - 1, 0, 5);
    const std::int64_t delay_ms = std::min<std::int64_t>(5 << exponent, 120) * 1000;
    retry_at = rfc3339_plus_millis(base::now_utc(),
                                   delay_ms + retry_jitter_millis(id, attempts->count));
  }
  // A progress report keeps the lease as it is and does not extend it; the worker has to renew
  // separately. Any other outcome drops the lease. A task queued for retry is not finished, so its
  // finished_at is left alone.
  const bool keeps_lease = written_status == "running";
  const bool finishes = written_status == "succeeded" || written_status == "failed";
  // The error fields are written as reported, even when empty, so a report without an error clears
  // the one left by an earlier attempt. In the same way next_attempt_at becomes NULL unless a
  // retry was scheduled above.
  with_sql_error_prefix("update auto extraction task failed: ", [&] {
    conn->prepare_cached(
            "UPDATE data_table_auto_extraction_tasks SET status = ?3, stage = ?4, progress = ?5,"
            " lease_owner = CASE WHEN ?6 THEN lease_owner ELSE NULL END,"
            " lease_expires_at = CASE WHEN ?6 THEN lease_expires_at ELSE NULL END,"
            " error_code = ?7, error_message = ?8, updated_at = ?9, next_attempt_at = ?10,"
            " finished_at = CASE WHEN ?11 THEN ?9 ELSE finished_at END"
            " WHERE id = ?1 AND status = 'running' AND lease_owner = ?2"
            " AND lease_expires_at IS NOT NULL AND lease_expires_at >= ?9")
        .execute(id, worker, written_status, stage, progress, keeps_lease, update.error_code,
                 update.error_message, now, retry_at, finishes);
  });
  AutoExtractionTask task = read_back(*conn, id, "read updated task failed: ");
  commit(tx, "commit task update failed: ");
  return task;
}

// Settles running tasks whose lease has lapsed and returns how many rows it changed. A running row
// without a lease end is left alone. Both updates use the same time and one transaction, so they
// judge the same set of tasks.
std::int64_t recover_stale_auto_extraction_tasks(const db::DbState& db) {
  const std::string now = base::now_rfc3339_utc();
  db::DbState::Guard conn = db::lock_db(db);
  sqlite::Transaction tx = begin_immediate(*conn, "begin stale task recovery failed: ");
  // Only a journal that succeeded put rows in the table: a restored one means the commit failed
  // and its backup went back, so its task must run again.
  const std::int64_t reconciled =
      with_sql_error_prefix("reconcile committed stale auto extraction tasks failed: ", [&] {
        return conn->prepare_cached(
                       "UPDATE data_table_auto_extraction_tasks SET status = 'succeeded',"
                       " stage = 'succeeded', progress = 100, next_attempt_at = NULL,"
                       " lease_owner = NULL, lease_expires_at = NULL, error_code = NULL,"
                       " error_message = NULL, finished_at = ?1, updated_at = ?1"
                       " WHERE status = 'running' AND lease_expires_at IS NOT NULL"
                       " AND lease_expires_at < ?1 AND EXISTS (SELECT 1"
                       " FROM data_table_commit_journals j"
                       " WHERE j.data_table_resource_id ="
                       " data_table_auto_extraction_tasks.data_table_resource_id"
                       " AND j.source_file_resource_id ="
                       " data_table_auto_extraction_tasks.source_file_resource_id"
                       " AND j.status = 'succeeded' AND j.updated_at >= COALESCE("
                       "data_table_auto_extraction_tasks.started_at,"
                       " data_table_auto_extraction_tasks.created_at))")
            .execute(now);
      });
  // What is left has no matching commit and goes back to the queue. The attempt already counted
  // stays counted, and started_at is kept so that the next claim supersedes the runs of the lost
  // attempt.
  const std::int64_t requeued =
      with_sql_error_prefix("recover stale auto extraction tasks failed: ", [&] {
        return conn->prepare_cached(
                       "UPDATE data_table_auto_extraction_tasks SET status = 'queued',"
                       " stage = 'queued', progress = 0, next_attempt_at = NULL,"
                       " lease_owner = NULL, lease_expires_at = NULL, updated_at = ?1"
                       " WHERE status = 'running' AND lease_expires_at IS NOT NULL"
                       " AND lease_expires_at < ?1")
            .execute(now);
      });
  commit(tx, "commit stale task recovery failed: ");
  return reconciled + requeued;
}

// Queues the file of an existing task again, under the strategy the table has now rather than the
// one stored with that task. Returns false when such work is already queued or running, or when
// the final write changes no row; throws when the task id is unknown.
bool requeue_auto_extraction_task_with_token(const db::DbState& db, std::string_view task_id) {
  db::DbState::Guard conn = db::lock_db(db);
  struct Source {
    std::string workspace_id, binding_id, data_table_id, file_id;
  };
  const std::optional<Source> source =
      with_sql_error_prefix("read source auto extraction task failed: ", [&] {
        return conn->query_optional(
            "SELECT workspace_id, binding_id, data_table_resource_id, source_file_resource_id,"
            " source_file_hash FROM data_table_auto_extraction_tasks WHERE id = ?1",
            [](sqlite::Statement& s) {
              (void)s.get<std::optional<std::string>>(4);
              return Source{s.get<std::string>(0), s.get<std::string>(1), s.get<std::string>(2),
                            s.get<std::string>(3)};
            },
            task_id);
      });
  if (!source) throw Error("auto extraction task not found");
  // The variant that takes a connection is used because the lock is already held here;
  // get_data_table_strategy_readiness would take it a second time.
  const DataTableStrategyReadiness readiness =
      compute_data_table_strategy_readiness(*conn, source->data_table_id);
  // A file with no recognition row and one whose hash is NULL end up the same, as an empty hash
  // that is stored as NULL. Neither stops the requeue.
  const std::optional<std::string> hash =
      with_sql_error_prefix("read current source hash for manual requeue failed: ", [&] {
        return conn
            ->query_optional("SELECT file_hash FROM file_recognition_results WHERE file_id = ?1",
                             [](sqlite::Statement& s) {
                               return s.get<std::optional<std::string>>(0);
                             },
                             source->file_id)
            .value_or(std::nullopt);
      });
  const std::string now = base::now_rfc3339_utc();
  const std::string token = base::new_uuid_v4();
  struct Owner {
    std::string id, status;
  };
  // The task for the current strategy may be a different row from the one named by task_id: if the
  // strategy has changed since, the named task keeps its old revision and is not touched.
  const std::optional<Owner> owner =
      with_sql_error_prefix("find current strategy task failed: ", [&] {
        return conn->query_optional(
            "SELECT id, status FROM data_table_auto_extraction_tasks"
            " WHERE source_file_resource_id = ?1 AND data_table_resource_id = ?2"
            " AND strategy_revision = ?3",
            [](sqlite::Statement& s) { return Owner{s.get<std::string>(0), s.get<std::string>(1)}; },
            source->file_id, source->data_table_id, readiness.strategy_revision);
      });
  if (owner) {
    if (owner->status == "queued" || owner->status == "running") return false;
    // The row is reused because its file, table and revision are already taken in the unique key.
    // Clearing started_at matters beyond display: were it kept, the next claim would preserve it
    // and stale recovery could take a journal from the previous run as proof that this one had
    // committed. The new created_at moves the task behind those already waiting, and the zero
    // count gives it its full attempts again.
    return with_sql_error_prefix("reset auto extraction task for manual requeue failed: ", [&] {
      return conn->execute(
                 "UPDATE data_table_auto_extraction_tasks SET strategy_mode = ?2,"
                 " source_file_hash = ?3, status = 'queued', stage = 'queued', progress = 0,"
                 " attempt_count = 0, lease_owner = NULL, lease_expires_at = NULL,"
                 " next_attempt_at = NULL, error_code = NULL, error_message = NULL,"
                 " started_at = NULL, finished_at = NULL, manual_reextract_token = ?4,"
                 " created_at = ?5, updated_at = ?5"
                 " WHERE id = ?1 AND status IN ('succeeded', 'failed', 'cancelled')",
                 owner->id, readiness.strategy_mode, hash, token, now) == 1;
    });
  }
  // No task exists yet for this revision, so a new one is added with the workspace and binding of
  // the named task. Columns not listed take the table's defaults. OR IGNORE turns a clash with an
  // existing key into zero changed rows, hence false instead of an error.
  return with_sql_error_prefix("requeue auto extraction task failed: ", [&] {
    return conn->execute(
               "INSERT OR IGNORE INTO data_table_auto_extraction_tasks (id, workspace_id,"
               " binding_id, data_table_resource_id, source_file_resource_id, source_file_hash,"
               " strategy_revision, strategy_mode, status, stage, manual_reextract_token,"
               " created_at, updated_at)"
               " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'queued', 'queued', ?9, ?10, ?10)",
               base::new_uuid_v4(), source->workspace_id, source->binding_id,
               source->data_table_id, source->file_id, hash, readiness.strategy_revision,
               readiness.strategy_mode, token, now) == 1;
  });
}

// Adds one row per call, so several calls for the same attempt and phase add up rather than
// replace each other. The lease check comes first, which ties the record to the worker that holds
// the task.
void record_data_table_auto_extraction_task_usage(const db::DbState& db, const TaskUsage& u) {
  if (base::trim(u.phase).empty()) throw Error("usage phase is required");
  db::DbState::Guard conn = db::lock_db(db);
  data_table::require_task_lease(*conn, u.task_id, u.worker_id,
                                 "record auto extraction task usage failed: ");
  const std::string id = base::new_uuid_v4();
  const std::string now = base::now_rfc3339_utc();
  with_sql_error_prefix("record auto extraction task usage failed: ", [&] {
    conn->prepare_cached(
            "INSERT INTO data_table_auto_extraction_task_usage (id, task_id, attempt_count,"
            " phase, provider_id, model_id, prompt_tokens, completion_tokens, request_id,"
            " billing_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)")
        .execute(id, u.task_id, u.attempt_count, u.phase, u.provider_id, u.model_id,
                 u.prompt_tokens, u.completion_tokens, u.request_id, u.billing_json, now);
  });
}

// SUM over no rows is NULL in SQL, so COALESCE is what makes a table without tasks report zeros. A
// task waiting for a retry is stored as queued and is counted there, not under failed.
AutoExtractionTaskSummary count_auto_extraction_tasks_by_status(const db::DbState& db,
                                                                std::string_view data_table_id) {
  db::DbState::Guard conn = db::lock_db(db);
  AutoExtractionTaskSummary summary = with_sql_error_prefix("get task summary failed: ", [&] {
    return conn->prepare_cached(
                   "SELECT COALESCE(SUM(CASE WHEN status = 'queued' THEN 1 ELSE 0 END), 0),"
                   " COALESCE(SUM(CASE WHEN status = 'running' THEN 1 ELSE 0 END), 0),"
                   " COALESCE(SUM(CASE WHEN status = 'failed' THEN 1 ELSE 0 END), 0)"
                   " FROM data_table_auto_extraction_tasks WHERE data_table_resource_id = ?1")
        .query_row(
            [](sqlite::Statement& s) {
              return AutoExtractionTaskSummary{s.get<std::int64_t>(0), s.get<std::int64_t>(1),
                                               s.get<std::int64_t>(2), 0};
            },
            data_table_id);
  });
  // Failed tasks are left out: 3 queued, 2 running and 1 failed give 5.
  summary.total_active = summary.queued + summary.running;
  return summary;
}

}  // namespace tallow::auto_extraction
