#pragma once
// Extraction runs: the books the interface keeps of extracting one source file into one data
// table. One row of data_table_extraction_runs per seven-field cache key; every start or restart
// of a run begins a new attempt with a fresh attempt id, and every later write of that attempt
// names the run id, the attempt id and status 'running', so a late or repeated write changes
// nothing. Ending or invalidating a run closes its pending confirmation request in the same
// transaction.
//
// The Connection functions run on a connection the caller holds exclusively; the DbState ones
// are the command bodies and lock it themselves ("db lock poisoned: …"). Every failure throws
// tallow::Error with the text named beside the function.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/state.h"
#include "json/codec.h"
#include "sqlite/sqlite.h"

namespace tallow::data_table {

// The identity of one table-level extraction; compared byte for byte, never interpreted.
struct ExtractionRunCacheKey {
  std::string source_file_resource_id;
  std::string data_table_resource_id;
  std::string file_hash;
  std::string meta_signature;
  std::string recognition_signature;
  std::string strategy_signature;
  std::string pipeline_version;

  bool operator==(const ExtractionRunCacheKey&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ExtractionRunCacheKey);

// `workspaceId` and the seven key fields, all required.
struct CreateExtractionRunParams {
  std::string workspace_id;
  std::string source_file_resource_id;
  std::string data_table_resource_id;
  std::string file_hash;
  std::string meta_signature;
  std::string recognition_signature;
  std::string strategy_signature;
  std::string pipeline_version;

  bool operator==(const CreateExtractionRunParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(CreateExtractionRunParams);

// The same keys as the create, but only `workspaceId` is required; the others filter (a given
// empty text matches only an empty column).
struct InvalidateExtractionRunsParams {
  std::string workspace_id;
  std::optional<std::string> source_file_resource_id;
  std::optional<std::string> data_table_resource_id;
  std::optional<std::string> file_hash;
  std::optional<std::string> meta_signature;
  std::optional<std::string> recognition_signature;
  std::optional<std::string> strategy_signature;
  std::optional<std::string> pipeline_version;

  bool operator==(const InvalidateExtractionRunsParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(InvalidateExtractionRunsParams);

struct ListExtractionRunsParams {
  std::string workspace_id;
  std::optional<std::string> source_file_resource_id;
  std::optional<std::string> data_table_resource_id;
  std::optional<std::string> status;
  std::optional<std::uint32_t> limit;  // none: 100; 0: 1; above 500: 500

  bool operator==(const ListExtractionRunsParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ListExtractionRunsParams);

// The end of one attempt. Absent values keep what is stored.
struct UpdateExtractionRunParams {
  std::string id;
  std::string attempt_id;
  std::optional<std::string> status;
  std::optional<std::string> result_json;    // JSON text, checked by the completion
  std::optional<std::string> evidence_json;  // JSON text, checked by the completion
  std::optional<std::string> error_message;
  std::optional<std::int64_t> row_count;

  bool operator==(const UpdateExtractionRunParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(UpdateExtractionRunParams);

// One run row as the interface sees it: all 19 keys always written, none as null.
struct ExtractionRun {
  std::string id;  // "extraction-run-" + UUID v4
  std::string workspace_id;
  std::string source_file_resource_id;
  std::string data_table_resource_id;
  std::string file_hash;
  std::string meta_signature;
  std::string recognition_signature;
  std::string strategy_signature;
  std::string pipeline_version;
  std::string attempt_id;  // UUID v4, new at every start or restart
  std::string status;
  std::optional<std::string> result_json;
  std::optional<std::string> evidence_json;
  std::optional<std::string> error_message;
  std::int64_t row_count = 0;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> invalidated_at;
  std::string updated_at;

  bool operator==(const ExtractionRun&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ExtractionRun);

struct ExtractionRunLease {
  ExtractionRun run;
  bool acquired = false;  // true when this call began the run's current attempt

  bool operator==(const ExtractionRunLease&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ExtractionRunLease);

enum class RunStatusFilter { AnyStatus, SucceededOnly };

// Accepts "running", "succeeded", "failed", "cancelled" and "invalidated"; throws "无效抽取状态:
// {}" for anything else.
void validate_extraction_run_status(std::string_view status);

// Passes when `text` is absent or holds exactly one JSON value (white space around it allowed);
// throws "{key} 不是有效 JSON: {parser's message}".
void validate_optional_json_text(const std::optional<std::string>& text, std::string_view key);

// The run of `key` (only a succeeded one with SucceededOnly), or none. Throws "查询抽取缓存失败:
// …".
std::optional<ExtractionRun> find_extraction_run_by_cache_key(sqlite::Connection& conn,
                                                              const ExtractionRunCacheKey& key,
                                                              RunStatusFilter filter);

// The run with that id, or none. Throws "查询抽取 run 失败: …".
std::optional<ExtractionRun> load_extraction_run(sqlite::Connection& conn, std::string_view id);

// Hands back a running or succeeded run of the key unchanged (acquired false); otherwise inserts
// the run, or restarts the key's row under its own id with a new attempt id and cleared results,
// and answers it with acquired true. Throws "{key} 不能为空" for the first blank value (values are
// stored untrimmed), "查询抽取缓存失败: …", "创建抽取 run 失败: …" (an unknown resource among
// them) or "创建后未找到抽取 run".
ExtractionRunLease create_or_restart_extraction_run(sqlite::Connection& conn,
                                                    const CreateExtractionRunParams& params);

// Ends the attempt `attempt_id` of run `id` with the given status ("succeeded", "failed" or
// "cancelled") and values, and cancels the attempt's pending confirmation request, in one
// "BEGIN IMMEDIATE" transaction; answers the run as stored. A refused write changes nothing.
// Throws, in order, "id 不能为空", "attemptId 不能为空", "无效抽取状态: {}", "rowCount 不能小于
// 0", "resultJson 不是有效 JSON: …", "evidenceJson 不是有效 JSON: …", "开启抽取 run 更新事务失败:
// …", "查询抽取 run 失败: …", "抽取 run 不存在", "抽取 run 已失效、已完成或执行代次过期，拒绝迟到更新",
// "running run 只能完成为 succeeded/failed/cancelled", "更新抽取 run 失败: …", "抽取 run 执行权已变化，
// 拒绝迟到更新", the closer's text, "更新后未找到抽取 run" or "提交抽取 run 更新事务失败: …".
ExtractionRun complete_extraction_run_attempt(sqlite::Connection& conn,
                                              const UpdateExtractionRunParams& params);

// Sets every run of the workspace that matches all given filters and is not yet invalidated to
// 'invalidated', then expires the workspace's pending requests of invalidated runs, in one
// "BEGIN IMMEDIATE" transaction; answers the runs changed. Throws "workspaceId 不能为空", "失效操作
// 必须指定 sourceFileResourceId 或 dataTableResourceId", "开启抽取 run 失效事务失败: …", "失效抽取
// run 失败: …", the closer's text or "提交抽取 run 失效事务失败: …"; a failure changes nothing.
std::int64_t invalidate_extraction_runs_by_scope(sqlite::Connection& conn,
                                                 const InvalidateExtractionRunsParams& params);

// Cancels (phase "superseded") every running run of (file, table) whose attempt began at or
// after `since`, with the pending confirmation request of that attempt, inside the caller's
// transaction; answers how many runs. A re-claimed auto-extraction task calls it for the time it
// first began, so what the worker that lost it was doing can be neither confirmed nor committed,
// and the next create of the same key starts a new attempt. A run that began before the task did
// (an extraction of the user's) stays. Throws sqlite::SqliteError.
std::int64_t supersede_running_extraction_runs(sqlite::Connection& conn, std::string_view file_id,
                                               std::string_view data_table_id,
                                               std::string_view since, std::string_view now);

// The workspace's runs matching the given filters, most recently updated first, at most the
// effective limit. Throws "无效抽取状态: {}" before reading, "准备 run 列表查询失败: …", "查询 run
// 列表失败: …" or "读取 run 列表失败: …".
std::vector<ExtractionRun> list_extraction_runs(sqlite::Connection& conn,
                                                const ListExtractionRunsParams& params);

// Deletes the run (its confirmation requests and journals go with it); false when no run had
// the id. Refuses a run with an unfinished commit journal, which alone could restore its table.
// Throws "id 不能为空", "抽取 run 有未完成的提交日志，请先恢复: {journal id}" or "删除抽取 run 失败: …".
bool delete_extraction_run(sqlite::Connection& conn, std::string_view id);

// Command bodies: the functions above under the DbState lock.
ExtractionRunLease create_data_table_extraction_run(const db::DbState& db,
                                                    const CreateExtractionRunParams& params);
ExtractionRun update_data_table_extraction_run(const db::DbState& db,
                                               const UpdateExtractionRunParams& params);
std::int64_t invalidate_data_table_extraction_runs(const db::DbState& db,
                                                   const InvalidateExtractionRunsParams& params);
std::vector<ExtractionRun> list_data_table_extraction_runs(const db::DbState& db,
                                                           const ListExtractionRunsParams& params);
// The succeeded run of the key, or none.
std::optional<ExtractionRun> lookup_data_table_extraction_cache(const db::DbState& db,
                                                                const ExtractionRunCacheKey& key);
std::optional<ExtractionRun> get_data_table_extraction_run(const db::DbState& db,
                                                           const std::string& id);
bool delete_data_table_extraction_run(const db::DbState& db, const std::string& id);

}  // namespace tallow::data_table
