/*
 * Keeps the requests under which an extraction run's draft waits for confirmation, and holds each
 * request in step with its run. Opening a request parks the run in phase awaiting_confirmation;
 * cancelling or expiring it also cancels the matching run attempt. Reconciliation repairs pairs
 * that have drifted apart, and listing runs expiry and reconciliation before it reads. Request and
 * run are tied by request id and attempt id, so a stale attempt cannot alter a newer one. The
 * functions at the end lock the database and hand the connection to those that do the work.
 */
#include "data_table/confirmation_requests.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"
#include "base/ids.h"
#include "base/time.h"
#include "base/unicode.h"
#include "data_table/extraction_commit_journal.h"
#include "data_table/sql_error_prefix.h"
#include "data_table/task_lease.h"
#include "json/error.h"
#include "json/reader.h"

namespace tallow::data_table {

TALLOW_JSON_DEFINE_RECORD(ConfirmationRequest, "ConfirmationRequest",
                          field("id", &ConfirmationRequest::id),
                          field("workspaceId", &ConfirmationRequest::workspace_id),
                          field("extractionRunId", &ConfirmationRequest::extraction_run_id),
                          field("attemptId", &ConfirmationRequest::attempt_id),
                          field("sourceFileResourceId",
                                &ConfirmationRequest::source_file_resource_id),
                          field("dataTableResourceId", &ConfirmationRequest::data_table_resource_id),
                          field("operationMode", &ConfirmationRequest::operation_mode),
                          field("status", &ConfirmationRequest::status),
                          field("draftJson", &ConfirmationRequest::draft_json),
                          field("submittedJson", &ConfirmationRequest::submitted_json),
                          field("expiresAt", &ConfirmationRequest::expires_at),
                          field("createdAt", &ConfirmationRequest::created_at),
                          field("updatedAt", &ConfirmationRequest::updated_at),
                          field("submittedAt", &ConfirmationRequest::submitted_at),
                          field("cancelledAt", &ConfirmationRequest::cancelled_at))

TALLOW_JSON_DEFINE_RECORD(
    CreateConfirmationRequestParams, "CreateConfirmationRequestParams",
    field("workspaceId", &CreateConfirmationRequestParams::workspace_id),
    field("extractionRunId", &CreateConfirmationRequestParams::extraction_run_id),
    field("attemptId", &CreateConfirmationRequestParams::attempt_id),
    field("sourceFileResourceId", &CreateConfirmationRequestParams::source_file_resource_id),
    field("dataTableResourceId", &CreateConfirmationRequestParams::data_table_resource_id),
    field("operationMode", &CreateConfirmationRequestParams::operation_mode),
    field("draftJson", &CreateConfirmationRequestParams::draft_json),
    field("expiresAt", &CreateConfirmationRequestParams::expires_at),
    defaulted("taskId", &CreateConfirmationRequestParams::task_id),
    defaulted("workerId", &CreateConfirmationRequestParams::worker_id))

TALLOW_JSON_DEFINE_RECORD(SaveConfirmationDraftParams, "SaveConfirmationDraftParams",
                          field("id", &SaveConfirmationDraftParams::id),
                          field("attemptId", &SaveConfirmationDraftParams::attempt_id),
                          field("draftJson", &SaveConfirmationDraftParams::draft_json))

TALLOW_JSON_DEFINE_RECORD(
    ListConfirmationRequestsParams, "ListConfirmationRequestsParams",
    field("workspaceId", &ListConfirmationRequestsParams::workspace_id),
    field("dataTableResourceId", &ListConfirmationRequestsParams::data_table_resource_id),
    field("sourceFileResourceId", &ListConfirmationRequestsParams::source_file_resource_id),
    field("status", &ListConfirmationRequestsParams::status),
    field("limit", &ListConfirmationRequestsParams::limit))

TALLOW_JSON_DEFINE_RECORD(ReconcileConfirmationStateParams, "ReconcileConfirmationStateParams",
                          field("workspaceId", &ReconcileConfirmationStateParams::workspace_id))

TALLOW_JSON_DEFINE_RECORD(ConfirmationReconcileResult, "ConfirmationReconcileResult",
                          field("closedRequestCount",
                                &ConfirmationReconcileResult::closed_request_count),
                          field("retryableRunCount",
                                &ConfirmationReconcileResult::retryable_run_count))

namespace {

// The column order must match the positions in read_confirmation_request_row. The list query
// spells out the same fifteen columns with an alias, so a new column has to be added in all three
// places. The trailing space lets a WHERE clause follow directly.
#define TM_REQUEST_COLUMNS                                                                   \
  "SELECT id, workspace_id, extraction_run_id, attempt_id, source_file_resource_id, "        \
  "data_table_resource_id, operation_mode, status, draft_json, submitted_json, expires_at, " \
  "created_at, updated_at, submitted_at, cancelled_at FROM data_table_confirmation_requests "

constexpr std::string_view kOperationModes[] = {"initial", "reextract", "rerecognize"};

// A value made only of blanks counts as empty. The key is put into the message so the caller can
// tell which argument failed.
void require_not_blank(std::string_view value, std::string_view key) {
  if (base::trim(value).empty()) throw Error(fmt::format("{} 不能为空", key));
}

// Reads the row again after a write, so the caller gets what the table holds rather than a copy
// built from the arguments. `missing` is the error text for the case that the row is gone.
ConfirmationRequest read_back(sqlite::Connection& conn, std::string_view id,
                              std::string_view missing) {
  auto request = load_confirmation_request(conn, id);
  if (!request) throw Error(std::string(missing));
  return std::move(*request);
}

// The columns of a run that must agree with the caller's arguments before a request may be opened
// for it.
struct RunForConfirmation {
  std::string attempt_id;
  std::string status;
  std::string source_file_resource_id;
  std::string data_table_resource_id;
};

// A run that is not found raises its own error outside the prefixed call, which keeps it apart
// from a failing query.
RunForConfirmation load_run_for_confirmation(sqlite::Connection& conn, std::string_view run_id) {
  auto run = with_sql_error_prefix("校验抽取 run 失败: ", [&] {
    return conn.query_optional(
        "SELECT attempt_id, status, source_file_resource_id, data_table_resource_id "
        "FROM data_table_extraction_runs WHERE id = ?1",
        [](sqlite::Statement& s) {
          return RunForConfirmation{s.get<std::string>(0), s.get<std::string>(1),
                                    s.get<std::string>(2), s.get<std::string>(3)};
        },
        run_id);
  });
  if (!run) throw Error("抽取 run 不存在");
  return std::move(*run);
}

// Finds the most recently completed succeeded run for the same source file and data table, with
// updated_at breaking ties. None means there is nothing to replace, and the run's
// supersedes_run_id is then stored as NULL. The run found is only referred to; its row is not
// changed here.
std::optional<std::string> find_superseded_run_id(sqlite::Connection& conn,
                                                  const CreateConfirmationRequestParams& p) {
  return with_sql_error_prefix("查询被替换 run 失败: ", [&] {
    return conn.query_optional(
        "SELECT id FROM data_table_extraction_runs WHERE source_file_resource_id = ?1 "
        "AND data_table_resource_id = ?2 AND status = 'succeeded' AND id != ?3 "
        "ORDER BY completed_at DESC, updated_at DESC LIMIT 1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, p.source_file_resource_id,
        p.data_table_resource_id, p.extraction_run_id);
  });
}

}  // namespace

// The size is tested before parsing, so an oversized draft is turned away without the cost of
// building its tree. A draft of exactly the limit passes. Valid JSON that is not an object, such
// as "[1]", is refused as well.
void validate_confirmation_draft_json(std::string_view draft) {
  if (draft.size() > kMaxConfirmationDraftBytes) {
    throw Error("确认草稿超过 2MB 上限，请缩小单次批量范围");
  }
  bool object = false;
  try {
    object = json::parse(draft).is_object();
  } catch (const json::DecodeError& e) {
    throw Error(fmt::format("draftJson 不是有效 JSON: {}", e.what()));
  }
  if (!object) throw Error("draftJson 必须是 JSON 对象");
}

std::string default_confirmation_expiry() {
  base::Timestamp t = base::system_clock().now();
  // 604,800 seconds are 7 × 86,400, so a request without a given expiry lasts seven days.
  t.seconds += 604'800;
  return base::format_rfc3339_utc(t);
}

// The expiry sweep compares times as text inside SQL, so every stored expiry must be in the one
// UTC form. "2024-05-01T08:00:00+08:00" is midnight UTC; kept as typed, it would sort as eight
// hours later and expire late.
std::string normalize_confirmation_expiry(std::string_view text) {
  const auto t = base::parse_rfc3339(text);
  if (!t) throw Error(fmt::format("expiresAt 不是有效的 RFC 3339 时间: {}", text));
  return base::format_rfc3339_utc(*t);
}

// Reads by position, in the order of TM_REQUEST_COLUMNS. Columns 9, 10, 13 and 14 may be NULL and
// are read as optionals: the submitted JSON, the expiry, and the submit and cancel times.
ConfirmationRequest read_confirmation_request_row(sqlite::Statement& s) {
  ConfirmationRequest r;
  r.id = s.get<std::string>(0);
  r.workspace_id = s.get<std::string>(1);
  r.extraction_run_id = s.get<std::string>(2);
  r.attempt_id = s.get<std::string>(3);
  r.source_file_resource_id = s.get<std::string>(4);
  r.data_table_resource_id = s.get<std::string>(5);
  r.operation_mode = s.get<std::string>(6);
  r.status = s.get<std::string>(7);
  r.draft_json = s.get<std::string>(8);
  r.submitted_json = s.get<std::optional<std::string>>(9);
  r.expires_at = s.get<std::optional<std::string>>(10);
  r.created_at = s.get<std::string>(11);
  r.updated_at = s.get<std::string>(12);
  r.submitted_at = s.get<std::optional<std::string>>(13);
  r.cancelled_at = s.get<std::optional<std::string>>(14);
  return r;
}

// An unknown id gives none rather than an error; read_back turns that into one where the row has
// to exist.
std::optional<ConfirmationRequest> load_confirmation_request(sqlite::Connection& conn,
                                                             std::string_view id) {
  return with_sql_error_prefix("查询确认请求失败: ", [&] {
    return conn.prepare_cached(TM_REQUEST_COLUMNS "WHERE id = ?1")
        .query_optional(read_confirmation_request_row, id);
  });
}

// Checks the arguments, then the task lease, then the run, and only then writes the request and
// the run in one transaction. There is one request per run and attempt, so calling again for the
// same pair refreshes the existing row instead of adding another.
ConfirmationRequest open_confirmation_request(sqlite::Connection& conn,
                                              const CreateConfirmationRequestParams& p) {
  const std::pair<std::string_view, const std::string*> keys[] = {
      {"workspaceId", &p.workspace_id},
      {"extractionRunId", &p.extraction_run_id},
      {"attemptId", &p.attempt_id},
      {"sourceFileResourceId", &p.source_file_resource_id},
      {"dataTableResourceId", &p.data_table_resource_id},
  };
  // The keys are tested in the order listed, so with several blank values the first one is named
  // in the error.
  for (const auto& [key, value] : keys) require_not_blank(*value, key);
  if (std::find(std::begin(kOperationModes), std::end(kOperationModes), p.operation_mode) ==
      std::end(kOperationModes)) {
    throw Error(fmt::format("无效 operationMode: {}", p.operation_mode));
  }
  validate_confirmation_draft_json(p.draft_json);
  // A given expiry is checked with the other arguments, before anything is read.
  std::optional<std::string> expires_at;
  if (p.expires_at) expires_at = normalize_confirmation_expiry(*p.expires_at);
  // Comes before any run or request is read, so a failed lease check ends the call with both
  // tables as they were.
  require_task_lease_if_named(conn, {p.task_id, p.worker_id}, kTaskLeaseCheckFailed);

  const RunForConfirmation run = load_run_for_confirmation(conn, p.extraction_run_id);
  // The attempt id must match as well as the status: a run that is running again under a new
  // attempt refuses a request from the old one.
  if (run.attempt_id != p.attempt_id || run.status != "running") {
    throw Error("抽取 run 已完成或 attempt 已过期，不能创建确认请求");
  }
  // The request row stores its own copy of both ids, and later list filters rely on that copy, so
  // it must agree with the run from the start.
  if (run.source_file_resource_id != p.source_file_resource_id ||
      run.data_table_resource_id != p.data_table_resource_id) {
    throw Error("确认请求的来源文件或目标数据表与 run 不一致");
  }
  // One reading of the clock serves the request and the run, so both rows carry the same update
  // time.
  const std::string now = base::now_rfc3339_utc();
  if (!expires_at) expires_at = default_confirmation_expiry();
  // Reuses the id of an existing request for this run and attempt. On conflict the insert below
  // keeps the row's old id, so a fresh one would leave the run pointing at no request and the
  // final read would find nothing.
  const std::string id = with_sql_error_prefix("查询已有确认请求失败: ", [&] {
    return conn
        .query_optional(
            "SELECT id FROM data_table_confirmation_requests WHERE extraction_run_id = ?1 "
            "AND attempt_id = ?2",
            [](sqlite::Statement& s) { return s.get<std::string>(0); }, p.extraction_run_id,
            p.attempt_id)
        .value_or("confirmation-" + base::new_uuid_v4());
  });
  const std::optional<std::string> superseded = find_superseded_run_id(conn, p);

  // Held in an optional so that starting the transaction can have its own error prefix while the
  // object outlives that lambda. Immediate takes SQLite's write lock at the start rather than at
  // the first write.
  std::optional<sqlite::Transaction> tx;
  with_sql_error_prefix("开启确认请求事务失败: ",
                        [&] { tx.emplace(conn, sqlite::Behavior::Immediate); });
  with_sql_error_prefix("创建确认请求失败: ", [&] {
    // A repeated call replaces the draft and expiry and sets the status back to pending; the row's
    // id and created_at stay as first written.
    conn.execute(
        "INSERT INTO data_table_confirmation_requests (id, workspace_id, extraction_run_id, "
        "attempt_id, source_file_resource_id, data_table_resource_id, operation_mode, status, "
        "draft_json, expires_at, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'pending', ?8, ?9, ?10, ?10) "
        "ON CONFLICT(extraction_run_id, attempt_id) DO UPDATE SET "
        "draft_json = excluded.draft_json, expires_at = excluded.expires_at, status = 'pending', "
        "updated_at = excluded.updated_at",
        id, p.workspace_id, p.extraction_run_id, p.attempt_id, p.source_file_resource_id,
        p.data_table_resource_id, p.operation_mode, p.draft_json, *expires_at, now);
  });
  with_sql_error_prefix("更新抽取 run 确认状态失败: ", [&] {
    // confirmation_request_id is the link by which cancelling, expiry and reconciliation later
    // find this run. The attempt and status are tested again in the statement itself, so only a
    // run still running under this attempt is changed.
    conn.execute(
        "UPDATE data_table_extraction_runs SET phase = 'awaiting_confirmation', "
        "operation_mode = ?3, confirmation_request_id = ?4, supersedes_run_id = ?5, "
        "updated_at = ?6 WHERE id = ?1 AND attempt_id = ?2 AND status = 'running'",
        p.extraction_run_id, p.attempt_id, p.operation_mode, id, superseded, now);
  });
  with_sql_error_prefix("提交确认请求事务失败: ", [&] { tx->commit(); });
  return read_back(conn, id, "创建后未找到确认请求");
}

// Replaces the whole draft of a request that is still pending under the given attempt. The draft
// passes the same checks as on creation, and the expiry is left as it was.
ConfirmationRequest save_confirmation_draft(sqlite::Connection& conn,
                                            const SaveConfirmationDraftParams& p) {
  require_not_blank(p.id, "id");
  require_not_blank(p.attempt_id, "attemptId");
  validate_confirmation_draft_json(p.draft_json);
  const std::string now = base::now_rfc3339_utc();
  const std::int64_t changed = with_sql_error_prefix("保存确认草稿失败: ", [&] {
    return conn.execute(
        "UPDATE data_table_confirmation_requests SET draft_json = ?3, updated_at = ?4 "
        "WHERE id = ?1 AND attempt_id = ?2 AND status = 'pending'",
        p.id, p.attempt_id, p.draft_json, now);
  });
  // The update's own conditions decide, so there is no gap between a check and the write. No
  // changed row can mean an unknown id, a request no longer pending or another attempt; the
  // message names all three because the count cannot tell them apart.
  if (changed != 1) throw Error("确认请求不存在、已提交或 attempt 已过期");
  return read_back(conn, p.id, "保存后未找到确认请求");
}

// Cancels the request and its run together, so neither is left waiting for the other. A second
// call for the same request throws, since the first one ended its pending state.
ConfirmationRequest cancel_confirmation_request(sqlite::Connection& conn, std::string_view id,
                                                std::string_view attempt_id) {
  require_not_blank(id, "id");
  require_not_blank(attempt_id, "attemptId");
  const std::string now = base::now_rfc3339_utc();
  {
    // The inner scope ends the transaction object before the row is read back.
    std::optional<sqlite::Transaction> tx;
    with_sql_error_prefix("开启取消事务失败: ",
                          [&] { tx.emplace(conn, sqlite::Behavior::Immediate); });
    const std::int64_t changed = with_sql_error_prefix("取消确认请求失败: ", [&] {
      return conn.execute(
          "UPDATE data_table_confirmation_requests SET status = 'cancelled', cancelled_at = ?3, "
          "updated_at = ?3 WHERE id = ?1 AND attempt_id = ?2 AND status = 'pending'",
          id, attempt_id, now);
    });
    // Thrown before the run is touched and before the commit, so a refused cancel does not stop a
    // run.
    if (changed != 1) throw Error("确认请求不存在、已处理或 attempt 已过期");
    with_sql_error_prefix("取消抽取 run 失败: ", [&] {
      // The number of changed runs is not examined: if the run has already ended, the request is
      // still cancelled and the run keeps its final status.
      conn.execute(
          "UPDATE data_table_extraction_runs SET status = 'cancelled', phase = 'cancelled', "
          "completed_at = ?3, updated_at = ?3 WHERE confirmation_request_id = ?1 "
          "AND attempt_id = ?2 AND status = 'running'",
          id, attempt_id, now);
    });
    with_sql_error_prefix("提交取消事务失败: ", [&] { tx->commit(); });
  }
  return read_back(conn, id, "取消后未找到确认请求");
}

// Marks the workspace's overdue pending requests as expired, then cancels the runs that waited on
// them, in one transaction.
void expire_overdue_confirmation_requests(sqlite::Connection& conn, std::string_view workspace_id) {
  const std::string now = base::now_rfc3339_utc();
  std::optional<sqlite::Transaction> tx;
  with_sql_error_prefix("开启确认请求过期事务失败: ",
                        [&] { tx.emplace(conn, sqlite::Behavior::Immediate); });
  with_sql_error_prefix("更新过期确认请求失败: ", [&] {
    // A request without an expiry never matches. One whose expiry equals the current time does,
    // because the comparison includes equality.
    conn.execute(
        "UPDATE data_table_confirmation_requests SET status = 'expired', updated_at = ?2 "
        "WHERE workspace_id = ?1 AND status = 'pending' AND expires_at IS NOT NULL "
        "AND expires_at <= ?2",
        workspace_id, now);
  });
  // Only the run's attempt that the expired request belongs to is cancelled: a run restarted
  // since keeps running.
  with_sql_error_prefix("更新过期抽取 run 失败: ", [&] {
    // Looks at every expired request of the workspace, not just those marked a moment ago, so a
    // run left running beside an earlier expired request is ended too. The phase tells such a run
    // from one cancelled by hand, as the status is the same.
    conn.execute(
        "UPDATE data_table_extraction_runs SET status = 'cancelled', phase = 'expired', "
        "completed_at = ?2, updated_at = ?2 WHERE status = 'running' AND EXISTS ("
        "SELECT 1 FROM data_table_confirmation_requests r "
        "WHERE r.id = data_table_extraction_runs.confirmation_request_id "
        "AND r.attempt_id = data_table_extraction_runs.attempt_id "
        "AND r.workspace_id = ?1 AND r.status = 'expired')",
        workspace_id, now);
  });
  with_sql_error_prefix("提交确认请求过期事务失败: ", [&] { tx->commit(); });
}

// Makes two repairs and returns how many rows each changed: it closes pending requests whose run
// attempt is no longer running, and returns running runs to the waiting phase when their request
// is still pending. The first needs the matching running attempt to be absent and the second needs
// it present, so they never act on the same pair.
ConfirmationReconcileResult reconcile_confirmation_state(sqlite::Connection& conn,
                                                         std::string_view workspace_id) {
  if (base::trim(workspace_id).empty()) throw Error("workspaceId cannot be empty");
  const std::string now = base::now_rfc3339_utc();
  ConfirmationReconcileResult result;
  std::optional<sqlite::Transaction> tx;
  with_sql_error_prefix("failed to start confirmation reconciliation: ",
                        [&] { tx.emplace(conn, sqlite::Behavior::Immediate); });
  result.closed_request_count =
      with_sql_error_prefix("failed to close stale confirmation requests: ", [&] {
        // A request whose run was invalidated becomes expired and keeps its cancelled_at. In every
        // other case, including a run that no longer exists, it becomes cancelled as of now. For
        // example, a request from attempt A is cancelled when its run is now running as attempt B.
        return conn.execute(
            "UPDATE data_table_confirmation_requests SET "
            "status = CASE WHEN (SELECT status FROM data_table_extraction_runs x "
            "WHERE x.id = data_table_confirmation_requests.extraction_run_id) = 'invalidated' "
            "THEN 'expired' ELSE 'cancelled' END, "
            "cancelled_at = CASE WHEN (SELECT status FROM data_table_extraction_runs x "
            "WHERE x.id = data_table_confirmation_requests.extraction_run_id) = 'invalidated' "
            "THEN cancelled_at ELSE ?2 END, updated_at = ?2 "
            "WHERE workspace_id = ?1 AND status = 'pending' AND NOT EXISTS ("
            "SELECT 1 FROM data_table_extraction_runs x "
            "WHERE x.id = data_table_confirmation_requests.extraction_run_id "
            "AND x.attempt_id = data_table_confirmation_requests.attempt_id "
            "AND x.status = 'running')",
            workspace_id, now);
      });
  result.retryable_run_count =
      with_sql_error_prefix("failed to restore retryable extraction runs: ", [&] {
        // Applies to a run that has left the waiting phase although its request is still pending,
        // so that it can be confirmed again. An unfinished commit journal blocks this, as that
        // commit is not settled yet. A run without a journal id matches no journal and may be
        // restored.
        return conn.execute(
            "UPDATE data_table_extraction_runs SET phase = 'awaiting_confirmation', "
            "updated_at = ?2 WHERE workspace_id = ?1 AND status = 'running' "
            "AND phase != 'awaiting_confirmation' AND EXISTS ("
            "SELECT 1 FROM data_table_confirmation_requests r "
            "WHERE r.id = data_table_extraction_runs.confirmation_request_id "
            "AND r.extraction_run_id = data_table_extraction_runs.id "
            "AND r.attempt_id = data_table_extraction_runs.attempt_id AND r.status = 'pending') "
            "AND NOT EXISTS (SELECT 1 FROM data_table_commit_journals j "
            "WHERE j.id = data_table_extraction_runs.commit_journal_id "
            "AND j.status IN " TM_UNFINISHED_JOURNAL_STATUSES ")",
            workspace_id, now);
      });
  with_sql_error_prefix("failed to commit confirmation reconciliation: ", [&] { tx->commit(); });
  return result;
}

// Listing also writes: both sweeps change rows before the query runs, so the result shows the
// states after them.
std::vector<ConfirmationRequest> list_confirmation_requests(
    sqlite::Connection& conn, const ListConfirmationRequestsParams& p) {
  // Expiry goes first, and the order decides the final status. An overdue request whose run has
  // already ended is marked expired here; reconciliation alone would have marked it cancelled.
  expire_overdue_confirmation_requests(conn, p.workspace_id);
  (void)reconcile_confirmation_state(conn, p.workspace_id);
  // No limit gives 100, 0 gives 1 and 900 gives 500.
  const std::uint32_t limit = std::clamp<std::uint32_t>(p.limit.value_or(100), 1, 500);
  // A filter left unset is bound as NULL, which switches its condition off. Asking for pending
  // requests also demands that the run is running under the same attempt and in the waiting phase,
  // so a request whose run has moved to another phase is left out. Without a status filter that
  // same request is listed.
  sqlite::Statement stmt = with_sql_error_prefix("准备确认请求列表失败: ", [&] {
    return conn.prepare(
        "SELECT r.id, r.workspace_id, r.extraction_run_id, r.attempt_id, "
        "r.source_file_resource_id, r.data_table_resource_id, r.operation_mode, r.status, "
        "r.draft_json, r.submitted_json, r.expires_at, r.created_at, r.updated_at, "
        "r.submitted_at, r.cancelled_at FROM data_table_confirmation_requests r "
        "WHERE r.workspace_id = ?1 AND (?2 IS NULL OR r.data_table_resource_id = ?2) "
        "AND (?3 IS NULL OR r.source_file_resource_id = ?3) AND (?4 IS NULL OR r.status = ?4) "
        "AND (?4 IS NULL OR ?4 != 'pending' OR EXISTS (SELECT 1 FROM data_table_extraction_runs x "
        "WHERE x.id = r.extraction_run_id AND x.attempt_id = r.attempt_id "
        "AND x.status = 'running' AND x.phase = 'awaiting_confirmation')) "
        "ORDER BY r.updated_at DESC LIMIT ?5");
  });
  with_sql_error_prefix("查询确认请求列表失败: ", [&] {
    stmt.bind_all(p.workspace_id, p.data_table_resource_id, p.source_file_resource_id, p.status,
                  limit);
  });
  return with_sql_error_prefix("读取确认请求列表失败: ", [&] {
    sqlite::ResetGuard guard(stmt);
    std::vector<ConfirmationRequest> out;
    while (stmt.step()) out.push_back(read_confirmation_request_row(stmt));
    return out;
  });
}

// The connection handle lives until the function returns, so the checks, the writes and the final
// read all happen under one lock.
ConfirmationRequest create_data_table_confirmation_request(
    const db::DbState& db, const CreateConfirmationRequestParams& params) {
  auto conn = db::lock_db(db);
  return open_confirmation_request(*conn, params);
}

// Reads the row as stored and runs no expiry sweep, so a request past its time can still show as
// pending until the workspace is listed.
std::optional<ConfirmationRequest> get_data_table_confirmation_request(const db::DbState& db,
                                                                       const std::string& id) {
  auto conn = db::lock_db(db);
  return load_confirmation_request(*conn, id);
}

ConfirmationRequest save_data_table_confirmation_draft(const db::DbState& db,
                                                       const SaveConfirmationDraftParams& params) {
  auto conn = db::lock_db(db);
  return save_confirmation_draft(*conn, params);
}

ConfirmationRequest cancel_data_table_confirmation(const db::DbState& db, const std::string& id,
                                                   const std::string& attempt_id) {
  auto conn = db::lock_db(db);
  return cancel_confirmation_request(*conn, id, attempt_id);
}

// The blank test is needed here because the inner function has none of its own. Without it the
// expiry sweep would run first, and the error would come only from reconciliation, with a
// different message.
std::vector<ConfirmationRequest> list_data_table_confirmation_requests(
    const db::DbState& db, const ListConfirmationRequestsParams& params) {
  // The blank test comes before the lock.
  if (base::trim(params.workspace_id).empty()) throw Error("workspaceId 不能为空");
  auto conn = db::lock_db(db);
  return list_confirmation_requests(*conn, params);
}

// A blank workspace id is refused inside the call, after the lock is taken, unlike in the list
// function above.
ConfirmationReconcileResult reconcile_data_table_confirmation_state(
    const db::DbState& db, const ReconcileConfirmationStateParams& params) {
  auto conn = db::lock_db(db);
  return reconcile_confirmation_state(*conn, params.workspace_id);
}

#undef TM_REQUEST_COLUMNS

}  // namespace tallow::data_table
