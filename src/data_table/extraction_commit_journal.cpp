/*
 * Moves a commit journal and its extraction run through their states together, so that the two
 * rows agree when a transaction ends. claim_extraction_commit takes a waiting run into the
 * committing phase and names the journal in it; update_commit_recovery_state later closes the
 * journal and, after a restore, hands the run back so that it can be claimed again. Both work
 * under a DurableCommits guard in an immediate transaction whose steps each carry their own error
 * prefix. Ownership is decided by the WHERE clauses and the changed-row counts, not by an earlier
 * read.
 */
#include "data_table/extraction_commit_journal.h"

#include <fmt/format.h>

#include "base/error.h"
#include "base/ids.h"
#include "base/time.h"
#include "data_root/workspace_layout.h"
#include "data_table/sql_error_prefix.h"

namespace tallow::data_table {

DurableCommits::DurableCommits(sqlite::Connection& conn) : conn_(conn) {
  // SQLite refuses to change this setting inside a transaction, so the guard has to be built
  // before the transaction begins.
  conn_.execute_batch("PRAGMA synchronous = FULL");
}

// Sets NORMAL outright instead of the value found at construction, so guards on one connection
// must not nest: the end of the inner one would drop the outer scope to NORMAL.
DurableCommits::~DurableCommits() {
  try {
    conn_.execute_batch("PRAGMA synchronous = NORMAL");
  } catch (...) {
    // the setting only costs speed; the next connection setup restores it anyway
  }
}

std::string new_commit_journal_id() { return "commit-journal-" + base::new_uuid_v4(); }

// Yields at most one id, because the claim's ON CONFLICT clause needs confirmation_request_id to
// be unique. A retry has to claim under this id: the upsert keeps the id of the existing row,
// while the later steps of the claim go by c.journal_id.
std::optional<std::string> find_commit_journal_id_for_request(sqlite::Connection& conn,
                                                              std::string_view request_id) {
  return conn.prepare_cached(
                 "SELECT id FROM data_table_commit_journals WHERE confirmation_request_id = ?1")
      .query_optional([](sqlite::Statement& s) { return s.get<std::string>(0); }, request_id);
}

void claim_extraction_commit(sqlite::Connection& conn, const CommitClaim& c) {
  // Declared before tx, so it is destroyed after it: the transaction has ended by the time the
  // setting goes back to NORMAL, also when a step throws.
  const DurableCommits durable(conn);
  std::optional<sqlite::Transaction> tx;
  with_sql_error_prefix("failed to start commit claim transaction: ",
                        [&] { tx.emplace(conn, sqlite::Behavior::Immediate); });
  // Checked inside the immediate transaction, which already holds the write lock, so no other
  // connection can settle the request between this check and the writes below.
  const bool pending = with_sql_error_prefix("failed to revalidate confirmation request: ", [&] {
    return conn
        .query_optional(
            "SELECT 1 FROM data_table_confirmation_requests WHERE id = ?1 "
            "AND extraction_run_id = ?2 AND attempt_id = ?3 AND status = 'pending'",
            [](sqlite::Statement&) { return true; }, c.confirmation_request_id,
            c.extraction_run_id, c.attempt_id)
        .has_value();
  });
  if (!pending) throw Error("confirmation request is no longer pending");
  // On a retry the row keeps its id, run, attempt, resources and created_at; the snapshot and
  // backup path are replaced, and the error and completion time of the earlier try are cleared.
  with_sql_error_prefix("failed to persist commit recovery journal: ", [&] {
    conn.execute(
        "INSERT INTO data_table_commit_journals (id, confirmation_request_id, extraction_run_id, "
        "attempt_id, data_table_resource_id, source_file_resource_id, status, snapshot_json, "
        "backup_path, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'preparing', ?7, ?8, ?9, ?9) "
        "ON CONFLICT(confirmation_request_id) DO UPDATE SET status = 'preparing', "
        "snapshot_json = excluded.snapshot_json, backup_path = excluded.backup_path, "
        "error_message = NULL, completed_at = NULL, updated_at = excluded.updated_at",
        c.journal_id, c.confirmation_request_id, c.extraction_run_id, c.attempt_id,
        c.data_table_resource_id, c.source_file_resource_id, c.snapshot_json, c.backup_path,
        c.now);
  });
  // Works as a compare-and-swap on the run. If attempt a1 was replaced by a2, a claim for a1
  // matches 0 rows, and the throw below leaves tx uncommitted, so the journal row written above
  // does not stay either.
  const std::int64_t claimed = with_sql_error_prefix("failed to claim extraction commit: ", [&] {
    return conn.execute(
        "UPDATE data_table_extraction_runs SET phase = 'committing', commit_journal_id = ?1, "
        "updated_at = ?2 WHERE id = ?3 AND attempt_id = ?4 AND status = 'running' "
        "AND phase = 'awaiting_confirmation' AND confirmation_request_id = ?5",
        c.journal_id, c.now, c.extraction_run_id, c.attempt_id, c.confirmation_request_id);
  });
  if (claimed != 1) throw Error("extraction commit ownership changed; late commit rejected");
  with_sql_error_prefix("failed to activate commit recovery journal: ", [&] {
    conn.execute(
        "UPDATE data_table_commit_journals SET status = 'committing', updated_at = ?1 "
        "WHERE id = ?2",
        c.now, c.journal_id);
  });
  with_sql_error_prefix("failed to commit extraction claim transaction: ", [&] { tx->commit(); });
}

void update_commit_recovery_state(sqlite::Connection& conn, std::string_view journal_id,
                                  RecoveryOutcome outcome, std::string_view message,
                                  std::string_view now) {
  const bool restored = outcome == RecoveryOutcome::Restored;
  const DurableCommits durable(conn);
  std::optional<sqlite::Transaction> tx;
  with_sql_error_prefix("failed to start commit recovery update: ",
                        [&] { tx.emplace(conn, sqlite::Behavior::Immediate); });
  // Only an unfinished journal changes: a journal that a live commit has just finished, or another
  // recovery has just restored, keeps its status.
  const std::int64_t changed =
      with_sql_error_prefix("failed to update commit recovery journal: ", [&] {
        // The completion time is stamped for both outcomes, so a journal in recovery_required
        // carries one although it still counts as unfinished.
        return conn.execute(
            "UPDATE data_table_commit_journals SET status = ?2, error_message = ?3, "
            "completed_at = ?4, updated_at = ?4 WHERE id = ?1 "
            "AND status IN " TM_UNFINISHED_JOURNAL_STATUSES,
            journal_id,
            restored ? journal_status::kRestored : journal_status::kRecoveryRequired, message,
            now);
      });
  // A count of 0 means either that the id is unknown or that the journal had already left the
  // unfinished statuses.
  if (changed != 1) throw Error("commit recovery journal no longer exists");
  // Brings the run back to the phase that the claim's WHERE clause asks for. With RecoveryRequired
  // the run stays in committing and keeps its journal, so a new claim is refused.
  if (restored) {
    with_sql_error_prefix("failed to restore retryable extraction run: ", [&] {
      conn.execute(
          "UPDATE data_table_extraction_runs SET phase = 'awaiting_confirmation', "
          "commit_journal_id = NULL, updated_at = ?2 "
          "WHERE commit_journal_id = ?1 AND status = 'running'",
          journal_id, now);
    });
  }
  with_sql_error_prefix("failed to commit recovery state: ", [&] { tx->commit(); });
}

void record_commit_recovery_outcome(const db::DbState& db, std::string_view journal_id,
                                    RecoveryOutcome outcome, std::string_view message) {
  auto conn = db::lock_db(db);
  // The time is taken after the lock is held, so a long wait for the lock does not make the stamp
  // older than the update.
  update_commit_recovery_state(*conn, journal_id, outcome, message, base::now_rfc3339_utc());
}

}  // namespace tallow::data_table
