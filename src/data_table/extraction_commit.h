#pragma once
// The extraction commit: confirmed rows reach a data table only through here. A batch commit
// keeps a snapshot of the table's meta and source-row ranges and a byte copy of its workbook in a
// commit journal before it writes (data_table/extraction_commit_journal.h), writes the rows
// (appended, or in place of the source file's earlier rows), and closes the request, the run and
// the mapping decisions in one final transaction. When anything after the claim fails it puts
// the table back from the snapshot and the copy. A journal left unfinished by a dead process is
// restored by the recovery, which every writer of the table runs first, so a backup never goes
// back over a newer write. The strategy confirmation stores the mapping decisions without rows.
//
// Lock order: the shared write gate, the table's write lock, then DbState, which is held only
// around groups of statements, never while a workbook is copied or written. Every failure throws
// tallow::Error with the text named beside the function.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "data_table/field_mappings.h"
#include "data_table/meta.h"
#include "data_table/profile_dir_source.h"
#include "data_table/row_writers.h"
#include "data_table/source_rows.h"
#include "db/state.h"
#include "json/codec.h"
#include "sqlite/sqlite.h"

namespace tallow::data_table {

// One saved source-row range, field for field.
using SourceRowSnapshot = SourceRange;
TALLOW_JSON_DECLARE_RECORD(SourceRowSnapshot);

// A data table just before a commit: its meta and every range, by start_row.
struct CommitSnapshot {
  DataTableMeta meta;
  std::vector<SourceRowSnapshot> source_rows;

  bool operator==(const CommitSnapshot&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(CommitSnapshot);

struct CommitExtractionBatchParams {
  std::string request_id;
  std::string attempt_id;
  std::vector<std::vector<AppendFieldEntry>> rows;
  std::vector<CommitMappingInput> mappings;
  std::vector<std::int64_t> reused_mapping_ids;
  std::string submitted_json;
  std::string result_json;
  std::optional<std::string> evidence_json;
  // An auto-extraction task's commit names its task and worker: refused once the lease is lost.
  std::optional<std::string> task_id;
  std::optional<std::string> worker_id;

  bool operator==(const CommitExtractionBatchParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(CommitExtractionBatchParams);

struct ExtractionBatchCommitResult {
  std::string request_id;
  std::string journal_id;
  std::string run_id;
  std::int64_t row_count = 0;  // rows in the mirror after the write
  std::optional<std::uint32_t> first_new_row;
  std::string synced_at;
  bool replaced_previous_result = false;

  bool operator==(const ExtractionBatchCommitResult&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ExtractionBatchCommitResult);

struct CommitStrategyConfirmationParams {
  std::string request_id;
  std::string attempt_id;
  std::vector<CommitMappingInput> mappings;
  std::vector<std::int64_t> reused_mapping_ids;
  std::string submitted_json;
  std::string result_json;

  bool operator==(const CommitStrategyConfirmationParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(CommitStrategyConfirmationParams);

struct StrategyConfirmationResult {
  std::string request_id;
  std::string run_id;
  std::int64_t mapping_count = 0;  // as received, before duplicates collapse
  std::string updated_at;

  bool operator==(const StrategyConfirmationResult&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(StrategyConfirmationResult);

struct RecoverExtractionCommitsParams {
  std::optional<std::string> workspace_id;
  std::optional<std::string> journal_id;

  bool operator==(const RecoverExtractionCommitsParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(RecoverExtractionCommitsParams);

struct CommitRecoveryOutcome {
  std::string journal_id;
  std::string status;  // "restored" or "recovery_required"
  std::optional<std::string> error_message;
  // The data table the journal writes to, so a caller can show it again once put back; none when
  // the journal could not be read.
  std::optional<std::string> data_table_resource_id;

  bool operator==(const CommitRecoveryOutcome&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(CommitRecoveryOutcome);

// What a pending request commits into: the request's columns, its run's superseded run and the
// source file's rel_path.
struct PendingCommitContext {
  std::string workspace_id;
  std::string extraction_run_id;
  std::string attempt_id;
  std::string source_file_resource_id;
  std::string data_table_resource_id;
  std::string operation_mode;
  std::optional<std::string> supersedes_run_id;
  std::string source_rel_path;
};

// The table's ranges by start_row. Throws "准备来源快照查询失败: …", "查询来源快照失败: …" or "读取来源
// 快照失败: …".
std::vector<SourceRowSnapshot> snapshot_data_table_file_rows(sqlite::Connection& conn,
                                                             std::string_view data_table_id);

// The compact stored form, and its reader (the JSON reader's texts).
std::string serialize_commit_snapshot(const CommitSnapshot& snapshot);
CommitSnapshot parse_commit_snapshot(std::string_view text);

// Puts the table back: the workbook from the backup by temporary file and rename, the meta and
// every range in one transaction, then a forced mirror rebuild. The caller holds the table's
// writer lock, not DbState. Throws "恢复 XLSX 快照失败: …", "db lock poisoned: …", "开启来源恢复事务
// 失败: …", the meta store's texts, "清理提交后来源范围失败: …", "恢复来源范围失败: …", "提交来源恢复事务
// 失败: …" or "恢复 SQLite 镜像失败: …"; any of them means the restore is incomplete.
void restore_commit_sources(const db::DbState& db, std::string_view data_table_id,
                            const std::filesystem::path& workbook,
                            const std::filesystem::path& backup, const CommitSnapshot& snapshot);

// Removes a backup file; a missing one is no error, any other failure one stderr line.
void delete_commit_snapshot_file(const std::filesystem::path& path) noexcept;

// The pending request of that attempt whose run waits for confirmation. Throws "确认请求不存在或已处
// 理: …", "确认请求 attempt 已过期，拒绝迟到提交", "校验抽取 run 失败: …" or "抽取 run 不在可提交状态".
PendingCommitContext load_pending_confirmation_for_commit(sqlite::Connection& conn,
                                                          std::string_view request_id,
                                                          std::string_view attempt_id);

// The rows of a re-extraction: every workbook row that did not come from the source file, then
// the new rows in field order, and the sheet row of the first new row. Throws the workbook
// reader's error.
struct ReextractionRows {
  std::vector<std::vector<std::string>> rows;
  std::uint32_t first_new_row = 0;
};
ReextractionRows rebuild_rows_for_reextraction(const std::filesystem::path& workbook,
                                               const PendingCommitContext& context,
                                               const CommitSnapshot& snapshot,
                                               const std::vector<std::vector<AppendFieldEntry>>& rows);

// Replaces the source file's ranges by one range of the new rows, moving the other ranges over
// the removed rows, in one transaction. Throws "开启来源范围更新事务失败: …", the renumbering's
// texts, "移除旧来源范围失败: …", "记录新来源范围失败: …" or "提交来源范围更新事务失败: …".
void replace_file_row_range_after_commit(sqlite::Connection& conn,
                                         const PendingCommitContext& context,
                                         const CommitSnapshot& snapshot,
                                         std::string_view source_file_name,
                                         std::uint32_t first_new_row, std::uint32_t count);

// Restores every unfinished journal of the table, for a writer that holds its writer lock (or the
// gate exclusively) and not DbState. Throws "数据表有未恢复的提交，提交日志 {id}: {message}" for the first that cannot be
// restored, "db lock poisoned: …" or the journal query's text ("查询未完成提交日志失败: …").
void recover_unfinished_commits_of_table(const ProfileDirSource& profile, const db::DbState& db,
                                         std::string_view data_table_id);

// The same for a writer that knows its profile folder.
void recover_unfinished_commits_of_table(const std::filesystem::path& profile_dir,
                                         const db::DbState& db, std::string_view data_table_id);

// For a deletion of one file's rows from every table, which holds the gate exclusively: the same
// for each table that holds ranges of the file, whose unfinished commit came from the file
// (putting it back may bring such ranges back), or that is `matched_table`. Throws as above.
void recover_unfinished_commits_for_file_rows(const std::filesystem::path& profile_dir,
                                              const db::DbState& db, std::string_view file_id,
                                              const std::optional<std::string>& matched_table);

// The batch commit. A commit that names a task checks the worker's lease before anything is
// written and again in the final transaction, so a worker that lost its task leaves the table as
// it was. Throws "{key} 不是有效 JSON: …", "worker_id is required", "auto extraction task lease was
// lost or task was cancelled" ("校验后台任务租约失败: …"), the pending check's texts, "查询数据表资源失败:
// …", "无效的数据表路径: {}", the profile's text, "目标数据表缺少 meta", the meta load's texts, the
// snapshot's texts, "数据表有未恢复的提交，提交日志 {}: {}", "目标数据表文件不存在: {}", "查询已有提交日志
// 失败: …", "创建提交快照目录失败: …", "创建 XLSX 提交快照失败: …", "序列化提交快照失败: …", the
// claim's texts, "批量提交失败，已恢复上一版结果: {}" or "批量提交失败且需要人工恢复，提交日志 {}: {}".
ExtractionBatchCommitResult submit_confirmation_batch(const ProfileDirSource& profile,
                                                      const db::DbState& db,
                                                      const CommitExtractionBatchParams& params);

// The strategy confirmation, in one transaction on a connection the caller holds. Throws
// "submittedJson 不是有效 JSON: …", "resultJson 不是有效 JSON: …", the pending check's texts, "开启
// 策略确认事务失败: …", the mapping decisions' and comment refresh's texts, "更新策略确认请求终态失败:
// …", "策略确认请求执行权已变化，拒绝迟到提交", "终结策略确认前抽取 run 失败: …", "抽取 run 执行权已变化，
// 拒绝迟到策略提交" or "提交策略确认事务失败: …".
StrategyConfirmationResult commit_strategy_confirmation(
    sqlite::Connection& conn, const CommitStrategyConfirmationParams& params);

// Restores one unfinished journal under the table's writer lock; never fails. A journal that has
// meanwhile left the unfinished statuses is left alone and answers none.
std::optional<CommitRecoveryOutcome> recover_extraction_commit_journal(
    const ProfileDirSource& profile, const db::DbState& db, std::string_view journal_id);

// Recovers the selected unfinished journals, oldest first, then sweeps the stale files of the
// commit-journals folder. Throws "db lock poisoned: …", "准备恢复日志查询失败: …", "查询恢复日志失败:
// …" or "读取恢复日志失败: …".
std::vector<CommitRecoveryOutcome> recover_commits(const ProfileDirSource& profile,
                                                   const db::DbState& db,
                                                   const RecoverExtractionCommitsParams& params);

// A test-only hook called at each step boundary of the commit and the recovery with the step's
// name; it may throw to fail that step. None by default.
using CommitStepHook = std::function<void(std::string_view step)>;
void set_commit_step_hook_for_testing(CommitStepHook hook);

// Command bodies.
ExtractionBatchCommitResult commit_data_table_extraction_batch(
    app::App& app, const db::DbState& db, const CommitExtractionBatchParams& params);
StrategyConfirmationResult commit_data_table_extraction_strategies(
    app::App& app, const db::DbState& db, const CommitStrategyConfirmationParams& params);
std::vector<CommitRecoveryOutcome> recover_data_table_extraction_commits(
    app::App& app, const db::DbState& db, const RecoverExtractionCommitsParams& params);

}  // namespace tallow::data_table
