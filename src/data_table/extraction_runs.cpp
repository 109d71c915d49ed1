/*
 * Keeps extraction runs in SQLite, from the claim of a cache key through the end of its attempt to
 * invalidation, listing and deletion. A create hands out a lease with an attempt id, and the
 * completion must present that id while the row is still 'running'. Invalidation and superseding
 * move the row out of 'running', which is how they shut out a worker that is still busy. The
 * functions on a Connection do the work and throw prefixed texts, while the DbState ones at the
 * end take the lock and delegate. Reads of whole runs share one column list and one row mapper.
 */
#include "data_table/extraction_runs.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"
#include "base/ids.h"
#include "base/time.h"
#include "base/unicode.h"
#include "data_table/run_invalidation.h"
#include "data_table/sql_error_prefix.h"
#include "json/reader.h"

namespace tallow::data_table {

// The quoted names are the JSON keys the interface sees. The blank checks further down spell the
// same camelCase names in their error texts, so a renamed key has to be changed in both places.
TALLOW_JSON_DEFINE_RECORD(ExtractionRunCacheKey, "ExtractionRunCacheKey",
                          field("sourceFileResourceId",
                                &ExtractionRunCacheKey::source_file_resource_id),
                          field("dataTableResourceId",
                                &ExtractionRunCacheKey::data_table_resource_id),
                          field("fileHash", &ExtractionRunCacheKey::file_hash),
                          field("metaSignature", &ExtractionRunCacheKey::meta_signature),
                          field("recognitionSignature",
                                &ExtractionRunCacheKey::recognition_signature),
                          field("strategySignature", &ExtractionRunCacheKey::strategy_signature),
                          field("pipelineVersion", &ExtractionRunCacheKey::pipeline_version))

TALLOW_JSON_DEFINE_RECORD(
    CreateExtractionRunParams, "CreateExtractionRunParams",
    field("workspaceId", &CreateExtractionRunParams::workspace_id),
    field("sourceFileResourceId", &CreateExtractionRunParams::source_file_resource_id),
    field("dataTableResourceId", &CreateExtractionRunParams::data_table_resource_id),
    field("fileHash", &CreateExtractionRunParams::file_hash),
    field("metaSignature", &CreateExtractionRunParams::meta_signature),
    field("recognitionSignature", &CreateExtractionRunParams::recognition_signature),
    field("strategySignature", &CreateExtractionRunParams::strategy_signature),
    field("pipelineVersion", &CreateExtractionRunParams::pipeline_version))

TALLOW_JSON_DEFINE_RECORD(
    InvalidateExtractionRunsParams, "InvalidateExtractionRunsParams",
    field("workspaceId", &InvalidateExtractionRunsParams::workspace_id),
    field("sourceFileResourceId", &InvalidateExtractionRunsParams::source_file_resource_id),
    field("dataTableResourceId", &InvalidateExtractionRunsParams::data_table_resource_id),
    field("fileHash", &InvalidateExtractionRunsParams::file_hash),
    field("metaSignature", &InvalidateExtractionRunsParams::meta_signature),
    field("recognitionSignature", &InvalidateExtractionRunsParams::recognition_signature),
    field("strategySignature", &InvalidateExtractionRunsParams::strategy_signature),
    field("pipelineVersion", &InvalidateExtractionRunsParams::pipeline_version))

TALLOW_JSON_DEFINE_RECORD(
    ListExtractionRunsParams, "ListExtractionRunsParams",
    field("workspaceId", &ListExtractionRunsParams::workspace_id),
    field("sourceFileResourceId", &ListExtractionRunsParams::source_file_resource_id),
    field("dataTableResourceId", &ListExtractionRunsParams::data_table_resource_id),
    field("status", &ListExtractionRunsParams::status),
    field("limit", &ListExtractionRunsParams::limit))

TALLOW_JSON_DEFINE_RECORD(UpdateExtractionRunParams, "UpdateExtractionRunParams",
                          field("id", &UpdateExtractionRunParams::id),
                          field("attemptId", &UpdateExtractionRunParams::attempt_id),
                          field("status", &UpdateExtractionRunParams::status),
                          field("resultJson", &UpdateExtractionRunParams::result_json),
                          field("evidenceJson", &UpdateExtractionRunParams::evidence_json),
                          field("errorMessage", &UpdateExtractionRunParams::error_message),
                          field("rowCount", &UpdateExtractionRunParams::row_count))

TALLOW_JSON_DEFINE_RECORD(ExtractionRun, "ExtractionRun", field("id", &ExtractionRun::id),
                          field("workspaceId", &ExtractionRun::workspace_id),
                          field("sourceFileResourceId", &ExtractionRun::source_file_resource_id),
                          field("dataTableResourceId", &ExtractionRun::data_table_resource_id),
                          field("fileHash", &ExtractionRun::file_hash),
                          field("metaSignature", &ExtractionRun::meta_signature),
                          field("recognitionSignature", &ExtractionRun::recognition_signature),
                          field("strategySignature", &ExtractionRun::strategy_signature),
                          field("pipelineVersion", &ExtractionRun::pipeline_version),
                          field("attemptId", &ExtractionRun::attempt_id),
                          field("status", &ExtractionRun::status),
                          field("resultJson", &ExtractionRun::result_json),
                          field("evidenceJson", &ExtractionRun::evidence_json),
                          field("errorMessage", &ExtractionRun::error_message),
                          field("rowCount", &ExtractionRun::row_count),
                          field("startedAt", &ExtractionRun::started_at),
                          field("completedAt", &ExtractionRun::completed_at),
                          field("invalidatedAt", &ExtractionRun::invalidated_at),
                          field("updatedAt", &ExtractionRun::updated_at))

TALLOW_JSON_DEFINE_RECORD(ExtractionRunLease, "ExtractionRunLease",
                          field("run", &ExtractionRunLease::run),
                          field("acquired", &ExtractionRunLease::acquired))

namespace {

// The full status vocabulary, used to check input. The SQL below spells the statuses out as
// literals, so a new one also needs a decision in the restart's NOT IN list, the completion's
// allowed ends and the invalidation.
constexpr std::string_view kRunStatuses[] = {"running", "succeeded", "failed", "cancelled",
                                             "invalidated"};

// The 19 columns of ExtractionRun in record order; every run query starts with them.
#define TM_RUN_COLUMNS                                                                       \
  "SELECT id, workspace_id, source_file_resource_id, data_table_resource_id, file_hash, "    \
  "meta_signature, recognition_signature, strategy_signature, pipeline_version, attempt_id, " \
  "status, result_json, evidence_json, error_message, row_count, started_at, completed_at, "  \
  "invalidated_at, updated_at FROM data_table_extraction_runs "

// Reads by position, so the indexes must follow the order of TM_RUN_COLUMNS: a column added in the
// middle shifts each index after it. The columns read as optional are those that can hold NULL: 11
// to 13 (results and error) and 16 and 17 (completed and invalidated times).
ExtractionRun map_extraction_run_row(sqlite::Statement& s) {
  ExtractionRun r;
  r.id = s.get<std::string>(0);
  r.workspace_id = s.get<std::string>(1);
  r.source_file_resource_id = s.get<std::string>(2);
  r.data_table_resource_id = s.get<std::string>(3);
  r.file_hash = s.get<std::string>(4);
  r.meta_signature = s.get<std::string>(5);
  r.recognition_signature = s.get<std::string>(6);
  r.strategy_signature = s.get<std::string>(7);
  r.pipeline_version = s.get<std::string>(8);
  r.attempt_id = s.get<std::string>(9);
  r.status = s.get<std::string>(10);
  r.result_json = s.get<std::optional<std::string>>(11);
  r.evidence_json = s.get<std::optional<std::string>>(12);
  r.error_message = s.get<std::optional<std::string>>(13);
  r.row_count = s.get<std::int64_t>(14);
  r.started_at = s.get<std::string>(15);
  r.completed_at = s.get<std::optional<std::string>>(16);
  r.invalidated_at = s.get<std::optional<std::string>>(17);
  r.updated_at = s.get<std::string>(18);
  return r;
}

// Trims only for the test and leaves the value alone: "  " is refused, while " a " passes and goes
// on with its spaces, which then count in key comparisons.
void require_not_blank(std::string_view value, std::string_view key) {
  if (base::trim(value).empty()) throw Error(fmt::format("{} 不能为空", key));
}

// Fills the key by position. All seven members are strings, so two swapped entries would still
// compile and quietly give another key. The workspace is left out, since it is no part of a run's
// identity.
ExtractionRunCacheKey cache_key_of(const CreateExtractionRunParams& p) {
  return {p.source_file_resource_id, p.data_table_resource_id, p.file_hash,
          p.meta_signature,          p.recognition_signature,  p.strategy_signature,
          p.pipeline_version};
}

std::uint32_t effective_limit(const std::optional<std::uint32_t>& limit) {
  return std::clamp<std::uint32_t>(limit.value_or(100), 1, 500);
}

}  // namespace

// Compares byte for byte, so "Running" or "running " is refused. The completion and the list both
// call it, so that a misspelt status gives an error instead of an update or filter that matches
// nothing.
void validate_extraction_run_status(std::string_view status) {
  if (std::find(std::begin(kRunStatuses), std::end(kRunStatuses), status) ==
      std::end(kRunStatuses)) {
    throw Error(fmt::format("无效抽取状态: {}", status));
  }
}

// Parses only to check and drops the result; the caller's text is what gets stored, with its own
// spacing and key order. An empty string is present but holds no JSON value, so it is refused,
// unlike an absent one.
void validate_optional_json_text(const std::optional<std::string>& text, std::string_view key) {
  if (!text) return;
  try {
    (void)json::parse(*text);
  } catch (const json::DecodeError& e) {
    // Only decode errors are turned into this text; another exception passes through unchanged.
    throw Error(fmt::format("{} 不是有效 JSON: {}", key, e.what()));
  }
}

// Looks the run up by all seven key columns. The upsert in the create names the same columns as
// its conflict target, which SQLite accepts only with a unique index on them, so at most one row
// can match.
std::optional<ExtractionRun> find_extraction_run_by_cache_key(sqlite::Connection& conn,
                                                              const ExtractionRunCacheKey& key,
                                                              RunStatusFilter filter) {
  return with_sql_error_prefix("查询抽取缓存失败: ", [&] {
    // The filter is bound as ?8: AnyStatus binds 0, which makes the last condition true for each
    // row, and SucceededOnly binds 1, which leaves the status test to decide. One cached statement
    // thus serves both.
    return conn.prepare_cached(TM_RUN_COLUMNS
                               "WHERE source_file_resource_id = ?1 AND data_table_resource_id = ?2 "
                               "AND file_hash = ?3 AND meta_signature = ?4 "
                               "AND recognition_signature = ?5 AND strategy_signature = ?6 "
                               "AND pipeline_version = ?7 AND (?8 = 0 OR status = 'succeeded')")
        .query_optional(map_extraction_run_row, key.source_file_resource_id,
                        key.data_table_resource_id, key.file_hash, key.meta_signature,
                        key.recognition_signature, key.strategy_signature, key.pipeline_version,
                        filter == RunStatusFilter::SucceededOnly);
  });
}

// The completion calls this twice inside its transaction: first to judge the attempt, then to
// answer the row as written.
std::optional<ExtractionRun> load_extraction_run(sqlite::Connection& conn, std::string_view id) {
  return with_sql_error_prefix("查询抽取 run 失败: ", [&] {
    return conn.prepare_cached(TM_RUN_COLUMNS "WHERE id = ?1")
        .query_optional(map_extraction_run_row, id);
  });
}

// Looks first, then writes with an upsert, then reads the row back. The early look spares a write
// in the common case; the upsert's own condition is what decides if the row changed in between.
ExtractionRunLease create_or_restart_extraction_run(sqlite::Connection& conn,
                                                    const CreateExtractionRunParams& params) {
  // The order of this table decides which blank value is reported when several are blank.
  const std::pair<std::string_view, const std::string*> values[] = {
      {"workspaceId", &params.workspace_id},
      {"sourceFileResourceId", &params.source_file_resource_id},
      {"dataTableResourceId", &params.data_table_resource_id},
      {"fileHash", &params.file_hash},
      {"metaSignature", &params.meta_signature},
      {"recognitionSignature", &params.recognition_signature},
      {"strategySignature", &params.strategy_signature},
      {"pipelineVersion", &params.pipeline_version},
  };
  for (const auto& [key, value] : values) require_not_blank(*value, key);

  const ExtractionRunCacheKey key = cache_key_of(params);
  if (auto found = find_extraction_run_by_cache_key(conn, key, RunStatusFilter::AnyStatus)) {
    // A running run belongs to another attempt and a succeeded one is a cache hit, so both go back
    // as they are. Failed, cancelled and invalidated runs fall through to the restart.
    if (found->status == "running" || found->status == "succeeded") return {*found, false};
  }
  // Used only when a row is inserted. On a restart the conflict branch does not set id, so the row
  // keeps its old one and this value is dropped; the attempt id is the one that changes.
  const std::string run_id = "extraction-run-" + base::new_uuid_v4();
  const std::string attempt_id = base::new_uuid_v4();
  const std::string now = base::now_rfc3339_utc();
  // The restart's condition repeats the status test above, so a running or succeeded run is
  // never given a second attempt.
  const std::int64_t changed = with_sql_error_prefix("创建抽取 run 失败: ", [&] {
    // One statement covers insert and restart. The restart clears results, error, row count and
    // end times so that nothing of the earlier attempt shows through, and it leaves id and
    // workspace_id as first stored. The changed count is 1 for an insert or a restart and 0 when
    // the WHERE turns the restart down.
    return conn.execute(
        "INSERT INTO data_table_extraction_runs (id, workspace_id, source_file_resource_id, "
        "data_table_resource_id, file_hash, meta_signature, recognition_signature, "
        "strategy_signature, pipeline_version, attempt_id, status, row_count, started_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'running', 0, ?11, ?11) "
        "ON CONFLICT(source_file_resource_id, data_table_resource_id, file_hash, meta_signature, "
        "recognition_signature, strategy_signature, pipeline_version) DO UPDATE SET "
        "attempt_id = excluded.attempt_id, status = 'running', result_json = NULL, "
        "evidence_json = NULL, error_message = NULL, row_count = 0, "
        "started_at = excluded.started_at, completed_at = NULL, invalidated_at = NULL, "
        "updated_at = excluded.updated_at "
        "WHERE data_table_extraction_runs.status NOT IN ('running', 'succeeded')",
        run_id, params.workspace_id, key.source_file_resource_id, key.data_table_resource_id,
        key.file_hash, key.meta_signature, key.recognition_signature, key.strategy_signature,
        key.pipeline_version, attempt_id, now);
  });
  // Read back by key and not by run_id, because after a restart or a refused one the row carries
  // an id other than the new one.
  auto run = find_extraction_run_by_cache_key(conn, key, RunStatusFilter::AnyStatus);
  if (!run) throw Error("创建后未找到抽取 run");
  // With 0 rows changed the caller gets the run someone else holds, with acquired false, and must
  // not work under its attempt id.
  return {std::move(*run), changed == 1};
}

// Checks the input before opening the transaction, so bad input never takes the write lock. From
// there on, a throw leaves the function before the commit and the transaction is rolled back.
ExtractionRun complete_extraction_run_attempt(sqlite::Connection& conn,
                                              const UpdateExtractionRunParams& params) {
  require_not_blank(params.id, "id");
  require_not_blank(params.attempt_id, "attemptId");
  if (params.status) validate_extraction_run_status(*params.status);
  if (params.row_count && *params.row_count < 0) throw Error("rowCount 不能小于 0");
  validate_optional_json_text(params.result_json, "resultJson");
  validate_optional_json_text(params.evidence_json, "evidenceJson");

  // Held in an optional so that the begin can run inside the prefix wrapper while the transaction
  // itself lives to the end of the function. Immediate takes SQLite's write lock at once, so no
  // other connection can write between the read below and the update.
  std::optional<sqlite::Transaction> tx;
  with_sql_error_prefix("开启抽取 run 更新事务失败: ",
                        [&] { tx.emplace(conn, sqlite::Behavior::Immediate); });
  const auto stored = load_extraction_run(conn, params.id);
  if (!stored) throw Error("抽取 run 不存在");
  // The attempt id alone is not enough: a cancelled or invalidated run keeps its attempt id until
  // it is restarted, so the status must still be 'running' as well.
  if (stored->attempt_id != params.attempt_id || stored->status != "running") {
    throw Error("抽取 run 已失效、已完成或执行代次过期，拒绝迟到更新");
  }
  // An absent status falls back to the stored one, which is 'running' here, and the next check
  // refuses that. An update without a status therefore ends in an error and cannot serve as a
  // progress report.
  const std::string status = params.status.value_or(stored->status);
  if (status != "succeeded" && status != "failed" && status != "cancelled") {
    throw Error("running run 只能完成为 succeeded/failed/cancelled");
  }
  const std::string now = base::now_rfc3339_utc();
  const std::int64_t changed = with_sql_error_prefix("更新抽取 run 失败: ", [&] {
    // COALESCE keeps the stored value when the parameter is absent, so a caller cannot clear a
    // field by leaving it out. A row count of 0 is a value and is written; only an absent one
    // keeps the old count. The WHERE repeats the id, attempt and status test.
    return conn.execute(
        "UPDATE data_table_extraction_runs SET status = ?4, "
        "result_json = COALESCE(?5, result_json), evidence_json = COALESCE(?6, evidence_json), "
        "error_message = COALESCE(?7, error_message), row_count = COALESCE(?8, row_count), "
        "completed_at = ?9, updated_at = ?9 "
        "WHERE id = ?1 AND attempt_id = ?2 AND status = ?3",
        params.id, params.attempt_id, std::string_view("running"), status, params.result_json,
        params.evidence_json, params.error_message, params.row_count, now);
  });
  if (changed != 1) throw Error("抽取 run 执行权已变化，拒绝迟到更新");
  // Runs before the commit and with the same time stamp, so the run's end and the closing of its
  // request become visible together or not at all.
  close_pending_confirmation_request_for_attempt(conn, params.id, params.attempt_id, status, now);
  // Loaded again because the COALESCE may have kept stored values that params does not hold.
  auto run = load_extraction_run(conn, params.id);
  if (!run) throw Error("更新后未找到抽取 run");
  // A failed COMMIT rolls back, so no transaction stays open.
  with_sql_error_prefix("提交抽取 run 更新事务失败: ", [&] { tx->commit(); });
  return std::move(*run);
}

// Moves runs of whatever status out of use, running and succeeded ones included. A running attempt
// then fails the status test in its completion, and a succeeded run is no longer found by the
// cache lookup.
std::int64_t invalidate_extraction_runs_by_scope(sqlite::Connection& conn,
                                                 const InvalidateExtractionRunsParams& params) {
  require_not_blank(params.workspace_id, "workspaceId");
  // Without this check a call with only a workspace id would invalidate each run in it, as absent
  // filters match everything.
  if (!params.source_file_resource_id && !params.data_table_resource_id) {
    throw Error("失效操作必须指定 sourceFileResourceId 或 dataTableResourceId");
  }
  const std::string now = base::now_rfc3339_utc();
  std::optional<sqlite::Transaction> tx;
  with_sql_error_prefix("开启抽取 run 失效事务失败: ",
                        [&] { tx.emplace(conn, sqlite::Behavior::Immediate); });
  const std::int64_t changed = with_sql_error_prefix("失效抽取 run 失败: ", [&] {
    // An absent filter is bound as NULL and its condition holds for each row; the given ones must
    // all match. Runs already invalidated are skipped, so they keep their first invalidated_at and
    // are not counted.
    return conn.execute(
        "UPDATE data_table_extraction_runs SET status = 'invalidated', invalidated_at = ?1, "
        "updated_at = ?1 WHERE workspace_id = ?2 AND status != 'invalidated' "
        "AND (?3 IS NULL OR source_file_resource_id = ?3) "
        "AND (?4 IS NULL OR data_table_resource_id = ?4) AND (?5 IS NULL OR file_hash = ?5) "
        "AND (?6 IS NULL OR meta_signature = ?6) AND (?7 IS NULL OR recognition_signature = ?7) "
        "AND (?8 IS NULL OR strategy_signature = ?8) AND (?9 IS NULL OR pipeline_version = ?9)",
        now, params.workspace_id, params.source_file_resource_id, params.data_table_resource_id,
        params.file_hash, params.meta_signature, params.recognition_signature,
        params.strategy_signature, params.pipeline_version);
  });
  // Must follow the update, since it picks requests by their run being invalidated, and must
  // precede the commit so that both changes stand or fall together.
  expire_confirmation_requests_of_invalidated_runs(conn, params.workspace_id, now);
  with_sql_error_prefix("提交抽取 run 失效事务失败: ", [&] { tx->commit(); });
  return changed;
}

// Opens no transaction and adds no error prefix, as both are left to the caller. Called outside a
// transaction, a failure halfway would leave some runs cancelled and others still running.
std::int64_t supersede_running_extraction_runs(sqlite::Connection& conn, std::string_view file_id,
                                               std::string_view data_table_id,
                                               std::string_view since, std::string_view now) {
  // Gathers the id and attempt pairs before changing anything, because the request update needs
  // them after the run has stopped being 'running'. The started_at test compares text, so `since`
  // has to come in the format the create stores for the order to mean time.
  const std::vector<std::pair<std::string, std::string>> attempts = conn.query_map(
      "SELECT id, attempt_id FROM data_table_extraction_runs WHERE source_file_resource_id = ?1 "
      "AND data_table_resource_id = ?2 AND status = 'running' AND started_at >= ?3",
      [](sqlite::Statement& s) { return std::pair{s.get<std::string>(0), s.get<std::string>(1)}; },
      file_id, data_table_id, since);
  for (const auto& [id, attempt] : attempts) {
    // Names the attempt and the status again, the same guard the other attempt writes use.
    conn.execute(
        "UPDATE data_table_extraction_runs SET status = 'cancelled', phase = 'superseded', "
        "completed_at = ?3, updated_at = ?3 WHERE id = ?1 AND attempt_id = ?2 "
        "AND status = 'running'",
        id, attempt, now);
    // Touches only a pending request of this very attempt; requests already decided, and those of
    // earlier attempts, stay as they are.
    conn.execute(
        "UPDATE data_table_confirmation_requests SET status = 'cancelled', cancelled_at = ?3, "
        "updated_at = ?3 WHERE extraction_run_id = ?1 AND attempt_id = ?2 AND status = 'pending'",
        id, attempt, now);
  }
  // Counts the attempts found by the query above, not the requests cancelled along with them.
  return static_cast<std::int64_t>(attempts.size());
}

// Prepares, binds and steps in separate wrappers so that the error text tells which stage failed.
std::vector<ExtractionRun> list_extraction_runs(sqlite::Connection& conn,
                                                const ListExtractionRunsParams& params) {
  if (params.status) validate_extraction_run_status(*params.status);
  sqlite::Statement stmt = with_sql_error_prefix("准备 run 列表查询失败: ", [&] {
    // An absent filter binds NULL and lets each row through, as in the invalidation, but the
    // workspace must match. The newest-first order rests on updated_at sorting as text.
    return conn.prepare(TM_RUN_COLUMNS
                        "WHERE workspace_id = ?1 AND (?2 IS NULL OR source_file_resource_id = ?2) "
                        "AND (?3 IS NULL OR data_table_resource_id = ?3) "
                        "AND (?4 IS NULL OR status = ?4) ORDER BY updated_at DESC LIMIT ?5");
  });
  with_sql_error_prefix("查询 run 列表失败: ", [&] {
    stmt.bind_all(params.workspace_id, params.source_file_resource_id,
                  params.data_table_resource_id, params.status, effective_limit(params.limit));
  });
  return with_sql_error_prefix("读取 run 列表失败: ", [&] {
    // Resets the statement when the block is left, also when a step or the row mapper throws.
    sqlite::ResetGuard guard(stmt);
    std::vector<ExtractionRun> runs;
    while (stmt.step()) runs.push_back(map_extraction_run_row(stmt));
    return runs;
  });
}

// Looks for an unfinished journal first, because deleting the run would take its journals along.
// Both statements share one error prefix.
bool delete_extraction_run(sqlite::Connection& conn, std::string_view id) {
  require_not_blank(id, "id");
  const auto unfinished = with_sql_error_prefix("删除抽取 run 失败: ", [&] {
    // The three statuses counted as unfinished. One hit is enough to refuse, and its id goes into
    // the error so that the caller knows which journal to recover.
    return conn.query_optional(
        "SELECT id FROM data_table_commit_journals WHERE extraction_run_id = ?1 "
        "AND status IN ('preparing', 'committing', 'recovery_required') LIMIT 1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, id);
  });
  if (unfinished) throw Error("抽取 run 有未完成的提交日志，请先恢复: " + *unfinished);
  // The id is the primary means of selection here, whatever the run's status, so a running run is
  // deleted too; its attempt can then no longer find the row to complete.
  return with_sql_error_prefix("删除抽取 run 失败: ", [&] {
           return conn.execute("DELETE FROM data_table_extraction_runs WHERE id = ?1", id);
         }) > 0;
}

// The lock is held in a named local until the return, so the look, the upsert and the read-back
// run under one hold of it. The other command bodies follow the same pattern.
ExtractionRunLease create_data_table_extraction_run(const db::DbState& db,
                                                    const CreateExtractionRunParams& params) {
  auto conn = db::lock_db(db);
  return create_or_restart_extraction_run(*conn, params);
}

ExtractionRun update_data_table_extraction_run(const db::DbState& db,
                                               const UpdateExtractionRunParams& params) {
  auto conn = db::lock_db(db);
  return complete_extraction_run_attempt(*conn, params);
}

std::int64_t invalidate_data_table_extraction_runs(const db::DbState& db,
                                                   const InvalidateExtractionRunsParams& params) {
  auto conn = db::lock_db(db);
  return invalidate_extraction_runs_by_scope(*conn, params);
}

std::vector<ExtractionRun> list_data_table_extraction_runs(const db::DbState& db,
                                                           const ListExtractionRunsParams& params) {
  // An unknown status is refused before the lock is taken.
  if (params.status) validate_extraction_run_status(*params.status);
  auto conn = db::lock_db(db);
  return list_extraction_runs(*conn, params);
}

// Asks for succeeded runs only, so a running, failed or invalidated run of the key reads as a
// cache miss. It only reads; claiming the key takes a create.
std::optional<ExtractionRun> lookup_data_table_extraction_cache(const db::DbState& db,
                                                                const ExtractionRunCacheKey& key) {
  auto conn = db::lock_db(db);
  return find_extraction_run_by_cache_key(*conn, key, RunStatusFilter::SucceededOnly);
}

std::optional<ExtractionRun> get_data_table_extraction_run(const db::DbState& db,
                                                           const std::string& id) {
  auto conn = db::lock_db(db);
  return load_extraction_run(*conn, id);
}

// Tests the id before waiting for the lock. The function it calls tests it again for callers that
// come with their own connection.
bool delete_data_table_extraction_run(const db::DbState& db, const std::string& id) {
  require_not_blank(id, "id");
  auto conn = db::lock_db(db);
  return delete_extraction_run(*conn, id);
}

#undef TM_RUN_COLUMNS

}  // namespace tallow::data_table
