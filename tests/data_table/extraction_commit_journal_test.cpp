// Commit journals: the claim, its refusals (which write nothing), retries under the same journal,
// and the recording of restore outcomes.
#include "data_table/extraction_commit_journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/error.h"
#include "data_table/extraction_runs.h"
#include "db/connection.h"
#include "db/data_table_names.h"
#include "error_text.h"
#include "support/catalogue_fixture.h"

namespace tallow::data_table {
namespace {

using testing::error_of;

// Sets up one run with one pending confirmation request and takes commit journals through claim
// and recovery on it. A claim writes the journal and marks the run as committing under that
// journal; an outcome then either gives the run back for confirmation or leaves it claimed. Tests
// compare the journal and the run as joined text after each step. The setup is a plain struct so
// that a test can build a fresh database for every case, and the fixture merely inherits it.
struct JournalState {
  sqlite::Connection conn = db::open_in_memory_database();
  testing::CatalogueBuilder catalogue{conn, "/nonexistent-profile"};
  std::string ws = catalogue.workspace("W");
  std::string source = catalogue.file(ws, std::nullopt, "a.pdf");
  std::string table = catalogue.file(ws, std::nullopt, "t.xlsx");
  ExtractionRun run = create_or_restart_extraction_run(
                          conn, {ws, source, table, "h", "m", "r", "g", "p"})
                          .run;
  std::string request = "confirmation-1";

  JournalState() {
    // The insert leaves out the status, so the tests rely on the column's default being one that a
    // claim accepts as pending.
    conn.execute(
        "INSERT INTO data_table_confirmation_requests (id, workspace_id, extraction_run_id, "
        "attempt_id, source_file_resource_id, data_table_resource_id, draft_json, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, '{}', 't', 't')",
        request, ws, run.id, run.attempt_id, source, table);
    set_run("running", "awaiting_confirmation");
  }
  // Also links the run to the request. That link is part of the ownership check: the last refusal
  // case breaks it and the claim fails.
  void set_run(const char* status, const char* phase) {
    conn.execute(
        "UPDATE data_table_extraction_runs SET status = ?2, phase = ?3, "
        "confirmation_request_id = ?4 WHERE id = ?1",
        run.id, status, phase, request);
  }
  // The time is passed in as text, so short marks such as t1 and t2 show in the rows which call
  // wrote which column.
  CommitClaim claim(const std::string& journal, const std::string& now) {
    return {journal, request, run.id, run.attempt_id, table, source, "{\"snap\":1}", "/b", now};
  }
  std::string text(const std::string& sql) {
    return conn.query_row(sql, [](sqlite::Statement& s) { return s.get<std::string>(0); });
  }
  // Joins every journal with semicolons, so an unexpected second row would show up. Over no rows
  // group_concat gives NULL, which becomes the empty string; that is how tests see that nothing
  // was written.
  std::string journal_row() {
    return text(
        "SELECT COALESCE(group_concat(id || '|' || status || '|' || COALESCE(snapshot_json, '-') || '|' || "
        "COALESCE(error_message, '-') || '|' || created_at || '|' || updated_at || '|' || "
        "COALESCE(completed_at, '-'), ';'), '') FROM data_table_commit_journals");
  }
  // Needs no WHERE clause, because each database holds a single run.
  std::string run_state() {
    return text(
        "SELECT status || '/' || phase || '/' || COALESCE(commit_journal_id, '-') "
        "FROM data_table_extraction_runs");
  }
};

struct JournalFixture : ::testing::Test, JournalState {};

TEST_F(JournalFixture, ClaimWritesTheJournalAndMovesTheRun) {
  claim_extraction_commit(conn, claim("commit-journal-a", "t1"));
  EXPECT_EQ(journal_row(), "commit-journal-a|committing|{\"snap\":1}|-|t1|t1|-");
  EXPECT_EQ(run_state(), "running/committing/commit-journal-a");
  EXPECT_EQ(find_commit_journal_id_for_request(conn, request), "commit-journal-a");
  EXPECT_EQ(find_commit_journal_id_for_request(conn, "other"), std::nullopt);

  // A restored commit may be claimed again under the same journal: created_at stays, the error
  // and completion are cleared.
  update_commit_recovery_state(conn, "commit-journal-a", RecoveryOutcome::Restored, "boom", "t2");
  // Restoring fills in the error and the completion time, and the run drops its journal id and
  // returns to awaiting confirmation, ready for another claim.
  EXPECT_EQ(journal_row(), "commit-journal-a|restored|{\"snap\":1}|boom|t1|t2|t2");
  EXPECT_EQ(run_state(), "running/awaiting_confirmation/-");
  // The placeholder id is replaced before the call: a retry has to pass the id of the existing
  // journal for its row to be reused.
  CommitClaim retry = claim("commit-journal-ignored", "t3");
  retry.journal_id = "commit-journal-a";
  retry.snapshot_json = "{\"snap\":2}";
  claim_extraction_commit(conn, retry);
  EXPECT_EQ(journal_row(), "commit-journal-a|committing|{\"snap\":2}|-|t1|t3|-");

  // A failed restore leaves the run claimed.
  update_commit_recovery_state(conn, "commit-journal-a", RecoveryOutcome::RecoveryRequired, "x",
                               "t4");
  // The completion time is set for a failed restore as well, so a filled completed_at does not
  // mean the commit was settled; the status tells.
  EXPECT_EQ(journal_row(), "commit-journal-a|recovery_required|{\"snap\":2}|x|t1|t4|t4");
  EXPECT_EQ(run_state(), "running/committing/commit-journal-a");
}

TEST_F(JournalFixture, RefusedClaimsWriteNothing) {
  struct Case {
    std::function<void(JournalState&)> setup;
    const char* error;
  };
  // The first two cases spoil the request, by status and by attempt. The other three spoil the
  // run, by phase, by status and by its link to the request. The text tells which side failed.
  const Case cases[] = {
      {[](JournalState& f) {
         f.conn.execute("UPDATE data_table_confirmation_requests SET status = 'submitted'");
       },
       "confirmation request is no longer pending"},
      {[](JournalState& f) {
         f.conn.execute("UPDATE data_table_confirmation_requests SET attempt_id = 'old'");
       },
       "confirmation request is no longer pending"},
      {[](JournalState& f) { f.set_run("running", "structuring"); },
       "extraction commit ownership changed; late commit rejected"},
      {[](JournalState& f) { f.set_run("cancelled", "awaiting_confirmation"); },
       "extraction commit ownership changed; late commit rejected"},
      {[](JournalState& f) {
         f.conn.execute("UPDATE data_table_extraction_runs SET confirmation_request_id = 'x'");
       },
       "extraction commit ownership changed; late commit rejected"},
  };
  for (const Case& c : cases) {
    // A new database for each case, because the setups damage rows that later cases need intact.
    JournalState f;
    c.setup(f);
    // Taken after the setup, so that the comparison shows the effect of the claim alone.
    const std::string runs_before = f.run_state();
    EXPECT_EQ(error_of([&] { claim_extraction_commit(f.conn, f.claim("commit-journal-a", "t")); }),
              c.error);
    EXPECT_EQ(f.journal_row(), "");
    EXPECT_EQ(f.run_state(), runs_before);
  }
}

TEST_F(JournalFixture, OutcomesChangeOnlyUnfinishedJournals) {
  EXPECT_EQ(error_of([&] {
              update_commit_recovery_state(conn, "commit-journal-none",
                                           RecoveryOutcome::Restored, "m", "t");
            }),
            "commit recovery journal no longer exists");
  claim_extraction_commit(conn, claim("commit-journal-a", "t1"));
  // A finished journal gets the same refusal as a missing one, and its row keeps status, error and
  // times.
  conn.execute("UPDATE data_table_commit_journals SET status = 'succeeded'");
  EXPECT_EQ(error_of([&] {
              update_commit_recovery_state(conn, "commit-journal-a",
                                           RecoveryOutcome::RecoveryRequired, "m", "t");
            }),
            "commit recovery journal no longer exists");
  EXPECT_EQ(journal_row(), "commit-journal-a|succeeded|{\"snap\":1}|-|t1|t1|-");
  // A restored journal whose run has moved on changes no run.
  conn.execute("UPDATE data_table_commit_journals SET status = 'committing'");
  // The run is cancelled while it still carries the journal id. The restore is recorded, but the
  // run keeps its status, its phase and even that id.
  set_run("cancelled", "cancelled");
  update_commit_recovery_state(conn, "commit-journal-a", RecoveryOutcome::Restored, "m", "t5");
  EXPECT_EQ(run_state(), "cancelled/cancelled/commit-journal-a");
  // Deleting the run takes the journal with it.
  conn.execute("DELETE FROM data_table_extraction_runs");
  EXPECT_EQ(journal_row(), "");
}

TEST(CommitJournalBackupPathTest, NamedByTheJournalIdInsideTheProfile) {
  EXPECT_EQ(tallow::db::commit_journal_backup_path("/p", "commit-journal-1"),
            std::filesystem::path("/p/commit-journals/commit-journal-1.xlsx.bak"));
  // The id becomes a file name, so an empty one, a parent directory, either kind of slash and a
  // control character are refused; separators or dots could lead out of the directory.
  for (const char* bad : {"", "..", "a/b", "a\\b", "x\ny"}) {
    EXPECT_EQ(error_of([&] { tallow::db::commit_journal_backup_path("/p", bad); }),
              std::string("无效的提交日志 id: ") + bad);
  }
  // A version 4 UUID after the prefix: the third group starts with 4 and the fourth with 8, 9, a
  // or b.
  EXPECT_THAT(new_commit_journal_id(),
              ::testing::MatchesRegex("commit-journal-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-"
                                      "[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
}

}  // namespace
}  // namespace tallow::data_table
