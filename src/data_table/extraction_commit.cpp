/*
 * Writes a confirmed extraction batch into a table's workbook and the database, and puts both back
 * when a commit fails or was interrupted. No transaction spans the two, so a journal row holding a
 * JSON snapshot, together with a flushed backup of the workbook, bridges them. A commit checks the
 * request, takes the table's writer lock, recovers older journals, backs up, claims the journal,
 * writes the rows and finalizes in one transaction. Recovery replays the same restore from the
 * journal. The writer lock comes before DbState, which is held for short scopes and released
 * before recovery or a restore locks it again.
 */
#include "data_table/extraction_commit.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"
#include "base/file_copy.h"
#include "base/fs.h"
#include "base/ids.h"
#include "base/stderr_line.h"
#include "base/time.h"
#include "base/unicode.h"
#include "data_root/workspace_layout.h"
#include "data_table/extraction_commit_journal.h"
#include "data_table/extraction_runs.h"
#include "data_table/field_strategy_comments.h"
#include "data_table/meta_storage.h"
#include "data_table/row_mutations.h"
#include "data_table/sql_error_prefix.h"
#include "data_table/table_rows.h"
#include "data_table/task_lease.h"
#include "data_table/workbook_record.h"
#include "db/data_table_names.h"
#include "db/data_table_write_lock.h"
#include "db/profile_state.h"
#include "json/reader.h"

namespace tallow::data_table {

// The snapshot is stored as text in the journal's snapshot_json and read back by a later recovery,
// perhaps in another run of the program. Renaming one of these keys would therefore leave
// unfinished journals that parse_commit_snapshot can't read.
TALLOW_JSON_DEFINE_RECORD(SourceRowSnapshot, "SourceRowSnapshot",
                          field("id", &SourceRowSnapshot::id),
                          field("data_table_resource_id",
                                &SourceRowSnapshot::data_table_resource_id),
                          field("file_resource_id", &SourceRowSnapshot::file_resource_id),
                          field("file_name", &SourceRowSnapshot::file_name),
                          field("start_row", &SourceRowSnapshot::start_row),
                          field("end_row", &SourceRowSnapshot::end_row),
                          field("row_count", &SourceRowSnapshot::row_count),
                          field("created_at", &SourceRowSnapshot::created_at))

TALLOW_JSON_DEFINE_RECORD(CommitSnapshot, "CommitSnapshot", field("meta", &CommitSnapshot::meta),
                          field("source_rows", &CommitSnapshot::source_rows))

TALLOW_JSON_DEFINE_RECORD(CommitExtractionBatchParams, "CommitExtractionBatchParams",
                          field("requestId", &CommitExtractionBatchParams::request_id),
                          field("attemptId", &CommitExtractionBatchParams::attempt_id),
                          field("rows", &CommitExtractionBatchParams::rows),
                          field("mappings", &CommitExtractionBatchParams::mappings),
                          defaulted("reusedMappingIds",
                                    &CommitExtractionBatchParams::reused_mapping_ids),
                          field("submittedJson", &CommitExtractionBatchParams::submitted_json),
                          field("resultJson", &CommitExtractionBatchParams::result_json),
                          field("evidenceJson", &CommitExtractionBatchParams::evidence_json),
                          defaulted("taskId", &CommitExtractionBatchParams::task_id),
                          defaulted("workerId", &CommitExtractionBatchParams::worker_id))

TALLOW_JSON_DEFINE_RECORD(ExtractionBatchCommitResult, "ExtractionBatchCommitResult",
                          field("requestId", &ExtractionBatchCommitResult::request_id),
                          field("journalId", &ExtractionBatchCommitResult::journal_id),
                          field("runId", &ExtractionBatchCommitResult::run_id),
                          field("rowCount", &ExtractionBatchCommitResult::row_count),
                          field("firstNewRow", &ExtractionBatchCommitResult::first_new_row),
                          field("syncedAt", &ExtractionBatchCommitResult::synced_at),
                          field("replacedPreviousResult",
                                &ExtractionBatchCommitResult::replaced_previous_result))

TALLOW_JSON_DEFINE_RECORD(CommitStrategyConfirmationParams, "CommitStrategyConfirmationParams",
                          field("requestId", &CommitStrategyConfirmationParams::request_id),
                          field("attemptId", &CommitStrategyConfirmationParams::attempt_id),
                          field("mappings", &CommitStrategyConfirmationParams::mappings),
                          defaulted("reusedMappingIds",
                                    &CommitStrategyConfirmationParams::reused_mapping_ids),
                          field("submittedJson", &CommitStrategyConfirmationParams::submitted_json),
                          field("resultJson", &CommitStrategyConfirmationParams::result_json))

TALLOW_JSON_DEFINE_RECORD(StrategyConfirmationResult, "StrategyConfirmationResult",
                          field("requestId", &StrategyConfirmationResult::request_id),
                          field("runId", &StrategyConfirmationResult::run_id),
                          field("mappingCount", &StrategyConfirmationResult::mapping_count),
                          field("updatedAt", &StrategyConfirmationResult::updated_at))

TALLOW_JSON_DEFINE_RECORD(RecoverExtractionCommitsParams, "RecoverExtractionCommitsParams",
                          field("workspaceId", &RecoverExtractionCommitsParams::workspace_id),
                          field("journalId", &RecoverExtractionCommitsParams::journal_id))

TALLOW_JSON_DEFINE_RECORD(CommitRecoveryOutcome, "CommitRecoveryOutcome",
                          field("journalId", &CommitRecoveryOutcome::journal_id),
                          field("status", &CommitRecoveryOutcome::status),
                          field("errorMessage", &CommitRecoveryOutcome::error_message),
                          field("dataTableResourceId",
                                &CommitRecoveryOutcome::data_table_resource_id))

namespace {

namespace fs = std::filesystem;

// Stored with the journal when recovery records Restored. The outcome handed to the caller carries
// no error message in that case, so callers can take a present message as failure.
constexpr std::string_view kRecoveredMessage = "用户或启动恢复已完成";

// A function-local static is built on first use, so the hook can be set during another file's
// static initialization without depending on the order of the two.
std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}
// The slot is shared by the whole process; read or replace it only while holding hook_mutex().
CommitStepHook& hook_slot() {
  static CommitStepHook hook;
  return hook;
}

// Marks a named point of a commit or recovery. A hook that throws acts as a failure at that point:
// thrown at "commit:written" it reaches the catch that restores the table, whereas "recovery:lock"
// lies outside a try block and the exception leaves the function.
void step(std::string_view name) {
  CommitStepHook hook;
  {
    std::lock_guard lock(hook_mutex());
    // Copied under the mutex and called after its release, so a slow hook blocks no other thread
    // and a hook may itself replace the hook without locking the mutex twice.
    hook = hook_slot();
  }
  if (hook) hook(name);
}

// The text of any failure: ours carry their display text, others their what().
std::string failure_text(const std::exception& e) {
  if (const auto* ours = dynamic_cast<const Error*>(&e)) return ours->text();
  return e.what();
}

// The last component of a Windows-or-POSIX path (trailing separators ignored), or none.
std::optional<std::string> last_component(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  // Either separator counts, whatever the platform. For "tables\2024/orders.xlsx/" the loop above
  // drops the last slash, the cut falls on the slash after 2024, and "orders.xlsx" remains.
  const std::size_t cut = path.find_last_of("/\\");
  const std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  // An empty path, or one made up of separators alone, ends here with an empty name. The dot names
  // are refused because they denote folders rather than a file.
  if (name.empty() || name == "." || name == ".." || !base::is_valid_utf8(name)) {
    return std::nullopt;
  }
  return std::string(name);
}

void validate_json_text(std::string_view text, std::string_view key) {
  // Wrapped as a present value, so a required text passes through the same check, with the same
  // key in its error, as an optional one.
  validate_optional_json_text(std::string(text), key);
}

// Drops blank cells, then rows left without cells.
std::vector<std::vector<AppendFieldEntry>> prune_blank_cells(
    const std::vector<std::vector<AppendFieldEntry>>& rows) {
  // The size of this result is what later counts as the batch's row count and decides whether the
  // workbook is written at all. For the rows {A: " "} and {A: "x", B: ""} the result is the single
  // row {A: "x"}.
  std::vector<std::vector<AppendFieldEntry>> out;
  for (const auto& row : rows) {
    std::vector<AppendFieldEntry> kept;
    for (const AppendFieldEntry& cell : row) {
      // Trimming serves the test alone; a kept cell retains its surrounding white space.
      if (!base::trim(cell.value).empty()) kept.push_back(cell);
    }
    if (!kept.empty()) out.push_back(std::move(kept));
  }
  return out;
}

// rel_path travels unchanged into the row-write requests, while workbook is the file that is read,
// backed up and restored.
struct TableLocation {
  std::string workspace_id;
  std::string rel_path;
  fs::path workbook;
};

TableLocation resolve_commit_data_table_path(sqlite::Connection& conn,
                                             const fs::path& profile_dir,
                                             std::string_view data_table_id) {
  auto [workspace, rel_path] = with_sql_error_prefix("查询数据表资源失败: ", [&] {
    return conn.query_row(
        "SELECT workspace_id, rel_path FROM resources WHERE id = ?1",
        [](sqlite::Statement& s) {
          return std::pair{s.get<std::string>(0), s.get<std::string>(1)};
        },
        data_table_id);
  });
  // Tested before the workbook is located, so a stored path without a usable file name gets an
  // error that quotes it.
  if (!last_component(rel_path)) throw Error(fmt::format("无效的数据表路径: {}", rel_path));
  fs::path workbook =
      locate_data_table_workbook(conn, profile_dir, data_table_id, "查询数据表资源失败: ");
  return {std::move(workspace), std::move(rel_path), std::move(workbook)};
}

// Removes what a failed backup copy may have left: the backup itself.
void remove_backup_quietly(const fs::path& backup) { base::remove_quietly(backup); }

// ---- recovery -------------------------------------------------------------------------------

struct JournalForRecovery {
  std::string data_table_id;
  // The column may be null. Recovery treats that as a failure to record, since without the
  // snapshot the meta and source ranges can't be put back.
  std::optional<std::string> snapshot_json;
  // Tested for presence alone. The file that recovery opens is computed afresh from the current
  // profile folder and the journal id, not taken from this text.
  std::optional<std::string> backup_path;
  std::optional<std::string> workspace_id;  // none when the table's resource is gone
};

// The unfinished journal J with its table's resource, or none once it has left the unfinished
// statuses (or never was).
std::optional<JournalForRecovery> load_unfinished_journal(sqlite::Connection& conn,
                                                          std::string_view journal_id) {
  return with_sql_error_prefix("恢复日志不存在或无需恢复: ", [&] {
    // The outer join keeps a journal whose table resource was deleted. An inner join would return
    // no row, and the caller would take the journal for finished instead of recording a failure.
    return conn.query_optional(
        "SELECT j.data_table_resource_id, j.snapshot_json, j.backup_path, r.workspace_id "
        "FROM data_table_commit_journals j LEFT JOIN resources r "
        "ON r.id = j.data_table_resource_id WHERE j.id = ?1 "
        "AND j.status IN " TM_UNFINISHED_JOURNAL_STATUSES,
        [](sqlite::Statement& s) {
          return JournalForRecovery{s.get<std::string>(0), s.get<std::optional<std::string>>(1),
                                    s.get<std::optional<std::string>>(2),
                                    s.get<std::optional<std::string>>(3)};
        },
        journal_id);
  });
}

// Restores the table of one unfinished journal; the caller holds the table's writer lock. Answers
// none when the journal is no longer unfinished; otherwise the recorded outcome.
std::optional<CommitRecoveryOutcome> recover_journal_locked(const ProfileDirSource& profile,
                                                            const db::DbState& db,
                                                            std::string_view journal_id) {
  const std::string id(journal_id);
  // message and table live outside the try block because the failure path at the end needs both.
  // table stays empty when the failure comes before the journal was read.
  std::string message;
  std::optional<std::string> table;
  try {
    std::optional<JournalForRecovery> journal;
    fs::path workbook;
    {
      auto conn = db::lock_db(db);
      journal = load_unfinished_journal(*conn, journal_id);
      // Not a failure: the journal was finished between the caller's listing and this read, so
      // there is nothing to restore or record.
      if (!journal) return std::nullopt;
      table = journal->data_table_id;
      // This throw and the two below are caught in this function, so an unusable journal is
      // recorded as needing recovery and returned as an outcome.
      if (!journal->workspace_id) {
        throw Error("恢复日志不存在或无需恢复: Query returned no rows");
      }
      if (!journal->snapshot_json) throw Error("恢复日志缺少结构快照");
      if (!journal->backup_path) throw Error("恢复日志缺少 XLSX 快照");
    }
    CommitSnapshot snapshot;
    try {
      snapshot = parse_commit_snapshot(*journal->snapshot_json);
    } catch (const Error& e) {
      throw Error("解析恢复快照失败: " + e.text());
    }
    // Asked for between the two DbState scopes, never inside one; the profile source must not be
    // called while that lock is held.
    const fs::path profile_dir = profile();
    const fs::path backup = db::commit_journal_backup_path(profile_dir, journal_id);
    {
      auto conn = db::lock_db(db);
      workbook = resolve_commit_data_table_path(*conn, profile_dir, journal->data_table_id).workbook;
    }
    step("recovery:restore");
    // Constructed before the restore, so its destructor runs whether the restore returns or
    // throws.
    const RecordWorkbookOnExit record(profile_dir, db, journal->data_table_id);
    restore_commit_sources(db, journal->data_table_id, workbook, backup, snapshot);
    step("recovery:restored");
    // Restore, record, delete, in that order. If the process stops before the record, the journal
    // is still unfinished and its backup still exists, so the restore can be repeated. If it stops
    // before the delete, a leftover file remains that no unfinished journal names, and the sweep
    // removes it.
    record_commit_recovery_outcome(db, journal_id, RecoveryOutcome::Restored, kRecoveredMessage);
    step("recovery:recorded");
    delete_commit_snapshot_file(backup);
    return CommitRecoveryOutcome{id, std::string(journal_status::kRestored), std::nullopt, table};
  } catch (const std::exception& e) {
    // Leaving the try block has released any DbState lock by now, so recording the outcome below
    // can take it again.
    message = failure_text(e);
  }
  try {
    record_commit_recovery_outcome(db, journal_id, RecoveryOutcome::RecoveryRequired, message);
  } catch (const std::exception&) {
    // the outcome still reports the failure; the journal stays recoverable either way
  }
  return CommitRecoveryOutcome{id, std::string(journal_status::kRecoveryRequired), message, table};
}

// The unfinished journals of one table, oldest first.
std::vector<std::string> unfinished_journals_of_table(const db::DbState& db,
                                                      std::string_view data_table_id) {
  auto conn = db::lock_db(db);
  return with_sql_error_prefix("查询未完成提交日志失败: ", [&] {
    sqlite::Statement stmt = conn->prepare(
        "SELECT id FROM data_table_commit_journals WHERE data_table_resource_id = ?1 "
        "AND status IN " TM_UNFINISHED_JOURNAL_STATUSES " ORDER BY updated_at");
    stmt.bind_all(data_table_id);
    // Resets the statement on the way out, also when step() throws halfway through the rows.
    sqlite::ResetGuard guard(stmt);
    std::vector<std::string> ids;
    while (stmt.step()) ids.push_back(stmt.get<std::string>(0));
    return ids;
  });
}

// The backups and temporary copies in commit-journals that no unfinished journal names.
std::vector<fs::path> stale_journal_files(const fs::path& folder, const db::DbState& db) {
  std::vector<fs::path> files;
  std::error_code ec;
  // The error_code forms keep a missing folder from throwing: the loop ends at once and the list
  // is empty. An error halfway ends the scan with the files found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Files with other names are never candidates, so the sweep leaves them alone.
    if (name.ends_with(".xlsx.bak") || base::is_atomic_write_temp_name(name)) {
      files.push_back(it->path());
    }
  }
  // Spares the usual case, an empty folder, from locking DbState and running the query.
  if (files.empty()) return files;
  // The paths that must survive. Should the query below throw, no list reaches the caller and
  // nothing is deleted.
  std::set<fs::path> live;
  {
    auto conn = db::lock_db(db);
    sqlite::Statement stmt = conn->prepare(
        "SELECT id FROM data_table_commit_journals WHERE status IN " TM_UNFINISHED_JOURNAL_STATUSES);
    sqlite::ResetGuard guard(stmt);
    while (stmt.step()) {
      const std::string id = stmt.get<std::string>(0);
      // An id becomes part of a path only if it is fit to be one.
      if (data_root::is_safe_path_id(id)) live.insert(folder / (id + ".xlsx.bak"));
    }
  }
  std::vector<fs::path> stale;
  for (fs::path& f : files) {
    const std::string name = f.filename().string();
    // A temporary copy belongs to the backup it is renamed into: ".{id}.xlsx.bak.tmp-…".
    fs::path owner = f;
    if (base::is_atomic_write_temp_name(name)) {
      // For ".J1.xlsx.bak.tmp-7", rfind gives 12, so 11 characters are taken from position 1:
      // "J1.xlsx.bak". The temporary copy is then kept or removed exactly as the backup of journal
      // J1 would be.
      owner = folder / name.substr(1, name.rfind(".tmp-") - 1);
    }
    if (!live.contains(owner)) stale.push_back(std::move(f));
  }
  return stale;
}

// Removes leftover backups in two looks: a cheap one without the gate, then a binding one under
// it. Files found by the first look are not deleted on its word, since a commit may claim one of
// them in between.
void sweep_stale_journal_files(const ProfileDirSource& profile, const db::DbState& db) {
  fs::path folder;
  try {
    folder = profile() / db::kCommitJournalsFolder;
  } catch (const Error&) {
    return;  // no profile, no folder to sweep
  }
  try {
    // With nothing stale the gate isn't taken, so an ordinary recovery call doesn't make running
    // commits wait.
    if (stale_journal_files(folder, db).empty()) return;
    // Exclusively, so no commit is between its copy and its claim; then look again.
    std::unique_lock gate(db::data_table_write_gate());
    for (const fs::path& f : stale_journal_files(folder, db)) delete_commit_snapshot_file(f);
  } catch (const Error& e) {
    // An Error from the sweep is reported here and goes no further, so recover_commits can still
    // return the outcomes it has collected.
    base::write_stderr_line("清理提交快照目录失败: " + e.text());
  }
}

// ---- the batch commit -------------------------------------------------------------------------

// What both confirmations write first in their final transaction: the mapping decisions, the
// strategy lines when there were decisions, the reuse stamps, and the request submitted.
struct SubmittedRequest {
  // The members refer to the caller's parameters and copy nothing, so an object of this type must
  // not outlive them. Both callers build it as a temporary inside the call.
  const std::string& request_id;
  const std::string& attempt_id;
  const std::vector<CommitMappingInput>& mappings;
  const std::vector<std::int64_t>& reused_mapping_ids;
  const std::string& submitted_json;
};
// The two confirmations share the statements but not their error texts, which are passed in
// through this type.
struct SubmitTexts {
  std::string_view update;  // the request update's failure prefix
  std::string_view late;    // the request was no longer pending for the attempt
};

// The caller must have a transaction open. The pending test comes last, after the mappings,
// comments and reuse stamps were written, and the throw relies on the caller leaving without a
// commit to undo them.
void store_decisions_and_submit(sqlite::Connection& conn, const PendingCommitContext& ctx,
                                const SubmittedRequest& r, std::string_view now,
                                const SubmitTexts& texts) {
  save_committed_field_mappings(conn, ctx.workspace_id, ctx.data_table_resource_id, r.mappings,
                                now);
  // Placed after the mappings are saved and inside the same transaction, so comments and decisions
  // become visible together. Without new decisions the meta is left untouched.
  if (!r.mappings.empty()) {
    refresh_field_strategy_comments_in_meta(conn, ctx.data_table_resource_id, nullptr);
  }
  touch_reused_field_mappings(conn, ctx.data_table_resource_id, r.reused_mapping_ids, now);
  // Test and change are one statement, so no other writer can come between them. A request that
  // was cancelled, expired or moved to another attempt since the first check matches no row, and
  // the count of 0 leads to the throw.
  const std::int64_t request = with_sql_error_prefix(texts.update, [&] {
    return conn.execute(
        "UPDATE data_table_confirmation_requests SET status = 'submitted', submitted_json = ?3, "
        "submitted_at = ?4, updated_at = ?4 WHERE id = ?1 AND attempt_id = ?2 "
        "AND status = 'pending'",
        r.request_id, r.attempt_id, r.submitted_json, now);
  });
  if (request != 1) throw Error(std::string(texts.late));
}

// Turns request, run, superseded run and journal to their final states in one transaction. Any
// throw leaves before the commit, so a reader never sees a submitted request beside a run that
// still counts as running.
void finalize_extraction_commit(sqlite::Connection& conn, const PendingCommitContext& ctx,
                                std::string_view journal_id,
                                const CommitExtractionBatchParams& params,
                                std::int64_t committed_rows) {
  // One time for all the statements, so submitted_at, completed_at and the journal's completed_at
  // agree exactly.
  const std::string now = base::now_rfc3339_utc();
  // Declared before the transaction and so destroyed after it, which puts the whole transaction,
  // its commit included, within this object's lifetime.
  const DurableCommits durable(conn);
  // An optional lets the constructor run inside the lambda that prefixes its error, while the
  // transaction itself lives on in this scope.
  std::optional<sqlite::Transaction> tx;
  // Immediate takes SQLite's write lock at the start, so what the lease check reads can't be
  // changed by another connection before the commit.
  with_sql_error_prefix("开启提交终态事务失败: ",
                        [&] { tx.emplace(conn, sqlite::Behavior::Immediate); });
  // The lease was already checked when the batch came in, but copying and rewriting the workbook
  // takes time. A task that lost it meanwhile fails here, and the caller restores the table.
  require_task_lease_if_named(conn, {params.task_id, params.worker_id}, kTaskLeaseCheckFailed);
  store_decisions_and_submit(conn, ctx,
                             {params.request_id, params.attempt_id, params.mappings,
                              params.reused_mapping_ids, params.submitted_json},
                             now, {"更新确认请求终态失败: ", "确认请求执行权已变化，拒绝迟到提交"});
  const std::int64_t run = with_sql_error_prefix("完成抽取 run 失败: ", [&] {
    return conn.execute(
        "UPDATE data_table_extraction_runs SET status = 'succeeded', phase = 'succeeded', "
        "result_json = ?3, evidence_json = ?4, row_count = ?5, commit_journal_id = ?6, "
        "completed_at = ?7, updated_at = ?7 WHERE id = ?1 AND attempt_id = ?2 "
        "AND status = 'running'",
        ctx.extraction_run_id, ctx.attempt_id, params.result_json, params.evidence_json,
        committed_rows, journal_id, now);
  });
  // The run no longer runs under this attempt. The throw also drops the submitted request and
  // mappings written a few lines above.
  if (run != 1) throw Error("抽取 run 执行权已变化，拒绝迟到提交");
  // A re-run replaces the result of an earlier succeeded run. The number of changed rows isn't
  // tested, so a superseded run that is no longer "succeeded" doesn't stop the commit.
  if (ctx.supersedes_run_id) {
    with_sql_error_prefix("失效旧抽取 run 失败: ", [&] {
      conn.execute(
          "UPDATE data_table_extraction_runs SET status = 'invalidated', phase = 'invalidated', "
          "invalidated_at = ?2, updated_at = ?2 WHERE id = ?1 AND status = 'succeeded'",
          *ctx.supersedes_run_id, now);
    });
  }
  // Ending the journal in the same transaction as the run is what decides the commit: up to this
  // commit a recovery takes the table back, after it the journal no longer asks for one.
  with_sql_error_prefix("完成提交日志失败: ", [&] {
    conn.execute(
        "UPDATE data_table_commit_journals SET status = 'succeeded', completed_at = ?2, "
        "updated_at = ?2 WHERE id = ?1",
        journal_id, now);
  });
  with_sql_error_prefix("提交终态事务失败: ", [&] { tx->commit(); });
}

// What a commit knows before its first write. It stays true only while the table's writer lock is
// held, because the snapshot is what a failed commit puts back.
struct PreparedCommit {
  PendingCommitContext ctx;
  TableLocation table;
  CommitSnapshot snapshot;
};

PreparedCommit prepare_commit(const ProfileDirSource& profile, const db::DbState& db,
                              const CommitExtractionBatchParams& params,
                              std::string_view data_table_id) {
  {
    // A first check, so a stale or already handled request is refused before the recovery below
    // touches the table.
    auto conn = db::lock_db(db);
    (void)load_pending_confirmation_for_commit(*conn, params.request_id, params.attempt_id);
  }
  // No older commit of this table may be restored after this one has written.
  recover_unfinished_commits_of_table(profile, db, data_table_id);
  const fs::path profile_dir = profile();  // never asked for under DbState
  auto conn = db::lock_db(db);
  PreparedCommit p;
  // Read again, since DbState was released during the recovery and the request may have been
  // cancelled or expired in that time.
  p.ctx = load_pending_confirmation_for_commit(*conn, params.request_id, params.attempt_id);
  p.table = resolve_commit_data_table_path(*conn, profile_dir, p.ctx.data_table_resource_id);
  std::optional<DataTableMeta> meta = load_data_table_meta(*conn, p.ctx.data_table_resource_id);
  if (!meta) throw Error("目标数据表缺少 meta");
  // Meta and source ranges are taken after the recovery, so they describe the restored table and
  // not what an interrupted commit had left behind.
  p.snapshot.meta = std::move(*meta);
  p.snapshot.source_rows = snapshot_data_table_file_rows(*conn, p.ctx.data_table_resource_id);
  return p;
}

DataTableRowsWriteResult write_committed_rows(const fs::path& profile_dir, const db::DbState& db,
                                              const PreparedCommit& p,
                                              const std::vector<std::vector<AppendFieldEntry>>& rows) {
  const PendingCommitContext& ctx = p.ctx;
  // Falls back to the whole relative path when it has no usable last component, so the source
  // range still gets a name.
  const std::string source_name =
      last_component(ctx.source_rel_path).value_or(ctx.source_rel_path);
  // A batch without rows leaves the workbook and its source ranges as they are, whatever the mode,
  // and reports no first new row. The request and run are still finalized by the caller.
  if (rows.empty()) {
    return {ctx.data_table_resource_id, 0, base::now_rfc3339_utc(), std::nullopt};
  }
  // Both modes replace the file's earlier rows, so the whole table is rewritten: other files' rows
  // first, the new ones after them.
  if (ctx.operation_mode == "reextract" || ctx.operation_mode == "rerecognize") {
    ReextractionRows rebuilt = rebuild_rows_for_reextraction(p.table.workbook, ctx, p.snapshot, rows);
    DataTableRowsWriteResult written = save_data_table_rows(
        profile_dir, db,
        {ctx.workspace_id, ctx.data_table_resource_id, p.table.rel_path, std::move(rebuilt.rows)});
    step("commit:saved");
    {
      auto conn = db::lock_db(db);
      // The ranges follow the workbook in a transaction of their own. A failure between the two
      // leaves them out of step, which the caller's restore mends by putting both back.
      replace_file_row_range_after_commit(*conn, ctx, p.snapshot, source_name,
                                          rebuilt.first_new_row,
                                          static_cast<std::uint32_t>(rows.size()));
    }
    // The save covers the whole table and doesn't know where this file's new rows begin, so the
    // start found during the rebuild is filled in.
    written.first_new_row = rebuilt.first_new_row;
    return written;
  }
  // Appending moves no existing row, so unlike the branch above no other file's range needs
  // renumbering here.
  return append_data_table_rows(profile_dir, db,
                                {ctx.workspace_id, ctx.data_table_resource_id,
                                 NullableRelPath{p.table.rel_path}, rows,
                                 ctx.source_file_resource_id, source_name});
}

}  // namespace

// ---- snapshots --------------------------------------------------------------------------------

std::vector<SourceRowSnapshot> snapshot_data_table_file_rows(sqlite::Connection& conn,
                                                             std::string_view data_table_id) {
  return read_table_source_ranges(conn, data_table_id,
                                  {"准备来源快照查询失败: ", "查询来源快照失败: ",
                                   "读取来源快照失败: "});
}

std::string serialize_commit_snapshot(const CommitSnapshot& snapshot) {
  return json::to_text(snapshot);
}

CommitSnapshot parse_commit_snapshot(std::string_view text) {
  return json::from_text<CommitSnapshot>(text);
}

// Used both by a commit that fails and by a later recovery, so the two put back workbook, meta and
// source ranges in the same way. The caller holds the table's writer lock, and the backup must
// still exist.
void restore_commit_sources(const db::DbState& db, std::string_view data_table_id,
                            const fs::path& workbook, const fs::path& backup,
                            const CommitSnapshot& snapshot) {
  restore_table_from_copy(db, data_table_id, workbook, backup, snapshot.meta,
                          snapshot.source_rows,
                          {"恢复 XLSX 快照失败: ", "开启来源恢复事务失败: ",
                           "清理提交后来源范围失败: ", "恢复来源范围失败: ",
                           "提交来源恢复事务失败: ", "恢复 SQLite 镜像失败: "},
                          // The backup was flushed before the claim and goes once the outcome is
                          // recorded; under the table's lock nothing writes the workbook meanwhile.
                          CopyRestore::kLinkFlushedCopy);
}

// Being noexcept, it can run in a catch block without replacing the exception that is about to be
// rethrown.
void delete_commit_snapshot_file(const fs::path& path) noexcept {
  std::error_code ec;
  fs::remove(path, ec);
  // A file already gone counts as deleted, so the call can be repeated. For other errors the file
  // merely stays; once no unfinished journal names it, a later sweep tries again.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    base::write_stderr_line(fmt::format("删除数据表提交快照失败（将保留为孤儿文件）: {}: {}",
                                        path.string(), base::os_error_text(ec.value())));
  }
}

// ---- pending check ----------------------------------------------------------------------------

PendingCommitContext load_pending_confirmation_for_commit(sqlite::Connection& conn,
                                                          std::string_view request_id,
                                                          std::string_view attempt_id) {
  PendingCommitContext ctx = with_sql_error_prefix("确认请求不存在或已处理: ", [&] {
    // The inner joins also demand the run and the source file's resource, so a request that has
    // lost either is refused with the same text as one already handled.
    return conn.query_row(
        "SELECT r.workspace_id, r.extraction_run_id, r.attempt_id, r.source_file_resource_id, "
        "r.data_table_resource_id, r.operation_mode, x.supersedes_run_id, s.rel_path "
        "FROM data_table_confirmation_requests r "
        "JOIN data_table_extraction_runs x ON x.id = r.extraction_run_id "
        "JOIN resources s ON s.id = r.source_file_resource_id "
        "WHERE r.id = ?1 AND r.status = 'pending'",
        [](sqlite::Statement& s) {
          return PendingCommitContext{s.get<std::string>(0), s.get<std::string>(1),
                                      s.get<std::string>(2), s.get<std::string>(3),
                                      s.get<std::string>(4), s.get<std::string>(5),
                                      s.get<std::optional<std::string>>(6), s.get<std::string>(7)};
        },
        request_id);
  });
  // Compared here and not in the query, so a late attempt on a request that is still pending gets
  // its own message.
  if (ctx.attempt_id != attempt_id) throw Error("确认请求 attempt 已过期，拒绝迟到提交");
  // The run is looked up by id and attempt together, because a newer attempt may have taken over
  // the run while this request stayed pending. The result holds at the moment of reading; the
  // final updates repeat the tests in their own WHERE clauses.
  const auto [status, phase] = with_sql_error_prefix("校验抽取 run 失败: ", [&] {
    return conn.query_row(
        "SELECT status, phase FROM data_table_extraction_runs WHERE id = ?1 AND attempt_id = ?2",
        [](sqlite::Statement& s) {
          return std::pair{s.get<std::string>(0), s.get<std::string>(1)};
        },
        ctx.extraction_run_id, ctx.attempt_id);
  });
  // Both must hold: a cancelled run fails on its status, and one that runs but isn't waiting for
  // confirmation fails on its phase.
  if (status != "running" || phase != "awaiting_confirmation") {
    throw Error("抽取 run 不在可提交状态");
  }
  return ctx;
}

// ---- re-extraction ----------------------------------------------------------------------------

ReextractionRows rebuild_rows_for_reextraction(
    const fs::path& workbook, const PendingCommitContext& context, const CommitSnapshot& snapshot,
    const std::vector<std::vector<AppendFieldEntry>>& rows) {
  const DataTableMeta& meta = snapshot.meta;
  // Every row of the workbook, not a capped mirror read: no row of another file may be lost.
  std::vector<TextRow> existing = read_workbook_data_rows(workbook, meta).rows;
  // Ranges use workbook row numbers, existing counts from 0, so data_start_row is subtracted. With
  // data starting at row 3, a range of 5 to 6 drops positions 2 and 3. As a set it absorbs
  // overlapping ranges.
  std::set<std::int64_t> dropped;
  for (const SourceRowSnapshot& r : snapshot.source_rows) {
    if (r.file_resource_id != context.source_file_resource_id) continue;
    for (std::int64_t row = r.start_row; row <= r.end_row; ++row) {
      const std::int64_t position = row - static_cast<std::int64_t>(meta.data_start_row);
      // A range reaching above the first data row contributes nothing there, and positions past
      // the end of the sheet simply match no row below.
      if (position >= 0) dropped.insert(position);
    }
  }
  ReextractionRows out;
  for (std::size_t p = 0; p < existing.size(); ++p) {
    // Kept rows stay in their old order, which the renumbering of the other files' ranges relies
    // on. The moved-from entries aren't read again.
    if (!dropped.contains(static_cast<std::int64_t>(p))) out.rows.push_back(std::move(existing[p]));
  }
  // Taken before the new rows are added. With data from row 3 and six rows of which two are
  // dropped, four remain and the new rows start at 3 + 4 = 7.
  out.first_new_row = static_cast<std::uint32_t>(meta.data_start_row + out.rows.size());
  for (const auto& cells : rows) {
    std::vector<std::string> complete;
    for (const MetaField& f : meta.fields) {
      // Walking the meta's fields puts the values in column order and gives the row one value per
      // field. A cell matches by field name or semantic path, and the first match wins. A field
      // without a cell becomes an empty text, and a cell that names no field isn't written.
      const auto cell = std::find_if(cells.begin(), cells.end(), [&](const AppendFieldEntry& c) {
        return c.field_name == f.name || (f.semantic_path && c.field_name == *f.semantic_path);
      });
      complete.push_back(cell == cells.end() ? std::string() : cell->value);
    }
    out.rows.push_back(std::move(complete));
  }
  return out;
}

void replace_file_row_range_after_commit(sqlite::Connection& conn,
                                         const PendingCommitContext& context,
                                         const CommitSnapshot& snapshot,
                                         std::string_view source_file_name,
                                         std::uint32_t first_new_row, std::uint32_t count) {
  // Old workbook row numbers, from the snapshot taken before the rewrite. The file's own range ids
  // are kept apart from them because those ranges are deleted below and not shifted.
  std::vector<std::int64_t> removed;
  std::set<std::string> own;
  for (const SourceRowSnapshot& r : snapshot.source_rows) {
    if (r.file_resource_id != context.source_file_resource_id) continue;
    own.insert(r.id);
    for (std::int64_t row = r.start_row; row <= r.end_row; ++row) removed.push_back(row);
  }
  // One transaction for shifting, deleting and inserting, so no reader meets ranges of which some
  // follow the old numbering and some the new.
  std::optional<sqlite::Transaction> tx;
  with_sql_error_prefix("开启来源范围更新事务失败: ",
                        [&] { tx.emplace(conn, sqlite::Behavior::Immediate); });
  // The rebuild closed the gaps: after rows 5 and 6 go, another file's rows 7 to 8 stand at 5 to
  // 6, and their range has to follow. It runs before the file's own ranges are deleted.
  renumber_data_table_file_rows(conn, context.data_table_resource_id, removed, own);
  with_sql_error_prefix("移除旧来源范围失败: ", [&] {
    conn.execute(
        "DELETE FROM data_table_file_rows WHERE data_table_resource_id = ?1 "
        "AND file_resource_id = ?2",
        context.data_table_resource_id, context.source_file_resource_id);
  });
  // For zero rows the end would lie before the start, so no range is written and the file simply
  // has none.
  if (count > 0) {
    // The end row is inclusive, hence the minus one: two rows starting at 7 give the range 7 to 8.
    // Widening before the addition keeps large row numbers from wrapping in 32 bits.
    insert_source_range(
        conn,
        {"fr_" + base::new_uuid_v4(), context.data_table_resource_id,
         context.source_file_resource_id, std::string(source_file_name), first_new_row,
         static_cast<std::int64_t>(first_new_row) + count - 1, count, base::now_rfc3339_utc()},
        "记录新来源范围失败: ");
  }
  with_sql_error_prefix("提交来源范围更新事务失败: ", [&] { tx->commit(); });
}

// ---- recovery ---------------------------------------------------------------------------------

void recover_unfinished_commits_of_table(const ProfileDirSource& profile, const db::DbState& db,
                                         std::string_view data_table_id) {
  // The caller must hold the table's writer lock. The first journal that can't be restored ends
  // the loop with a throw, so the operation that asked doesn't write over a half-committed table.
  for (const std::string& id : unfinished_journals_of_table(db, data_table_id)) {
    const auto outcome = recover_journal_locked(profile, db, id);
    // No outcome at all means the journal was finished in the meantime, which is no obstacle.
    if (outcome && outcome->error_message) {
      throw Error(fmt::format("数据表有未恢复的提交，提交日志 {}: {}", id, *outcome->error_message));
    }
  }
}

void recover_unfinished_commits_of_table(const fs::path& profile_dir, const db::DbState& db,
                                         std::string_view data_table_id) {
  // The lambda refers to profile_dir and is used only during this call, so the reference stays
  // valid.
  recover_unfinished_commits_of_table([&] { return profile_dir; }, db, data_table_id);
}

// Recovers the tables that a change to one file's rows may touch. It takes no writer lock itself,
// while the recovery it calls expects the caller to hold the table's.
void recover_unfinished_commits_for_file_rows(const fs::path& profile_dir, const db::DbState& db,
                                              std::string_view file_id,
                                              const std::optional<std::string>& matched_table) {
  // Collected first and recovered after DbState is released, because the recovery locks DbState
  // itself.
  std::vector<std::string> tables;
  {
    auto conn = db::lock_db(db);
    tables = with_sql_error_prefix("查询未完成提交日志失败: ", [&] {
      // A table qualifies if the journal's source is this file, if it is the matched table, or if
      // it already holds rows of the file. Without a matched table NULL is bound, and a comparison
      // with NULL is never true in SQL, so that arm selects nothing.
      sqlite::Statement stmt = conn->prepare(
          "SELECT DISTINCT data_table_resource_id FROM data_table_commit_journals "
          "WHERE status IN " TM_UNFINISHED_JOURNAL_STATUSES " AND (source_file_resource_id = ?1 "
          "OR data_table_resource_id = ?2 OR data_table_resource_id IN (SELECT "
          "data_table_resource_id FROM data_table_file_rows WHERE file_resource_id = ?1)) "
          "ORDER BY data_table_resource_id");
      stmt.bind_all(file_id, matched_table);
      sqlite::ResetGuard guard(stmt);
      std::vector<std::string> ids;
      while (stmt.step()) ids.push_back(stmt.get<std::string>(0));
      return ids;
    });
  }
  for (const std::string& table : tables) {
    recover_unfinished_commits_of_table(profile_dir, db, table);
  }
}

std::optional<CommitRecoveryOutcome> recover_extraction_commit_journal(
    const ProfileDirSource& profile, const db::DbState& db, std::string_view journal_id) {
  // The table must be known before its writer lock can be taken, so this first read runs without
  // it and is used for nothing but finding the table.
  std::optional<std::string> table;
  try {
    auto conn = db::lock_db(db);
    table = with_sql_error_prefix("恢复日志不存在或无需恢复: ", [&] {
      return conn->query_optional(
          "SELECT data_table_resource_id FROM data_table_commit_journals WHERE id = ?1 "
          "AND status IN " TM_UNFINISHED_JOURNAL_STATUSES,
          [](sqlite::Statement& s) { return s.get<std::string>(0); }, journal_id);
    });
  } catch (const std::exception& e) {
    // The connection belongs to the try block, so DbState is free again when the failure is
    // recorded.
    const std::string message = failure_text(e);
    try {
      record_commit_recovery_outcome(db, journal_id, RecoveryOutcome::RecoveryRequired, message);
    } catch (const std::exception&) {
      // reported through the outcome
    }
    return CommitRecoveryOutcome{std::string(journal_id),
                                 std::string(journal_status::kRecoveryRequired), message,
                                 std::nullopt};
  }
  // No unfinished journal with this id, so the writer lock isn't taken and the caller gets no
  // outcome.
  if (!table) return std::nullopt;
  step("recovery:lock");
  // Under the table's lock no live commit owns the journal; it is read again there.
  const db::DataTableWriterLock writer(*table);
  return recover_journal_locked(profile, db, journal_id);
}

std::vector<CommitRecoveryOutcome> recover_commits(const ProfileDirSource& profile,
                                                   const db::DbState& db,
                                                   const RecoverExtractionCommitsParams& params) {
  // The ids are gathered up front, since each recovery takes DbState for itself and that lock
  // can't stay held across the loop.
  std::vector<std::string> ids;
  {
    auto conn = db::lock_db(db);
    sqlite::Statement stmt = with_sql_error_prefix("准备恢复日志查询失败: ", [&] {
      // A parameter left out is bound as NULL and switches its filter off, so with neither given
      // all workspaces are covered. The join is what supplies the workspace of a journal.
      return conn->prepare(
          "SELECT j.id FROM data_table_commit_journals j "
          "JOIN data_table_confirmation_requests r ON r.id = j.confirmation_request_id "
          "WHERE j.status IN " TM_UNFINISHED_JOURNAL_STATUSES
          " AND (?1 IS NULL OR r.workspace_id = ?1) AND (?2 IS NULL OR j.id = ?2) "
          "ORDER BY j.updated_at ASC");
    });
    with_sql_error_prefix("查询恢复日志失败: ",
                          [&] { stmt.bind_all(params.workspace_id, params.journal_id); });
    with_sql_error_prefix("读取恢复日志失败: ", [&] {
      sqlite::ResetGuard guard(stmt);
      while (stmt.step()) ids.push_back(stmt.get<std::string>(0));
    });
  }
  std::vector<CommitRecoveryOutcome> outcomes;
  for (const std::string& id : ids) {
    // A journal finished between the listing and its writer lock gives no outcome and is left out.
    // A failed one is reported and the loop goes on with the rest.
    if (auto outcome = recover_extraction_commit_journal(profile, db, id)) {
      outcomes.push_back(std::move(*outcome));
    }
  }
  // Runs after the loop, when the writer locks taken there are released and the restored journals
  // no longer lay claim to their backups.
  sweep_stale_journal_files(profile, db);
  return outcomes;
}

// The hook stays in force for all threads until it is replaced; an empty one switches the steps
// off.
void set_commit_step_hook_for_testing(CommitStepHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = std::move(hook);
}

// ---- the commit -------------------------------------------------------------------------------
namespace {

// The table a pending confirmation writes to, read under DbState and released again: the table's
// writer lock must be taken before DbState, and everything is checked again under both.
std::string table_of_pending_confirmation(const db::DbState& db, std::string_view request_id,
                                          std::string_view attempt_id) {
  auto conn = db::lock_db(db);
  return load_pending_confirmation_for_commit(*conn, request_id, attempt_id).data_table_resource_id;
}

}  // namespace


// Before the claim a failure leaves this batch's rows unwritten and at most a backup to remove.
// After it, a journal names the backup, so even a process that stops midway can be undone by a
// later recovery. Moving a write above the claim, or the claim above the backup, breaks that.
ExtractionBatchCommitResult submit_confirmation_batch(const ProfileDirSource& profile,
                                                      const db::DbState& db,
                                                      const CommitExtractionBatchParams& given) {
  CommitExtractionBatchParams params = given;
  // The pruned copy is used from here on, so the rows written, the count stored with the run and
  // the replaced flag agree.
  params.rows = prune_blank_cells(given.rows);
  // Malformed texts are refused before a lock is taken or a file is copied.
  validate_json_text(params.submitted_json, "submittedJson");
  validate_json_text(params.result_json, "resultJson");
  validate_optional_json_text(params.evidence_json, "evidenceJson");

  {
    auto conn = db::lock_db(db);
    // An early refusal that saves the work of a task whose lease is already gone. The check that
    // counts is the one inside the final transaction.
    require_task_lease_if_named(*conn, {params.task_id, params.worker_id}, kTaskLeaseCheckFailed);
  }
  const std::string data_table_id = table_of_pending_confirmation(db, params.request_id,
                                                                  params.attempt_id);
  // Held to the end of the function, so the restore after a failure and the removal of the backup
  // also run under it.
  const db::DataTableWriterLock writer(data_table_id);
  const PreparedCommit prepared = prepare_commit(profile, db, params, data_table_id);
  const PendingCommitContext& ctx = prepared.ctx;
  {
    std::error_code ec;
    (void)fs::status(prepared.table.workbook, ec);
    // ec is tested first, so a path that can't be examined gets the same message and the throwing
    // exists() isn't reached for it.
    if (ec || !fs::exists(prepared.table.workbook)) {
      throw Error(fmt::format("目标数据表文件不存在: {}", prepared.table.workbook.string()));
    }
  }
  std::string journal_id;
  {
    auto conn = db::lock_db(db);
    // A request keeps one journal over repeated tries. A batch that failed and was restored finds
    // its old id here, and with it the same backup path.
    journal_id = with_sql_error_prefix("查询已有提交日志失败: ", [&] {
      return find_commit_journal_id_for_request(*conn, params.request_id)
          .value_or(new_commit_journal_id());
    });
  }
  // Asked for with the writer lock held but DbState free.
  const fs::path profile_dir = profile();
  const fs::path backup = db::commit_journal_backup_path(profile_dir, journal_id);
  // Declared after the writer lock and so destroyed before it: it runs under the lock, on success
  // and on a throw alike.
  const RecordWorkbookOnExit record(profile_dir, db, data_table_id);
  {
    std::error_code ec;
    fs::create_directories(backup.parent_path(), ec);
    if (ec) {
      throw Error("创建提交快照目录失败: " + base::os_error_text(ec.value()));
    }
  }
  // The backup is complete and on disk before any journal names it.
  try {
    // Replace, because an earlier try of the same request may have left a file at this path. The
    // flush matters because the journal claimed next promises a backup that survives a crash.
    base::copy_file_atomic(prepared.table.workbook, backup, base::ExistingTarget::Replace,
                           base::Flush::Yes);
  } catch (const Error& e) {
    throw Error("创建 XLSX 提交快照失败: " + e.text());
  }
  std::string snapshot_json;
  try {
    snapshot_json = serialize_commit_snapshot(prepared.snapshot);
  } catch (const std::exception& e) {
    // No journal has claimed this backup yet, so it would only be an orphan.
    remove_backup_quietly(backup);
    throw Error("序列化提交快照失败: " + failure_text(e));
  }
  try {
    step("commit:claim");
    // Locked for the claim alone and released before the rows are written, which locks DbState
    // again.
    auto conn = db::lock_db(db);
    // Both halves of the way back are stored together: the snapshot text for meta and ranges, the
    // backup path for the workbook.
    claim_extraction_commit(*conn, {journal_id, params.request_id, ctx.extraction_run_id,
                                    ctx.attempt_id, ctx.data_table_resource_id,
                                    ctx.source_file_resource_id, snapshot_json, backup.string(),
                                    base::now_rfc3339_utc()});
  } catch (const std::exception&) {
    // Nothing was written to the table, so there is nothing to restore; the backup goes and the
    // claim's own error passes on unchanged.
    delete_commit_snapshot_file(backup);
    throw;
  }

  DataTableRowsWriteResult written;
  // From here on the workbook, the ranges or both may be half changed, so a failure has to pass
  // through the restore below.
  try {
    step("commit:claimed");
    written = write_committed_rows(profile_dir, db, prepared, params.rows);
    step("commit:written");
    {
      auto conn = db::lock_db(db);
      finalize_extraction_commit(*conn, ctx, journal_id, params,
                                 static_cast<std::int64_t>(params.rows.size()));
    }
    step("commit:finalized");
  } catch (const std::exception& failure) {
    // Taken first, because this text, and not that of a failing restore, is what the journal and
    // the caller receive.
    const std::string e = failure_text(failure);
    bool restored = false;
    try {
      // Uses the snapshot still in memory, not the stored JSON. Unwinding has released DbState,
      // and the writer lock is still held.
      restore_commit_sources(db, ctx.data_table_resource_id, prepared.table.workbook, backup,
                             prepared.snapshot);
      restored = true;
    } catch (const std::exception&) {
      // the journal records the commit's own failure; the backup stays for the recovery
    }
    bool recorded = false;
    try {
      record_commit_recovery_outcome(
          db, journal_id,
          restored ? RecoveryOutcome::Restored : RecoveryOutcome::RecoveryRequired, e);
      recorded = true;
    } catch (const std::exception&) {
      // the unfinished journal and its backup let a later recovery finish the job
    }
    // Tested before any deletion: without a restore the backup is the remaining copy of the old
    // workbook, and the later recovery needs it.
    if (!restored) {
      throw Error(fmt::format("批量提交失败且需要人工恢复，提交日志 {}: {}", journal_id, e));
    }
    // If the outcome couldn't be recorded, the journal still counts as unfinished and a recovery
    // will look for this file, so it stays.
    if (recorded) delete_commit_snapshot_file(backup);
    throw Error("批量提交失败，已恢复上一版结果: " + e);
  }
  // The final transaction has ended the journal, so the backup has no further use.
  delete_commit_snapshot_file(backup);
  // Mirrors the branches of write_committed_rows: a re-extraction whose rows were all pruned wrote
  // nothing, so it answers false although its mode is "reextract".
  const bool replaces = !params.rows.empty() &&
                        (ctx.operation_mode == "reextract" || ctx.operation_mode == "rerecognize");
  return {params.request_id, journal_id,        ctx.extraction_run_id, written.row_count,
          written.first_new_row, written.synced_at, replaces};
}

// Saves the confirmed strategies without writing rows. The workbook isn't touched, so one
// transaction is enough and no journal or backup is needed. The caller holds the table's writer
// lock, as the meta's comments may be rewritten.
StrategyConfirmationResult commit_strategy_confirmation(
    sqlite::Connection& conn, const CommitStrategyConfirmationParams& params) {
  validate_json_text(params.submitted_json, "submittedJson");
  validate_json_text(params.result_json, "resultJson");
  // Runs before the transaction opens, so its result may be out of date by then; the two updates
  // below test status and attempt again and throw if either changed.
  const PendingCommitContext ctx =
      load_pending_confirmation_for_commit(conn, params.request_id, params.attempt_id);
  const std::string now = base::now_rfc3339_utc();
  std::optional<sqlite::Transaction> tx;
  with_sql_error_prefix("开启策略确认事务失败: ",
                        [&] { tx.emplace(conn, sqlite::Behavior::Immediate); });
  store_decisions_and_submit(
      conn, ctx,
      {params.request_id, params.attempt_id, params.mappings, params.reused_mapping_ids,
       params.submitted_json},
      now, {"更新策略确认请求终态失败: ", "策略确认请求执行权已变化，拒绝迟到提交"});
  // The run ends as invalidated with zero rows, since it produced a strategy and no result, and
  // completed_at and invalidated_at get the same time. A run it was meant to supersede is left as
  // it is, because nothing replaces that result.
  const std::int64_t run = with_sql_error_prefix("终结策略确认前抽取 run 失败: ", [&] {
    return conn.execute(
        "UPDATE data_table_extraction_runs SET status = 'invalidated', "
        "phase = 'strategy_confirmed', result_json = ?3, row_count = 0, completed_at = ?4, "
        "invalidated_at = ?4, updated_at = ?4 WHERE id = ?1 AND attempt_id = ?2 "
        "AND status = 'running'",
        ctx.extraction_run_id, ctx.attempt_id, params.result_json, now);
  });
  if (run != 1) throw Error("抽取 run 执行权已变化，拒绝迟到策略提交");
  with_sql_error_prefix("提交策略确认事务失败: ", [&] { tx->commit(); });
  // Counts the decisions submitted now; reused mappings aren't included.
  return {params.request_id, ctx.extraction_run_id,
          static_cast<std::int64_t>(params.mappings.size()), now};
}

ExtractionBatchCommitResult commit_data_table_extraction_batch(
    app::App& app, const db::DbState& db, const CommitExtractionBatchParams& params) {
  return submit_confirmation_batch(db::active_profile_dir_source(app), db, params);
}

StrategyConfirmationResult commit_data_table_extraction_strategies(
    app::App& app, const db::DbState& db, const CommitStrategyConfirmationParams& params) {
  // Rewriting the meta's comments is a write of the table: its writer lock, taken before DbState,
  // after a first look that finds the table; the confirmation checks everything again under it.
  const std::string data_table_id = table_of_pending_confirmation(db, params.request_id,
                                                                  params.attempt_id);
  const db::DataTableWriterLock writer(data_table_id);
  // Must come before the comments are rewritten: a journal restored later would put back the meta
  // of its own snapshot and so lose the strategy lines saved here.
  recover_unfinished_commits_of_table(db::active_profile_dir_source(app), db, data_table_id);
  // Taken after the recovery, which locks DbState itself, and then held through the whole
  // confirmation.
  auto conn = db::lock_db(db);
  return commit_strategy_confirmation(*conn, params);
}

std::vector<CommitRecoveryOutcome> recover_data_table_extraction_commits(
    app::App& app, const db::DbState& db, const RecoverExtractionCommitsParams& params) {
  return recover_commits(db::active_profile_dir_source(app), db, params);
}

}  // namespace tallow::data_table
