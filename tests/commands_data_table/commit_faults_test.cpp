// Faults injected into the extraction commit where the database, the journal folder or the
// backup refuse: triggers that raise in the statement at hand, a commit hook that turns one
// transaction after another into a rollback, and a file where a folder belongs. Whatever fails,
// the reply says so, and the table ends exactly as it was before or as the commit made it; the
// same request then commits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "commit_fixture.h"
#include "support/storage_testing.h"

namespace tallow::commands::data_table {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Turns the `fail_at`-th transaction committed on the connection (counted from here, 1-based)
// into a rollback, as a full disk or an I/O error at COMMIT would.
class FailNthCommit {
 public:
  FailNthCommit(db::DbState& db, int fail_at) : fail_at_(fail_at) {
    handle_ = db.lock()->handle();
    sqlite3_commit_hook(handle_, &FailNthCommit::on_commit, this);
  }
  ~FailNthCommit() { sqlite3_commit_hook(handle_, nullptr, nullptr); }
  FailNthCommit(const FailNthCommit&) = delete;
  FailNthCommit& operator=(const FailNthCommit&) = delete;

  int commits() const { return seen_.load(); }

 private:
  static int on_commit(void* self) {
    auto* hook = static_cast<FailNthCommit*>(self);
    return ++hook->seen_ == hook->fail_at_ ? 1 : 0;
  }
  sqlite3* handle_ = nullptr;
  int fail_at_;
  std::atomic<int> seen_{0};
};

constexpr std::string_view kRestoredAtOnce = "error: 批量提交失败，已恢复上一版结果: ";

struct CommitFaultsTest : CommitFixture {
  ExpectedTable expected;
  const std::vector<std::vector<std::string>> rows{{"新", "7", "乙"}, {"又", "8", "丙"}};

  void SetUp() override {
    ASSERT_THAT(append(table, {{"手写", "1", "本地"}}), HasSubstr("first_new_row"));
    ASSERT_THAT(append(table, {{"旧", "2", "甲"}}, file_b), HasSubstr("first_new_row"));
    expected.add("", {{"手写", "1", "本地"}});
    expected.add(file_b, {{"旧", "2", "甲"}});
  }
  void execute(const std::string& sql) { db->lock()->execute_batch(sql); }
  std::string journal_status(const Pending& p) {
    return text(
        "SELECT COALESCE((SELECT status FROM data_table_commit_journals WHERE "
        "confirmation_request_id = ?1), '-')",
        p.request);
  }
  // After a failed commit: the recovery, where a journal was left unfinished, puts the table back
  // as it was; then the same request commits and the table holds its rows.
  void expect_before_then_commit(const Pending& p, const std::string& mode,
                                 const TableState& before, const std::string& mappings = "[]") {
    const std::string journal = journal_status(p);
    if (journal == "committing" || journal == "preparing" || journal == "recovery_required") {
      EXPECT_THAT(recover(), HasSubstr(R"("status":"restored","errorMessage":null)"));
    }
    EXPECT_EQ(table_state(), before);
    EXPECT_THAT(state(p), StartsWith("pending/running/awaiting_confirmation/"));
    EXPECT_EQ(journal_files(), std::vector<std::string>{});
    expect_invariants();
    ASSERT_THAT(commit(p, rows, mappings), HasSubstr("journalId"));
    committed(mode);
  }
  void committed(const std::string& mode) {
    if (mode != "initial") expected.remove_source(file_a);
    expected.add(file_a, rows);
    expect_consistent(table, expected);
    expect_invariants();
  }
};

// Each statement of the commit that can refuse, refused by a temporary trigger. New source ranges
// are told from the ones a restore puts back by the ids present before the commit.
TEST_F(CommitFaultsTest, AStatementThatRaisesLeavesTheTableAsBefore) {
  ASSERT_THAT(commit(open(file_a), rows), HasSubstr("journalId"));
  committed("initial");
  const std::string raise = " BEGIN SELECT RAISE(ABORT, 'injected'); END";
  const std::string mapping =
      R"([{"dataTableFieldKey":"名称","dataTableFieldName":"名称","sourceLabel":"品名",)"
      R"("confidence":0.9,"status":"confirmed"}])";
  struct Case {
    const char* name;
    const char* mode;
    std::vector<std::string> triggers;  // bodies after "CREATE TEMP TRIGGER fault_N "
    std::string error;                  // the reply's start
    std::string mappings = "[]";
  };
  const Case cases[] = {
      {"the journal's claim",
       "initial",
       {"BEFORE INSERT ON data_table_commit_journals" + raise},
       "error: failed to persist commit recovery journal: injected"},
      {"the appended rows' range",
       "initial",
       {"BEFORE INSERT ON data_table_file_rows WHEN NEW.id NOT IN (SELECT id FROM temp.known)" +
        raise},
       std::string(kRestoredAtOnce)},
      {"the re-extracted rows' range",
       "reextract",
       {"BEFORE INSERT ON data_table_file_rows WHEN NEW.id NOT IN (SELECT id FROM temp.known)" +
        raise},
       std::string(kRestoredAtOnce) + "记录新来源范围失败: injected"},
      {"the mapping decisions",
       "initial",
       {"BEFORE INSERT ON data_table_field_mappings" + raise},
       std::string(kRestoredAtOnce),
       mapping},
      {"the request submitted",
       "initial",
       {"BEFORE UPDATE ON data_table_confirmation_requests WHEN NEW.status = 'submitted'" + raise},
       std::string(kRestoredAtOnce) + "更新确认请求终态失败: injected"},
      {"the run succeeded",
       "initial",
       {"BEFORE UPDATE ON data_table_extraction_runs WHEN NEW.status = 'succeeded'" + raise},
       std::string(kRestoredAtOnce) + "完成抽取 run 失败: injected"},
      {"the superseded run invalidated",
       "reextract",
       {"BEFORE UPDATE ON data_table_extraction_runs WHEN NEW.status = 'invalidated' AND "
        "OLD.status = 'succeeded'" +
        raise},
       std::string(kRestoredAtOnce) + "失效旧抽取 run 失败: injected"},
      {"the journal succeeded",
       "reextract",
       {"BEFORE UPDATE ON data_table_commit_journals WHEN NEW.status = 'succeeded'" + raise},
       std::string(kRestoredAtOnce) + "完成提交日志失败: injected"},
      // The table is back, but the journal cannot say so: it stays for the recovery, which finds
      // nothing left to undo.
      {"the journal succeeded, then its restore recorded",
       "initial",
       {"BEFORE UPDATE ON data_table_commit_journals WHEN NEW.status IN ('succeeded', "
        "'restored', 'recovery_required')" +
        raise},
       std::string(kRestoredAtOnce) + "完成提交日志失败: injected"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Pending p = open(file_a, c.mode);
    const TableState before = table_state();
    execute(
        "DROP TABLE IF EXISTS temp.known; CREATE TEMP TABLE known AS SELECT id FROM "
        "data_table_file_rows");
    std::vector<std::string> names;
    for (const std::string& body : c.triggers) {
      names.push_back("fault_" + std::to_string(++n));
      execute("CREATE TEMP TRIGGER " + names.back() + " " + body);
    }
    EXPECT_THAT(commit(p, rows, c.mappings), StartsWith(c.error));
    EXPECT_EQ(table_state(), before) << "put back before the reply";
    for (const std::string& name : names) execute("DROP TRIGGER " + name);
    expect_before_then_commit(p, c.mode, before, c.mappings);
  }
}

// The restore itself refused (every meta write fails): the commit says the table needs the
// recovery, every other writer stops, and the recovery puts it back once the database accepts
// writes again.
TEST_F(CommitFaultsTest, ARestoreThatFailsTooLeavesTheJournalForTheRecovery) {
  const Pending p = open(file_a);
  const TableState before = table_state();
  execute(
      "CREATE TEMP TRIGGER fault BEFORE UPDATE ON file_recognition_results "
      "BEGIN SELECT RAISE(ABORT, 'injected'); END");
  EXPECT_THAT(commit(p, rows), StartsWith("error: 批量提交失败且需要人工恢复，提交日志 "));
  EXPECT_EQ(state(p), "pending/running/committing/recovery_required");
  const std::string journal = text("SELECT id FROM data_table_commit_journals");
  EXPECT_EQ(journal_files(), std::vector<std::string>{journal + ".xlsx.bak"});
  expect_invariants();
  EXPECT_THAT(append(table, {{"x", "1", "y"}}),
              StartsWith("error: 数据表有未恢复的提交，提交日志 "));
  EXPECT_THAT(recover(), ::testing::AllOf(HasSubstr(R"("status":"recovery_required")"),
                                          HasSubstr("injected")));
  execute("DROP TRIGGER fault");
  expect_before_then_commit(p, "initial", before);
}

// Every transaction of a commit in both modes, failed in turn at COMMIT: the reply never claims a
// success that did not happen, and the table is before or after, never between.
TEST_F(CommitFaultsTest, EveryTransactionOfACommitCanFailAtItsCommit) {
  for (const std::string mode : {"initial", "reextract"}) {
    for (int fail_at = 1;; ++fail_at) {
      SCOPED_TRACE(mode + " failing commit " + std::to_string(fail_at));
      const Pending p = open(file_a, mode);
      const TableState before = table_state();
      std::string reply;
      int commits = 0;
      {
        const FailNthCommit hook(*db, fail_at);
        reply = commit(p, rows);
        commits = hook.commits();
      }
      ASSERT_LT(fail_at, 40) << "a commit runs a bounded number of transactions";
      if (reply.starts_with("error:")) {
        EXPECT_GE(commits, fail_at) << reply;
        if (reply.starts_with(kRestoredAtOnce)) {
          EXPECT_EQ(table_state(), before) << reply;
        }
        expect_before_then_commit(p, mode, before);
      } else {
        EXPECT_EQ(state(p), "submitted/succeeded/succeeded/succeeded") << reply;
        EXPECT_EQ(journal_files(), std::vector<std::string>{});
        committed(mode);
      }
      if (commits < fail_at) break;  // no transaction failed: every one has had its turn
    }
  }
}

// Every transaction of the recovery of a killed commit, failed in turn at COMMIT: a recovery that
// says "restored" has put the table back, and one that could not is finished by the next.
TEST_F(CommitFaultsTest, EveryTransactionOfARecoveryCanFailAtItsCommit) {
  for (int fail_at = 1;; ++fail_at) {
    SCOPED_TRACE("failing commit " + std::to_string(fail_at));
    const Pending p = open(file_a, "reextract");
    const TableState before = table_state();
    {
      HookScope hook([](std::string_view step) {
        if (step == "commit:written") throw ProcessDied{};
      });
      EXPECT_THROW(commit_in_process(p, rows), ProcessDied);
    }
    std::string outcome;
    int commits = 0;
    {
      const FailNthCommit hook(*db, fail_at);
      outcome = recover();
      commits = hook.commits();
    }
    ASSERT_LT(fail_at, 40) << "a recovery runs a bounded number of transactions";
    if (outcome.find(R"("status":"restored")") != std::string::npos) {
      EXPECT_EQ(table_state(), before) << outcome;
    }
    expect_before_then_commit(p, "reextract", before);
    if (commits < fail_at) break;
  }
}

// A file where the journal folder belongs, and a folder where the backup belongs: the commit stops
// before its claim; a recovery that cannot reach its backup waits for the folder to come back.
TEST_F(CommitFaultsTest, AFileWhereAFolderBelongs) {
  const Pending p = open(file_a);
  const TableState before = table_state();
  fs::remove_all(journals_dir());
  testing::write_file(journals_dir(), "x");
  EXPECT_THAT(commit(p, rows), StartsWith("error: 创建提交快照目录失败: "));
  EXPECT_EQ(journal_status(p), "-");
  EXPECT_EQ(state(p), "pending/running/awaiting_confirmation/-");
  EXPECT_EQ(table_state(), before);
  fs::remove(journals_dir());

  // A failed commit keeps its journal id for the request's next attempt, and so its backup path.
  {
    HookScope hook([](std::string_view step) {
      if (step == "commit:written") throw Error("injected");
    });
    EXPECT_EQ(commit(p, rows), std::string(kRestoredAtOnce) + "injected");
  }
  const std::string journal = text("SELECT id FROM data_table_commit_journals");
  fs::create_directories(journals_dir() / (journal + ".xlsx.bak") / "inside");
  EXPECT_THAT(commit(p, rows), StartsWith("error: 创建 XLSX 提交快照失败: "));
  EXPECT_EQ(journal_status(p), "restored");
  EXPECT_EQ(table_state(), before);
  fs::remove_all(journals_dir() / (journal + ".xlsx.bak"));
  expect_invariants();

  {
    HookScope hook([](std::string_view step) {
      if (step == "commit:written") throw ProcessDied{};
    });
    EXPECT_THROW(commit_in_process(p, rows), ProcessDied);
  }
  const fs::path kept = profile_dir / "kept";
  fs::rename(journals_dir(), kept);
  testing::write_file(journals_dir(), "x");
  EXPECT_THAT(recover(),
              HasSubstr(R"("status":"recovery_required","errorMessage":"恢复 XLSX 快照失败: )"));
  EXPECT_TRUE(fs::is_regular_file(journals_dir())) << "the sweep leaves what it cannot list";
  fs::remove(journals_dir());
  fs::rename(kept, journals_dir());
  expect_before_then_commit(p, "initial", before);
}

}  // namespace
}  // namespace tallow::commands::data_table
