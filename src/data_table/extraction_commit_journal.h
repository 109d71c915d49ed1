#pragma once
// Commit journals: one row of data_table_commit_journals per confirmation request, written ahead
// of any change to the data table. The journal holds what undoes the commit (the snapshot of the
// meta and source-row ranges, and the path of a byte copy of the workbook) and the commit's
// status. A journal in "preparing", "committing" or "recovery_required" is unfinished: its data
// table may hold a partial write that only its snapshot and backup can undo.
//
// Every transaction here commits durably (synchronous FULL), so the journal's state on disk is
// never behind the files the commit touches next. Every failure throws tallow::Error with the
// text named beside the function.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "db/state.h"
#include "sqlite/sqlite.h"

namespace tallow::data_table {

namespace journal_status {
inline constexpr std::string_view kPreparing = "preparing";
inline constexpr std::string_view kCommitting = "committing";
inline constexpr std::string_view kSucceeded = "succeeded";
inline constexpr std::string_view kRestored = "restored";
inline constexpr std::string_view kRecoveryRequired = "recovery_required";
}  // namespace journal_status

// The SQL list of the unfinished statuses, for "status IN (…)".
#define TM_UNFINISHED_JOURNAL_STATUSES "('preparing', 'committing', 'recovery_required')"

// What the claim writes: the journal's identity, its request, run and attempt, the two resources,
// the snapshot text and the backup path, stamped `now`.
struct CommitClaim {
  std::string journal_id;
  std::string confirmation_request_id;
  std::string extraction_run_id;
  std::string attempt_id;
  std::string data_table_resource_id;
  std::string source_file_resource_id;
  std::string snapshot_json;
  std::string backup_path;
  std::string now;
};

// Whether a restore outcome put the data table back.
enum class RecoveryOutcome { Restored, RecoveryRequired };

// "commit-journal-" + a new lower-case UUID v4.
std::string new_commit_journal_id();

// The journal of the request, or none. Throws sqlite::SqliteError.
std::optional<std::string> find_commit_journal_id_for_request(sqlite::Connection& conn,
                                                              std::string_view request_id);

// Writes (or, for a retry of the same request, rewrites) the journal in "preparing", claims the
// run (running/awaiting_confirmation → running/committing, naming the journal) and activates the
// journal ("committing"), in one durable "BEGIN IMMEDIATE" transaction; a refusal writes nothing.
// Throws "failed to start commit claim transaction: …", "failed to revalidate confirmation
// request: …", "confirmation request is no longer pending", "failed to persist commit recovery
// journal: …", "failed to claim extraction commit: …", "extraction commit ownership changed; late
// commit rejected", "failed to activate commit recovery journal: …" or "failed to commit
// extraction claim transaction: …".
void claim_extraction_commit(sqlite::Connection& conn, const CommitClaim& claim);

// Sets an unfinished journal to "restored" or "recovery_required" with `message`, stamped `now`;
// a restored journal's running runs go back to awaiting_confirmation without a journal. One
// durable "BEGIN IMMEDIATE" transaction. A journal that is no longer unfinished is left alone.
// Throws "failed to start commit recovery update: …", "failed to update commit recovery journal:
// …", "commit recovery journal no longer exists", "failed to restore retryable extraction run:
// …" or "failed to commit recovery state: …".
void update_commit_recovery_state(sqlite::Connection& conn, std::string_view journal_id,
                                  RecoveryOutcome outcome, std::string_view message,
                                  std::string_view now);

// update_commit_recovery_state under the DbState lock with a fresh time. Throws "db lock
// poisoned: …" or its texts.
void record_commit_recovery_outcome(const db::DbState& db, std::string_view journal_id,
                                    RecoveryOutcome outcome, std::string_view message);

// Runs the connection's commits with synchronous FULL for the scope of the guard, so each one
// reaches the disk before it returns; NORMAL again afterwards.
class DurableCommits {
 public:
  explicit DurableCommits(sqlite::Connection& conn);
  ~DurableCommits();
  DurableCommits(const DurableCommits&) = delete;
  DurableCommits& operator=(const DurableCommits&) = delete;

 private:
  sqlite::Connection& conn_;
};

}  // namespace tallow::data_table
