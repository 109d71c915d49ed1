// The extraction commit through the dispatcher: appends and re-extractions under a journal,
// failures that put the table back, processes that die at every step boundary (the commit's own
// unwinding skipped) and the recovery that follows, the recovery every other writer runs first,
// and the strategy confirmation. An invariant checker runs after every step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "commit_fixture.h"
#include "data_table/extraction_commit.h"
#include "support/fake_office_tool.h"

namespace tallow::commands::data_table {
namespace {

namespace dt = tallow::data_table;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Opens confirmation requests for source files, commits rows to them and compares the table, the
// request's state and the journal files with what is expected. A HookScope acts at named steps
// inside the commit or the recovery: throwing Error there makes the commit undo its own work,
// while throwing ProcessDied leaves table and journal as they stand, for a recovery or the next
// writer to put back. A restored request is pending again, so several tests commit it a second
// time. ExpectedTable is kept by hand beside the commits, in the order the rows lie in the table.
TEST_F(CommitFixture, InitialCommitAppendsUnderAJournal) {
  ExpectedTable expected;
  expected.add("", {{"手写", "1", "本地"}});
  ASSERT_THAT(append(table, expected.rows), HasSubstr("first_new_row"));
  const Pending p = open(file_a);
  // Cells are trimmed and a row with only blanks is dropped, the ideographic space counting as
  // blank. So two of these three rows are kept. The reply's rowCount is the whole table, one
  // manual row plus two, and firstNewRow is 3 because row 1 is the header and row 2 the manual
  // row.
  const std::string reply = commit(p, {{"苹果", "3", "烟台"}, {"梨", " ", "莱阳"}, {" ", "", "\u3000"}});
  EXPECT_THAT(reply, ::testing::MatchesRegex(
                         R"re(\{"requestId":"confirmation-[^"]+","journalId":"commit-journal-[^"]+",)re"
                         R"re("runId":"extraction-run-[^"]+","rowCount":3,"firstNewRow":3,)re"
                         R"re("syncedAt":"[^"]+","replacedPreviousResult":false\})re"));
  expected.add(file_a, {{"苹果", "3", "烟台"}, {"梨", "", "莱阳"}});
  expect_consistent(table, expected);
  EXPECT_EQ(state(p), "submitted/succeeded/succeeded/succeeded");
  // The run counts only the rows it added, 2, where the reply above gave the table's total of 3.
  EXPECT_EQ(text("SELECT row_count || '/' || result_json FROM data_table_extraction_runs WHERE "
                 "id = ?1",
                 p.run),
            "2/{\"ok\":1}");
  EXPECT_EQ(journal_files(), std::vector<std::string>{});
  expect_invariants();
  // A submitted request is no longer found, so sending it twice cannot append its rows twice.
  EXPECT_EQ(commit(p, {{"x", "1", "y"}}),
            "error: 确认请求不存在或已处理: Query returned no rows");
}

TEST_F(CommitFixture, RefusalsBeforeTheClaimLeaveNoJournal) {
  const Pending p = open(file_a);
  const auto before = table_state();
  struct Case {
    std::string args;
    std::string error;
  };
  // Valid arguments; each case below spoils one piece of them, so the error can come only from
  // that piece.
  const std::string good = params(p, {{"a", "1", "b"}});
  const Case cases[] = {
      {std::regex_replace(good, std::regex(R"("submittedJson":"\{\}")"), R"("submittedJson":"{")"),
       "error: submittedJson 不是有效 JSON: EOF while parsing an object at line 1 column 1"},
      {std::regex_replace(good, std::regex("\"resultJson\""), "\"evidenceJson\":\"x\",\"resultJson\""),
       "error: evidenceJson 不是有效 JSON: expected value at line 1 column 1"},
      {std::regex_replace(good, std::regex(p.request), "confirmation-none"),
       "error: 确认请求不存在或已处理: Query returned no rows"},
      {std::regex_replace(good, std::regex(p.attempt), "old"),
       "error: 确认请求 attempt 已过期，拒绝迟到提交"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call("commit_data_table_extraction_batch", "{\"params\":" + c.args + "}"), c.error);
  }
  // Comes after the other cases because it takes the workbook away for good. The request itself is
  // valid here, so this check is reached.
  fs::remove(workbook(table));
  EXPECT_EQ(commit(p, {{"a", "1", "b"}}),
            "error: 目标数据表文件不存在: " + workbook(table).string());
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM data_table_commit_journals"), "0");
  EXPECT_EQ(journal_files(), std::vector<std::string>{});
  // The last part of the state is the journal's status, with "-" when the request has none. The
  // request is still pending after five refusals.
  EXPECT_EQ(state(p), "pending/running/awaiting_confirmation/-");
  (void)before;
}

TEST_F(CommitFixture, FailedWritesPutTheTableBackAndTheRequestCommitsAgain) {
  // A row from another source gives the restore something to bring back besides an empty table.
  ASSERT_THAT(append(table, {{"旧", "1", "甲"}}, file_b), HasSubstr("first_new_row"));
  const Pending p = open(file_a);
  const TableState before = table_state();
  // Only the cell with value "x" is renamed, so row 1 is valid and the failure is reported for row
  // 2.
  const std::string unknown = std::regex_replace(params(p, {{"a", "1", "b"}, {"x"}}),
                                                 std::regex(R"("fieldName":"名称","value":"x")"),
                                                 R"("fieldName":"未知","value":"x")");
  EXPECT_THAT(call("commit_data_table_extraction_batch", "{\"params\":" + unknown + "}"),
              StartsWith("error: 批量提交失败，已恢复上一版结果: 第 2 行含未知字段名"));
  EXPECT_EQ(table_state(), before);
  // The journal is kept with status "restored", while its files are removed and the request is
  // open for another commit.
  EXPECT_EQ(state(p), "pending/running/awaiting_confirmation/restored");
  EXPECT_EQ(journal_files(), std::vector<std::string>{});
  expect_invariants();

  // A failure injected after the rows are written: the restore gives every byte back.
  {
    // Error is an ordinary failure that the commit catches, restores from and reports; ProcessDied
    // in the later tests gets no such handling.
    HookScope hook([](std::string_view step) {
      if (step == "commit:written") throw Error("injected");
    });
    EXPECT_EQ(commit(p, {{"a", "1", "b"}}), "error: 批量提交失败，已恢复上一版结果: injected");
  }
  EXPECT_EQ(table_state(), before);
  expect_invariants();

  // A restore that cannot run leaves the journal for the recovery.
  std::string journal;
  {
    // Moves the backup away just before the failure, so the commit's own restore has nothing to
    // read. The journal id is captured by reference and filled in below, before the hook can fire.
    HookScope hook([&](std::string_view step) {
      if (step == "commit:written") {
        fs::rename(journals_dir() / (journal + ".xlsx.bak"), profile_dir / "kept.bak");
        throw Error("injected");
      }
    });
    // Can be read before the commit starts because the request's earlier failed attempts left a
    // journal, and the next attempt uses the same one. The query has no filter, so it depends on
    // this being the only journal.
    journal = text("SELECT id FROM data_table_commit_journals");
    EXPECT_THAT(commit(p, {{"a", "1", "b"}}),
                StartsWith("error: 批量提交失败且需要人工恢复，提交日志 " + journal + ": injected"));
  }
  EXPECT_EQ(state(p), "pending/running/committing/recovery_required");
  expect_invariants();
  // The run is still in its committing phase, so the request cannot be tried again until a
  // recovery has put the table back.
  EXPECT_EQ(commit(p, {{"a", "1", "b"}}), "error: 抽取 run 不在可提交状态");
  // Another writer of the table stops before it writes.
  EXPECT_THAT(append(table, {{"新", "2", "乙"}}),
              StartsWith("error: 数据表有未恢复的提交，提交日志 " + journal + ": 恢复 XLSX 快照失败: "));
  // A recovery that fails reports the journal and leaves it unfinished, so it can be repeated once
  // the backup is back.
  EXPECT_THAT(recover(), HasSubstr(R"("status":"recovery_required","errorMessage":"恢复 XLSX 快照失败: )"));
  fs::rename(profile_dir / "kept.bak", journals_dir() / (journal + ".xlsx.bak"));
  EXPECT_EQ(recover(R"({"workspaceId":")" + workspace + R"("})"),
            R"([{"journalId":")" + journal + R"(","status":"restored","errorMessage":null,)" +
                R"("dataTableResourceId":")" + table + R"("}])");
  EXPECT_EQ(table_state(), before);
  EXPECT_EQ(state(p), "pending/running/awaiting_confirmation/restored");
  // A restored journal is finished: a further recovery has nothing to report.
  EXPECT_EQ(recover(), "[]");
  expect_invariants();

  // The commit that finally succeeds still carries the id of the journal that failed three times.
  EXPECT_THAT(commit(p, {{"a", "1", "b"}}), HasSubstr(R"("journalId":")" + journal + "\""));
  ExpectedTable expected;
  expected.add(file_b, {{"旧", "1", "甲"}});
  expected.add(file_a, {{"a", "1", "b"}});
  expect_consistent(table, expected);
  expect_invariants();
}

TEST_F(CommitFixture, ReextractionReplacesTheFilesRows) {
  // Two sources with two rows each, so the replacement has to remove the rows of file_a from the
  // top of the table and leave those of file_b.
  const Pending first = open(file_a);
  ASSERT_THAT(commit(first, {{"a1", "1", "x"}, {"a2", "2", "x"}}), HasSubstr("requestId"));
  const Pending other = open(file_b);
  ASSERT_THAT(commit(other, {{"b1", "3", "y"}, {"b2", "4", "y"}}), HasSubstr("requestId"));
  const Pending again = open(file_a, "reextract");
  const std::string reply = commit(again, {{"a3", "5", "z"}, {"a4", "6", "z"}, {"a5", "7", "z"}});
  // Once a1 and a2 are gone, the header is row 1 and b1 and b2 move up to rows 2 and 3, so the new
  // rows start at 4. The total is 2 + 3 = 5.
  EXPECT_THAT(reply, HasSubstr(R"("rowCount":5,"firstNewRow":4,)"));
  EXPECT_THAT(reply, HasSubstr(R"("replacedPreviousResult":true})"));
  ExpectedTable expected;
  // file_b comes first although it was committed second: a re-extraction appends its rows at the
  // end and does not reuse the old places.
  expected.add(file_b, {{"b1", "3", "y"}, {"b2", "4", "y"}});
  expected.add(file_a, {{"a3", "5", "z"}, {"a4", "6", "z"}, {"a5", "7", "z"}});
  expect_consistent(table, expected);
  // The run whose rows were replaced is invalidated, so file_a has one valid run left.
  EXPECT_EQ(text("SELECT status || '/' || phase FROM data_table_extraction_runs WHERE id = ?1",
                 first.run),
            "invalidated/invalidated");
  expect_invariants();

  // No rows: nothing written, the old rows stay, and nothing counts as replaced.
  const Pending empty = open(file_b, "rerecognize");
  const TableState before = table_state();
  // The one row holds a space and an ideographic space and is dropped as blank. With nothing
  // written, rowCount is 0, not the table's five rows.
  EXPECT_THAT(commit(empty, {{" ", "\u3000"}}),
              HasSubstr(R"("rowCount":0,"firstNewRow":null,)"));
  EXPECT_EQ(table_state(), before);
  EXPECT_EQ(state(empty), "submitted/succeeded/succeeded/succeeded");
  expect_invariants();
}

TEST_F(CommitFixture, AProcessDyingAtAnyStepLeavesBeforeOrAfter) {
  ASSERT_THAT(append(table, {{"旧", "1", "甲"}}, file_b), HasSubstr("first_new_row"));
  const std::vector<std::vector<std::string>> rows = {{"a", "1", "b"}, {"c", "2", "d"}};
  struct Case {
    const char* step;
    const char* mode;
    bool committed;
  };
  // The flag tells which side of the commit a death falls on: up to "commit:written" the old table
  // must come back, from "commit:finalized" the new one stays. All cases share one table, and each
  // ends with its rows committed, either by the killed commit itself or by a second try.
  const Case cases[] = {
      {"commit:claim", "initial", false},     {"commit:claimed", "initial", false},
      {"commit:written", "initial", false},   {"commit:finalized", "initial", true},
      {"commit:claimed", "reextract", false}, {"commit:saved", "reextract", false},
      {"commit:written", "reextract", false}, {"commit:finalized", "reextract", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + c.mode);
    const Pending p = open(file_a, c.mode);
    // Taken again for each case, since the table grows or changes from one to the next, and after
    // open(), so that only the commit can make a difference.
    const TableState before = table_state();
    {
      HookScope hook([&](std::string_view step) {
        if (step == c.step) throw ProcessDied{};
      });
      // commit_in_process lets the exception reach the test, which then stands where a restarted
      // process would: the journal and files are as the death left them.
      EXPECT_THROW(commit_in_process(p, rows), ProcessDied);
    }
    const std::string outcome = recover();
    if (c.committed) {
      // Past the final step there is nothing to put back, so the recovery reports nothing and only
      // clears the leftover backup.
      EXPECT_EQ(outcome, "[]");
      EXPECT_EQ(state(p), "submitted/succeeded/succeeded/succeeded");
      EXPECT_EQ(journal_files(), std::vector<std::string>{}) << "the stale backup is swept";
    } else {
      EXPECT_EQ(table_state(), before);
      // At "commit:claim" no journal exists yet, hence an empty report and "-" in the state. From
      // "commit:claimed" on there is one, and the recovery has to report it as restored.
      if (std::string(c.step) == "commit:claim") {
        EXPECT_EQ(outcome, "[]");
        EXPECT_EQ(state(p), "pending/running/awaiting_confirmation/-");
      } else {
        EXPECT_THAT(outcome, HasSubstr(R"("status":"restored","errorMessage":null,)"
                                       R"("dataTableResourceId":")" +
                                       table + R"("}])"));
        EXPECT_EQ(state(p), "pending/running/awaiting_confirmation/restored");
      }
      // The same request, not a new one, goes through after the restore.
      EXPECT_THAT(commit(p, rows), HasSubstr("requestId"));
    }
    EXPECT_EQ(journal_files(), std::vector<std::string>{});
    expect_invariants();
  }
}

TEST_F(CommitFixture, ARecoveryDyingAtAnyStepCanBeRunAgain) {
  const Pending p = open(file_a);
  const TableState before = table_state();
  // One request serves all three rounds, because each round ends with it restored and pending
  // again.
  for (const char* recovery_step : {"recovery:restore", "recovery:restored", "recovery:recorded"}) {
    SCOPED_TRACE(recovery_step);
    {
      // This first death leaves a written table with an unfinished journal, which is what the
      // recovery below needs to have work to do.
      HookScope hook([](std::string_view step) {
        if (step == "commit:written") throw ProcessDied{};
      });
      EXPECT_THROW(commit_in_process(p, {{"a", "1", "b"}}), ProcessDied);
    }
    {
      HookScope hook([&](std::string_view step) {
        if (step == recovery_step) throw ProcessDied{};
      });
      // Called directly and not through recover(), so that ProcessDied reaches the test. The
      // profile folder is passed as a function to be asked for it.
      EXPECT_THROW(dt::recover_commits([&] { return profile_dir; }, *db, {}), ProcessDied);
    }
    const std::string again = recover();
    // Once the result is recorded the journal is finished and the second run reports nothing.
    // Before that, the second run restores again, even when the first had already put the table
    // back, so restoring twice must give the same table.
    if (std::string(recovery_step) == "recovery:recorded") {
      EXPECT_EQ(again, "[]");
    } else {
      EXPECT_THAT(again, HasSubstr(R"("status":"restored")"));
    }
    // Holds for all three steps: wherever the first recovery stopped, the second ends with the old
    // table and no journal files.
    EXPECT_EQ(table_state(), before);
    EXPECT_EQ(journal_files(), std::vector<std::string>{});
    expect_invariants();
  }
}

TEST_F(CommitFixture, EveryOtherWriterRecoversFirst) {
  ASSERT_THAT(append(table, {{"旧", "1", "甲"}}, file_b), HasSubstr("first_new_row"));
  const Pending p = open(file_a);
  {
    HookScope hook([](std::string_view step) {
      if (step == "commit:written") throw ProcessDied{};
    });
    EXPECT_THROW(commit_in_process(p, {{"a", "1", "b"}}), ProcessDied);
  }
  // A second request of the same table commits after putting the first one's table back.
  const Pending q = open(file_c);
  // The commit of q first undoes the table left by p, so the row of p must not be in the expected
  // table below.
  EXPECT_THAT(commit(q, {{"c", "3", "z"}}), HasSubstr("requestId"));
  EXPECT_EQ(state(p), "pending/running/awaiting_confirmation/restored");
  ExpectedTable expected;
  expected.add(file_b, {{"旧", "1", "甲"}});
  expected.add(file_c, {{"c", "3", "z"}});
  expect_consistent(table, expected);
  expect_invariants();

  // A schema edit after a killed commit works on the table as it was before that commit.
  {
    HookScope hook([](std::string_view step) {
      if (step == "commit:written") throw ProcessDied{};
    });
    EXPECT_THROW(commit_in_process(p, {{"a", "1", "b"}}), ProcessDied);
  }
  // The field ids were assigned when the table was created, so the edit has to read them back from
  // the stored meta to name existing fields.
  const std::string meta = text(
      "SELECT data_table_meta FROM file_recognition_results WHERE file_id = ?1", table);
  std::string fields = "[";
  const std::regex id_re(R"re("field_id":"([^"]+)")re");
  std::size_t k = 0;
  // Pairs the k-th id found with the k-th header, which relies on the meta listing its fields in
  // column order. The column with k = 1 stays a number and the others text, so the edit changes no
  // types.
  for (auto it = std::sregex_iterator(meta.begin(), meta.end(), id_re); it != std::sregex_iterator();
       ++it, ++k) {
    fields += std::string(k ? "," : "") + R"({"fieldId":")" + (*it)[1].str() + R"(","name":")" +
              headers[k] + R"(","type":")" + (k == 1 ? "number" : "text") + R"("})";
  }
  fields += "]";
  EXPECT_EQ(call("update_data_table_fields", R"({"params":{"resourceId":")" + table +
                                                 R"(","workspaceId":")" + workspace +
                                                 R"(","fields":)" + fields + "}}"),
            "null");
  EXPECT_EQ(state(p), "pending/running/awaiting_confirmation/restored");
  // The killed row of file_a is gone, and both rows committed earlier are still there after the
  // schema edit.
  EXPECT_EQ(mirror_rows(table), (std::vector<std::vector<std::string>>{{"旧", "1", "甲"},
                                                                       {"c", "3", "z"}}));
  expect_invariants();
}

// The writers that ask for the profile folder only when a journal must be put back: each stops
// before it writes while the killed commit's backup is gone, and puts the table back first once
// the backup is there again.
TEST_F(CommitFixture, WritersThatFindTheProfileOnlyWhenNeededRecoverFirst) {
  ASSERT_THAT(append(table, {{"旧", "1", "甲"}}, file_b), HasSubstr("first_new_row"));
  // Kept outside the case because each case runs twice, once refused and once accepted, and both
  // runs have to use the same request. It is also read after the loop.
  std::optional<Pending> strategies;
  struct Case {
    const char* name;
    std::function<std::string()> run;
  };
  // Each entry is one complete command, called once without the backup and once with it, so it
  // must be valid as it stands: the second call may not return an error.
  const Case cases[] = {
      {"field comments",
       [&] {
         return call("update_field_comments", R"({"params":{"resourceId":")" + table +
                                                  R"(","comments":{"名称":"品名"}}})");
       }},
      {"description",
       [&] {
         return call("update_data_table_description",
                     R"({"params":{"resourceId":")" + table + R"(","description":"说明"}})");
       }},
      {"extraction profile",
       [&] {
         return call("update_data_table_extraction_profile",
                     R"({"params":{"dataTableResourceId":")" + table +
                         R"(","profile":{"recognitionMode":"auto","structuringMode":"rules_only",)"
                         R"("allowVisionEscalation":false,"preprocessingVersion":"1",)"
                         R"("pipelineVersion":"1"}}})");
       }},
      {"strategy comments",
       [&] {
         return call("refresh_data_table_field_strategy_comments",
                     R"({"params":{"resourceId":")" + table + R"("}})");
       }},
      {"recognition reconciliation",
       [&] {
         return call("reconcile_data_table_recognition",
                     R"({"params":{"dataTableResourceId":")" + table + R"("}})");
       }},
      {"strategy confirmation",
       [&] {
         // Opened on the first call only. The refused call leaves this request pending, so the
         // second call can confirm it.
         if (!strategies) strategies = open(file_c);
         return call("commit_data_table_extraction_strategies",
                     R"({"params":{"requestId":")" + strategies->request + R"(","attemptId":")" +
                         strategies->attempt +
                         R"(","mappings":[],"submittedJson":"{}","resultJson":"{}"}})");
       }},
      // The rows of the killed commit's own source: after the restore it has none left, so only
      // its unfinished journal ties it to the table.
      {"file rows of every table",
       [&] { return call("delete_file_data_rows", R"({"fileResourceId":")" + file_a + R"("})"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pending p = open(file_a);
    {
      HookScope hook([](std::string_view step) {
        if (step == "commit:written") throw ProcessDied{};
      });
      EXPECT_THROW(commit_in_process(p, {{"a", "1", "b"}}), ProcessDied);
    }
    // Selected by request, because the journals of the earlier cases are still in the table as
    // restored.
    const std::string journal = text(
        "SELECT id FROM data_table_commit_journals WHERE confirmation_request_id = ?1", p.request);
    // Taken from the table as the killed commit left it, with its row included: a refused writer
    // must leave even this state alone.
    const Snapshot killed = snapshot(table);
    fs::rename(journals_dir() / (journal + ".xlsx.bak"), profile_dir / "kept.bak");
    EXPECT_THAT(c.run(), StartsWith("error: 数据表有未恢复的提交，提交日志 " + journal +
                                    ": 恢复 XLSX 快照失败: "));
    EXPECT_EQ(snapshot(table), killed) << "nothing is written";
    fs::rename(profile_dir / "kept.bak", journals_dir() / (journal + ".xlsx.bak"));
    // The same command with the backup back in place: it restores the table first and then does
    // its own work.
    EXPECT_THAT(c.run(), ::testing::Not(StartsWith("error:")));
    EXPECT_EQ(state(p), "pending/running/awaiting_confirmation/restored");
    // Looks for the killed row only and not for a whole expected table, since the same check has
    // to fit what different commands do.
    const auto rows = mirror_rows(table);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), std::vector<std::string>{"a", "1", "b"}), 0)
        << "the killed commit's row is gone";
    EXPECT_EQ(journal_files(), std::vector<std::string>{});
    expect_invariants();
  }
  // The confirmation went through on its second call, and its request has no journal, since it
  // writes no rows.
  EXPECT_EQ(state(*strategies), "submitted/invalidated/strategy_confirmed/-");
}

// A recovery that finds the journal of a commit still running (its office tool batch held) waits
// for the table and then leaves that journal alone: it ends "succeeded" and is not reported.
TEST_F(CommitFixture, ARecoveryDuringALiveCommitLeavesItsJournalAlone) {
  // Rows already there: the commit goes through the office tool's batch.
  ASSERT_THAT(append(table, {{"旧", "1", "甲"}}, file_b), HasSubstr("first_new_row"));
  // Both calls below make the tool stop inside its batch, which keeps the commit alive and holding
  // its table for as long as the test needs.
  testing::FakeOfficeTool tool;
  tool.hold_batches();
  tool.plan(R"({"hold":true})");
  const Pending p = open(file_a);
  // A promise can be set only once and a second set_value would throw, so the flag lets only the
  // first arrival at "recovery:lock" through. It is atomic because the hook may run on either
  // thread.
  std::promise<void> recovery_waits;
  std::atomic<bool> told{false};
  HookScope hook([&](std::string_view step) {
    if (step == "recovery:lock" && !told.exchange(true)) recovery_waits.set_value();
  });
  std::string committed;
  std::thread commit_thread([&] { committed = commit(p, {{"a", "1", "b"}}); });
  // Only from here on is the journal sure to exist; a recovery started earlier could find none and
  // end without waiting.
  tool.wait_batch_started();
  EXPECT_EQ(text("SELECT status FROM data_table_commit_journals WHERE confirmation_request_id = ?1",
                 p.request),
            "committing");
  std::string recovered;
  std::thread recovery_thread([&] { recovered = recover(); });
  // It has read the live journal as unfinished and now waits for the table's lock.
  recovery_waits.get_future().wait();
  // Released only after the recovery has reached the lock. Released earlier, the commit could
  // finish before the recovery had read the journal, and the case under test would not occur.
  tool.release_batch();
  // Both threads write their replies into local strings, so these may be read only after the
  // joins.
  commit_thread.join();
  recovery_thread.join();
  EXPECT_THAT(committed, HasSubstr(R"("journalId":")"));
  // The recovery had seen the journal as unfinished, so the empty reply shows that it looked again
  // once it had the lock; acting on the first reading would have undone a finished commit.
  EXPECT_EQ(recovered, "[]");
  EXPECT_EQ(state(p), "submitted/succeeded/succeeded/succeeded");
  ExpectedTable expected;
  expected.add(file_b, {{"旧", "1", "甲"}});
  expected.add(file_a, {{"a", "1", "b"}});
  expect_consistent(table, expected);
  EXPECT_EQ(journal_files(), std::vector<std::string>{});
  expect_invariants();
}

// A sequence of every kind of write to one table, commits killed at a step boundary among them;
// after each step the consistency checks and the journal's invariants hold.
TEST_F(CommitFixture, TheCheckerHoldsAfterEveryStepOfASequence) {
  // The model of the table that the steps keep up by hand; only steps that change rows for good
  // touch it.
  ExpectedTable expected;
  std::optional<Pending> killed;
  // An ASSERT inside a lambda leaves only the lambda, so after a failed commit the expected rows
  // are not updated and the loop goes on to its checks.
  const auto commit_rows = [&](const std::string& source, const std::string& mode,
                               const std::vector<std::vector<std::string>>& rows) {
    const Pending p = open(source, mode);
    ASSERT_THAT(commit(p, rows), HasSubstr("journalId"));
    // Modes other than "initial" replace the source's rows, but only when there are new ones:
    // "rerecognize" of b with no rows leaves b1 in place.
    if (mode != "initial" && !rows.empty()) expected.remove_source(source);
    expected.add(source, rows);
  };
  // Keeps the request in killed so that later steps can commit it or look at its state. The
  // expected table is left alone, as the row must not survive.
  const auto kill_commit = [&](const std::string& source, const std::string& mode,
                               const char* at) {
    killed = open(source, mode);
    HookScope hook([&](std::string_view step) {
      if (step == at) throw ProcessDied{};
    });
    EXPECT_THROW(commit_in_process(*killed, {{"死", "9", "死"}}), ProcessDied);
  };
  struct Step {
    const char* name;
    std::function<void()> act;
    bool table_settled = true;  // false: a killed commit has left the table for the recovery
  };
  // The order is fixed, since each step builds on the rows left by the ones before. After the
  // first three the table holds the manual row, a1, a2 and b1; at the end it holds the manual row,
  // b2, b3 and c1.
  const Step steps[] = {
      {"manual append",
       [&] {
         ASSERT_THAT(append(table, {{"手写", "1", "本地"}}), HasSubstr("first_new_row"));
         expected.add("", {{"手写", "1", "本地"}});
       }},
      {"initial a", [&] { commit_rows(file_a, "initial", {{"a1", "1", "x"}, {"a2", "2", "x"}}); }},
      {"initial b", [&] { commit_rows(file_b, "initial", {{"b1", "3", "y"}}); }},
      {"reextract a killed after its save",
       [&] { kill_commit(file_a, "reextract", "commit:saved"); }, false},
      {"recovery", [&] { EXPECT_THAT(recover(), HasSubstr(R"("status":"restored")")); }},
      {"the killed request commits",
       [&] {
         // Does by hand what commit_rows does, because that would open a new request. The killed
         // one was a re-extraction, so a3 replaces a1 and a2.
         ASSERT_THAT(commit(*killed, {{"a3", "4", "z"}}), HasSubstr("journalId"));
         expected.remove_source(file_a);
         expected.add(file_a, {{"a3", "4", "z"}});
       }},
      {"initial c killed after its write",
       [&] { kill_commit(file_c, "initial", "commit:written"); }, false},
      {"a writer recovers first",
       [&] {
         // No recovery is called between the kill and this step; the restored state checked next
         // can come only from the description update.
         EXPECT_THAT(call("update_data_table_description",
                          R"({"params":{"resourceId":")" + table + R"(","description":"d"}})"),
                     ::testing::Not(StartsWith("error:")));
         EXPECT_EQ(state(*killed), "pending/running/awaiting_confirmation/restored");
       }},
      {"strategy confirmation of c",
       [&] {
         // Confirming strategies adds no rows, so the expected table does not change here.
         const Pending p = open(file_c);
         EXPECT_THAT(call("commit_data_table_extraction_strategies",
                          R"({"params":{"requestId":")" + p.request + R"(","attemptId":")" +
                              p.attempt +
                              R"(","mappings":[],"submittedJson":"{}","resultJson":"{}"}})"),
                     HasSubstr("mappingCount"));
       }},
      {"rerecognize b without rows", [&] { commit_rows(file_b, "rerecognize", {}); }},
      {"reextract b", [&] { commit_rows(file_b, "reextract", {{"b2", "5", "y"}, {"b3", "6", "y"}}); }},
      {"rows of a deleted",
       [&] {
         // The count is 1 because a3 is the only row of file_a left after its re-extraction.
         EXPECT_THAT(call("delete_file_data_rows", R"({"fileResourceId":")" + file_a +
                                                       R"(","dataTableResourceId":")" + table +
                                                       R"("})"),
                     HasSubstr(R"("deleted_rows":1)"));
         expected.remove_source(file_a);
       }},
      {"initial c", [&] { commit_rows(file_c, "initial", {{"c1", "7", "w"}}); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    // Skipped while a killed commit has left the table half-way, when rows and expectation may
    // differ; the journal's invariants have to hold even then.
    if (step.table_settled) expect_consistent(table, expected);
    expect_invariants();
  }
}

TEST_F(CommitFixture, RecoveryReportsJournalsItCannotRestore) {
  // With no journals at all the recovery returns an empty list, not an error.
  EXPECT_EQ(recover(), "[]");
  const Pending p = open(file_a);
  {
    HookScope hook([](std::string_view step) {
      if (step == "commit:written") throw ProcessDied{};
    });
    EXPECT_THROW(commit_in_process(p, {{"a", "1", "b"}}), ProcessDied);
  }
  const std::string journal = text("SELECT id FROM data_table_commit_journals");
  // The connection guard ends with the lambda, so it is not held when recover() runs.
  const auto set_snapshot = [&](const char* sql) {
    auto conn = db->lock();
    conn->execute(sql);
  };
  struct Case {
    const char* sql;
    std::string message;
  };
  // Each case gets past the one before it. The second supplies a snapshot and so meets the missing
  // backup path; the third sets the path to "x" and meets the parse failure. That it is the
  // parsing and not the missing file "x" which is reported shows that the snapshot is read before
  // the backup.
  const Case cases[] = {
      {"UPDATE data_table_commit_journals SET snapshot_json = NULL", "恢复日志缺少结构快照"},
      {"UPDATE data_table_commit_journals SET snapshot_json = '{\"meta\":{}}', backup_path = NULL",
       "恢复日志缺少 XLSX 快照"},
      {"UPDATE data_table_commit_journals SET backup_path = 'x', snapshot_json = '{\"source_rows\":[]}'",
       "解析恢复快照失败: missing field `meta` at line 1 column "},
  };
  for (const Case& c : cases) {
    set_snapshot(c.sql);
    // Only the start of the reply is compared, since the parse error goes on with a column number.
    EXPECT_THAT(recover(R"({"journalId":")" + journal + R"("})"),
                StartsWith(R"([{"journalId":")" + journal +
                           R"(","status":"recovery_required","errorMessage":")" + c.message));
  }
  // An empty reply for one workspace says nothing about the others: this journal is still
  // unfinished, and the next check finds it so.
  EXPECT_EQ(recover(R"({"workspaceId":"elsewhere"})"), "[]");
  // The journal keeps the message of the latest attempt, here that of the third case.
  EXPECT_THAT(text("SELECT status || '/' || error_message FROM data_table_commit_journals"),
              StartsWith("recovery_required/解析恢复快照失败: missing field `meta`"));
  // The run cannot be deleted while its journal is the only way back.
  EXPECT_EQ(call("delete_data_table_extraction_run", R"({"id":")" + p.run + R"("})"),
            "error: 抽取 run 有未完成的提交日志，请先恢复: " + journal);
}

TEST_F(CommitFixture, StrategyConfirmationStoresDecisionsWithoutRows) {
  const Pending p = open(file_a);
  const TableState before = table_state();
  // The two labels differ only in the number of spaces between the characters. Only the first
  // decision carries a rule.
  const std::string decisions =
      R"([{"dataTableFieldKey":"名称","dataTableFieldName":"名称","sourceLabel":"品 名",)"
      R"("confidence":0.9,"status":"confirmed","ruleJson":"{\"extractionStrategy\":\"取首列\"}"},)"
      R"({"dataTableFieldKey":"名称","dataTableFieldName":"名称","sourceLabel":"品  名",)"
      R"("confidence":0.5,"status":"confirmed"}])";
  const auto confirm = [&](const std::string& mappings) {
    return call("commit_data_table_extraction_strategies",
                R"({"params":{"requestId":")" + p.request + R"(","attemptId":")" + p.attempt +
                    R"(","mappings":)" + mappings +
                    R"(,"submittedJson":"{}","resultJson":"{\"s\":1}"}})");
  };
  // "pending" is not a status a decision may be submitted with. The refusal comes before anything
  // is stored, so the same request can be confirmed below.
  EXPECT_EQ(confirm(R"([{"dataTableFieldKey":"k","dataTableFieldName":"n","sourceLabel":"l",)"
                    R"("confidence":1,"status":"pending"}])"),
            "error: 提交映射状态无效: pending");
  EXPECT_EQ(state(p), "pending/running/awaiting_confirmation/-");
  const std::string reply = confirm(decisions);
  EXPECT_THAT(reply, ::testing::MatchesRegex(R"re(\{"requestId":"[^"]+","runId":"[^"]+",)re"
                                             R"re("mappingCount":2,"updatedAt":"[^"]+"\})re"));
  // The run ends as "invalidated" and not "succeeded", since it has produced no rows, and there is
  // no journal because the workbook is not written.
  EXPECT_EQ(state(p), "submitted/invalidated/strategy_confirmed/-");
  // The three times are compared inside SQL, where equality gives 1; the 0 after the slash is the
  // run's row count.
  EXPECT_EQ(text("SELECT (completed_at = invalidated_at AND invalidated_at = updated_at) || '/' "
                 "|| row_count FROM data_table_extraction_runs WHERE id = ?1",
                 p.run),
            "1/0");
  // The reply counted the two decisions sent, but one mapping is stored: labels that differ only
  // in their spacing are the same label.
  EXPECT_EQ(text("SELECT COUNT(*) || '/' || source_label FROM data_table_field_mappings"), "1/品 名");
  EXPECT_THAT(text("SELECT data_table_meta FROM file_recognition_results WHERE file_id = ?1", table),
              HasSubstr("【AI提取】"));
  // Only the workbook is compared with the earlier state, because the table's meta has just
  // changed.
  EXPECT_EQ(table_state().files.workbook, before.files.workbook);
  EXPECT_EQ(confirm("[]"), "error: 确认请求不存在或已处理: Query returned no rows");
  expect_invariants();
}

}  // namespace
}  // namespace tallow::commands::data_table
