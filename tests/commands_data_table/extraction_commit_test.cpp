// The extraction commit through the dispatcher: appends and re-extractions under a journal,
// failures that put the table back, processes that die at every step boundary (the commit's own
// unwinding skipped) and the recovery that follows, the recovery every other writer runs first,
// and the strategy confirmation. An invariant checker runs after every step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "data_table/extraction_commit.h"
#include "data_table_fixture.h"

namespace tallow::commands::data_table {
namespace {

namespace dt = tallow::data_table;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Thrown by the step hook to stand for the process dying there: it is no std::exception, so the
// commit's failure path (restore, outcome) never runs, as after a SIGKILL.
struct ProcessDied {};

struct HookScope {
  explicit HookScope(dt::CommitStepHook hook) { dt::set_commit_step_hook_for_testing(std::move(hook)); }
  ~HookScope() { dt::set_commit_step_hook_for_testing(nullptr); }
};

std::string capture(const std::string& reply, const char* key) {
  std::smatch m;
  std::regex_search(reply, m, std::regex(std::string("\"") + key + R"re(":"([^"]*)")re"));
  return m.empty() ? std::string() : std::string(m[1]);
}

struct Pending {
  std::string run;
  std::string attempt;
  std::string request;
};

struct CommitFixture : DataTableFixture {
  std::string table = create();
  int runs = 0;

  Pending open(const std::string& source, const std::string& mode = "initial") {
    const std::string lease = call(
        "create_data_table_extraction_run",
        R"({"params":[")" + workspace + R"(",")" + source + R"(",")" + table + R"(","h)" +
            std::to_string(++runs) + R"(","m","r","g","p"]})");
    Pending p{capture(lease, "id"), capture(lease, "attemptId"), ""};
    const std::string request =
        call("create_data_table_confirmation_request",
             R"({"params":{"workspaceId":")" + workspace + R"(","extractionRunId":")" + p.run +
                 R"(","attemptId":")" + p.attempt + R"(","sourceFileResourceId":")" + source +
                 R"(","dataTableResourceId":")" + table + R"(","operationMode":")" + mode +
                 R"(","draftJson":"{}"}})");
    p.request = capture(request, "id");
    EXPECT_THAT(p.request, StartsWith("confirmation-")) << request;
    return p;
  }
  static std::string cells(const std::vector<std::vector<std::string>>& rows,
                           const std::vector<std::string>& names) {
    std::string out = "[";
    for (const auto& row : rows) {
      if (out.size() > 1) out += ',';
      out += '[';
      for (std::size_t i = 0; i < row.size(); ++i) {
        out += (i ? "," : "") + std::string(R"({"fieldName":)") + json_text(names[i]) +
               R"(,"value":)" + json_text(row[i]) + "}";
      }
      out += ']';
    }
    return out + "]";
  }
  std::string params(const Pending& p, const std::vector<std::vector<std::string>>& rows,
                     const std::string& mappings = "[]") {
    return R"({"requestId":")" + p.request + R"(","attemptId":")" + p.attempt +
           R"(","rows":)" + cells(rows, headers) + R"(,"mappings":)" + mappings +
           R"(,"submittedJson":"{}","resultJson":"{\"ok\":1}"})";
  }
  std::string commit(const Pending& p, const std::vector<std::vector<std::string>>& rows,
                     const std::string& mappings = "[]") {
    return call("commit_data_table_extraction_batch", "{\"params\":" + params(p, rows, mappings) + "}");
  }
  // The commit body itself, so a ProcessDied from the hook reaches the test.
  void commit_in_process(const Pending& p, const std::vector<std::vector<std::string>>& rows) {
    const auto decoded =
        json::from_text<dt::CommitExtractionBatchParams>(params(p, rows));
    dt::submit_confirmation_batch([&] { return profile_dir; }, *db, decoded);
  }
  std::string recover(const std::string& args = "{}") {
    return call("recover_data_table_extraction_commits", R"({"params":)" + args + "}");
  }
  std::string text(const std::string& sql) {
    auto conn = db->lock();
    return conn->query_row(sql, [](sqlite::Statement& s) { return s.get<std::string>(0); });
  }
  std::string text(const std::string& sql, const std::string& arg) {
    auto conn = db->lock();
    return conn->query_row(
        sql, [](sqlite::Statement& s) { return s.get<std::string>(0); }, arg);
  }
  std::string state(const Pending& p) {
    return text(
        "SELECT r.status || '/' || x.status || '/' || x.phase || '/' || "
        "COALESCE((SELECT status FROM data_table_commit_journals WHERE confirmation_request_id = "
        "r.id), '-') FROM data_table_confirmation_requests r JOIN data_table_extraction_runs x "
        "ON x.id = r.extraction_run_id WHERE r.id = ?1",
        p.request);
  }
  fs::path journals_dir() { return profile_dir / "commit-journals"; }
  std::vector<std::string> journal_files() {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(journals_dir(), ec), end; !ec && it != end; ++it) {
      out.push_back(it->path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // The whole table as a restore must give it back: workbook bytes, mirror, meta, every range
  // with its id and created_at, and the current row identities.
  struct TableState {
    Snapshot files;
    std::vector<tallow::data_table::SourceRange> ranges;
    std::string identities;
    bool operator==(const TableState&) const = default;
  };
  TableState table_state() {
    TableState s{snapshot(table), {}, {}};
    auto conn = db->lock();
    s.ranges = tallow::data_table::read_table_source_ranges(*conn, table, {"", "", ""});
    sqlite::Statement st = conn->prepare(
        "SELECT id || ':' || physical_row_number FROM data_table_row_identities "
        "WHERE data_table_resource_id = ?1 AND is_current = 1 ORDER BY id");
    st.bind_all(table);
    while (st.step()) s.identities += st.get<std::string>(0) + " ";
    return s;
  }

  // The checks that hold after every step of every sequence.
  void expect_invariants() {
    auto conn = db->lock();
    const auto count = [&](const char* sql) {
      return conn->query_row(sql, [](sqlite::Statement& s) { return s.get<std::int64_t>(0); });
    };
    EXPECT_EQ(count("SELECT COUNT(*) FROM data_table_extraction_runs x WHERE x.phase = "
                    "'committing' AND x.status = 'running' AND NOT EXISTS (SELECT 1 FROM "
                    "data_table_commit_journals j WHERE j.id = x.commit_journal_id AND j.status "
                    "IN ('preparing', 'committing', 'recovery_required'))"),
              0)
        << "a committing run has an unfinished journal";
    EXPECT_EQ(count("SELECT COUNT(*) FROM data_table_commit_journals j JOIN "
                    "data_table_confirmation_requests r ON r.id = j.confirmation_request_id "
                    "WHERE j.status = 'succeeded' AND r.status != 'submitted'"),
              0)
        << "a succeeded journal has a submitted request";
    EXPECT_EQ(count("SELECT COUNT(*) FROM (SELECT 1 FROM data_table_extraction_result_versions "
                    "WHERE is_current = 1 GROUP BY source_file_resource_id, "
                    "data_table_resource_id HAVING COUNT(*) > 1)"),
              0)
        << "one current result version per pair";
    std::error_code ec;
    for (fs::directory_iterator it(journals_dir(), ec), end; !ec && it != end; ++it) {
      const std::string name = it->path().filename().string();
      ASSERT_TRUE(name.ends_with(".xlsx.bak")) << name;
      const std::string id = name.substr(0, name.size() - 9);
      EXPECT_EQ(conn->query_row(
                    "SELECT COUNT(*) FROM data_table_commit_journals WHERE id = ?1 AND status "
                    "IN ('preparing', 'committing', 'recovery_required')",
                    [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, id),
                1)
          << "no backup without an unfinished journal: " << name;
    }
  }
};

TEST_F(CommitFixture, InitialCommitAppendsUnderAJournal) {
  ExpectedTable expected;
  expected.add("", {{"手写", "1", "本地"}});
  ASSERT_THAT(append(table, expected.rows), HasSubstr("first_new_row"));
  const Pending p = open(file_a);
  const std::string reply = commit(p, {{"苹果", "3", "烟台"}, {"梨", " ", "莱阳"}, {" ", "", "\u3000"}});
  EXPECT_THAT(reply, ::testing::MatchesRegex(
                         R"re(\{"requestId":"confirmation-[^"]+","journalId":"commit-journal-[^"]+",)re"
                         R"re("runId":"extraction-run-[^"]+","rowCount":3,"firstNewRow":3,)re"
                         R"re("syncedAt":"[^"]+","replacedPreviousResult":false\})re"));
  expected.add(file_a, {{"苹果", "3", "烟台"}, {"梨", "", "莱阳"}});
  expect_consistent(table, expected);
  EXPECT_EQ(state(p), "submitted/succeeded/succeeded/succeeded");
  EXPECT_EQ(text("SELECT row_count || '/' || result_json FROM data_table_extraction_runs WHERE "
                 "id = ?1",
                 p.run),
            "2/{\"ok\":1}");
  EXPECT_EQ(journal_files(), std::vector<std::string>{});
  expect_invariants();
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
  fs::remove(workbook(table));
  EXPECT_EQ(commit(p, {{"a", "1", "b"}}),
            "error: 目标数据表文件不存在: " + workbook(table).string());
  EXPECT_EQ(text("SELECT CAST(COUNT(*) AS TEXT) FROM data_table_commit_journals"), "0");
  EXPECT_EQ(journal_files(), std::vector<std::string>{});
  EXPECT_EQ(state(p), "pending/running/awaiting_confirmation/-");
  (void)before;
}

TEST_F(CommitFixture, FailedWritesPutTheTableBackAndTheRequestCommitsAgain) {
  ASSERT_THAT(append(table, {{"旧", "1", "甲"}}, file_b), HasSubstr("first_new_row"));
  const Pending p = open(file_a);
  const TableState before = table_state();
  const std::string unknown = std::regex_replace(params(p, {{"a", "1", "b"}, {"x"}}),
                                                 std::regex(R"("fieldName":"名称","value":"x")"),
                                                 R"("fieldName":"未知","value":"x")");
  EXPECT_THAT(call("commit_data_table_extraction_batch", "{\"params\":" + unknown + "}"),
              StartsWith("error: 批量提交失败，已恢复上一版结果: 第 2 行含未知字段名"));
  EXPECT_EQ(table_state(), before);
  EXPECT_EQ(state(p), "pending/running/awaiting_confirmation/restored");
  EXPECT_EQ(journal_files(), std::vector<std::string>{});
  expect_invariants();

  // A failure injected after the rows are written: the restore gives every byte back.
  {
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
    HookScope hook([&](std::string_view step) {
      if (step == "commit:written") {
        fs::rename(journals_dir() / (journal + ".xlsx.bak"), profile_dir / "kept.bak");
        throw Error("injected");
      }
    });
    journal = text("SELECT id FROM data_table_commit_journals");
    EXPECT_THAT(commit(p, {{"a", "1", "b"}}),
                StartsWith("error: 批量提交失败且需要人工恢复，提交日志 " + journal + ": injected"));
  }
  EXPECT_EQ(state(p), "pending/running/committing/recovery_required");
  expect_invariants();
  EXPECT_EQ(commit(p, {{"a", "1", "b"}}), "error: 抽取 run 不在可提交状态");
  // Another writer of the table stops before it writes.
  EXPECT_THAT(append(table, {{"新", "2", "乙"}}),
              StartsWith("error: 数据表有未恢复的提交，提交日志 " + journal + ": 恢复 XLSX 快照失败: "));
  EXPECT_THAT(recover(), HasSubstr(R"("status":"recovery_required","errorMessage":"恢复 XLSX 快照失败: )"));
  fs::rename(profile_dir / "kept.bak", journals_dir() / (journal + ".xlsx.bak"));
  EXPECT_EQ(recover(R"({"workspaceId":")" + workspace + R"("})"),
            R"([{"journalId":")" + journal + R"(","status":"restored","errorMessage":null}])");
  EXPECT_EQ(table_state(), before);
  EXPECT_EQ(state(p), "pending/running/awaiting_confirmation/restored");
  EXPECT_EQ(recover(), "[]");
  expect_invariants();

  EXPECT_THAT(commit(p, {{"a", "1", "b"}}), HasSubstr(R"("journalId":")" + journal + "\""));
  ExpectedTable expected;
  expected.add(file_b, {{"旧", "1", "甲"}});
  expected.add(file_a, {{"a", "1", "b"}});
  expect_consistent(table, expected);
  expect_invariants();
}

TEST_F(CommitFixture, ReextractionReplacesTheFilesRows) {
  const Pending first = open(file_a);
  ASSERT_THAT(commit(first, {{"a1", "1", "x"}, {"a2", "2", "x"}}), HasSubstr("requestId"));
  const Pending other = open(file_b);
  ASSERT_THAT(commit(other, {{"b1", "3", "y"}, {"b2", "4", "y"}}), HasSubstr("requestId"));
  const Pending again = open(file_a, "reextract");
  const std::string reply = commit(again, {{"a3", "5", "z"}, {"a4", "6", "z"}, {"a5", "7", "z"}});
  EXPECT_THAT(reply, HasSubstr(R"("rowCount":5,"firstNewRow":4,)"));
  EXPECT_THAT(reply, HasSubstr(R"("replacedPreviousResult":true})"));
  ExpectedTable expected;
  expected.add(file_b, {{"b1", "3", "y"}, {"b2", "4", "y"}});
  expected.add(file_a, {{"a3", "5", "z"}, {"a4", "6", "z"}, {"a5", "7", "z"}});
  expect_consistent(table, expected);
  EXPECT_EQ(text("SELECT status || '/' || phase FROM data_table_extraction_runs WHERE id = ?1",
                 first.run),
            "invalidated/invalidated");
  expect_invariants();

  // No rows: nothing written, the old rows stay, and nothing counts as replaced.
  const Pending empty = open(file_b, "rerecognize");
  const TableState before = table_state();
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
  const Case cases[] = {
      {"commit:claim", "initial", false},     {"commit:claimed", "initial", false},
      {"commit:written", "initial", false},   {"commit:finalized", "initial", true},
      {"commit:claimed", "reextract", false}, {"commit:saved", "reextract", false},
      {"commit:written", "reextract", false}, {"commit:finalized", "reextract", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + c.mode);
    const Pending p = open(file_a, c.mode);
    const TableState before = table_state();
    {
      HookScope hook([&](std::string_view step) {
        if (step == c.step) throw ProcessDied{};
      });
      EXPECT_THROW(commit_in_process(p, rows), ProcessDied);
    }
    const std::string outcome = recover();
    if (c.committed) {
      EXPECT_EQ(outcome, "[]");
      EXPECT_EQ(state(p), "submitted/succeeded/succeeded/succeeded");
      EXPECT_EQ(journal_files(), std::vector<std::string>{}) << "the stale backup is swept";
    } else {
      EXPECT_EQ(table_state(), before);
      if (std::string(c.step) == "commit:claim") {
        EXPECT_EQ(outcome, "[]");
        EXPECT_EQ(state(p), "pending/running/awaiting_confirmation/-");
      } else {
        EXPECT_THAT(outcome, HasSubstr(R"("status":"restored","errorMessage":null}])"));
        EXPECT_EQ(state(p), "pending/running/awaiting_confirmation/restored");
      }
      EXPECT_THAT(commit(p, rows), HasSubstr("requestId"));
    }
    EXPECT_EQ(journal_files(), std::vector<std::string>{});
    expect_invariants();
  }
}

TEST_F(CommitFixture, ARecoveryDyingAtAnyStepCanBeRunAgain) {
  const Pending p = open(file_a);
  const TableState before = table_state();
  for (const char* recovery_step : {"recovery:restore", "recovery:restored", "recovery:recorded"}) {
    SCOPED_TRACE(recovery_step);
    {
      HookScope hook([](std::string_view step) {
        if (step == "commit:written") throw ProcessDied{};
      });
      EXPECT_THROW(commit_in_process(p, {{"a", "1", "b"}}), ProcessDied);
    }
    {
      HookScope hook([&](std::string_view step) {
        if (step == recovery_step) throw ProcessDied{};
      });
      EXPECT_THROW(dt::recover_commits([&] { return profile_dir; }, *db, {}), ProcessDied);
    }
    const std::string again = recover();
    if (std::string(recovery_step) == "recovery:recorded") {
      EXPECT_EQ(again, "[]");
    } else {
      EXPECT_THAT(again, HasSubstr(R"("status":"restored")"));
    }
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
  const std::string meta = text(
      "SELECT data_table_meta FROM file_recognition_results WHERE file_id = ?1", table);
  std::string fields = "[";
  const std::regex id_re(R"re("field_id":"([^"]+)")re");
  std::size_t k = 0;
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
  EXPECT_EQ(mirror_rows(table), (std::vector<std::vector<std::string>>{{"旧", "1", "甲"},
                                                                       {"c", "3", "z"}}));
  expect_invariants();
}

TEST_F(CommitFixture, RecoveryReportsJournalsItCannotRestore) {
  EXPECT_EQ(recover(), "[]");
  const Pending p = open(file_a);
  {
    HookScope hook([](std::string_view step) {
      if (step == "commit:written") throw ProcessDied{};
    });
    EXPECT_THROW(commit_in_process(p, {{"a", "1", "b"}}), ProcessDied);
  }
  const std::string journal = text("SELECT id FROM data_table_commit_journals");
  const auto set_snapshot = [&](const char* sql) {
    auto conn = db->lock();
    conn->execute(sql);
  };
  struct Case {
    const char* sql;
    std::string message;
  };
  const Case cases[] = {
      {"UPDATE data_table_commit_journals SET snapshot_json = NULL", "恢复日志缺少结构快照"},
      {"UPDATE data_table_commit_journals SET snapshot_json = '{\"meta\":{}}', backup_path = NULL",
       "恢复日志缺少 XLSX 快照"},
      {"UPDATE data_table_commit_journals SET backup_path = 'x', snapshot_json = '{\"source_rows\":[]}'",
       "解析恢复快照失败: missing field `meta` at line 1 column "},
  };
  for (const Case& c : cases) {
    set_snapshot(c.sql);
    EXPECT_THAT(recover(R"({"journalId":")" + journal + R"("})"),
                StartsWith(R"([{"journalId":")" + journal +
                           R"(","status":"recovery_required","errorMessage":")" + c.message));
  }
  EXPECT_EQ(recover(R"({"workspaceId":"elsewhere"})"), "[]");
  EXPECT_THAT(text("SELECT status || '/' || error_message FROM data_table_commit_journals"),
              StartsWith("recovery_required/解析恢复快照失败: missing field `meta`"));
  // The run cannot be deleted while its journal is the only way back.
  EXPECT_EQ(call("delete_data_table_extraction_run", R"({"id":")" + p.run + R"("})"),
            "error: 抽取 run 有未完成的提交日志，请先恢复: " + journal);
}

TEST_F(CommitFixture, StrategyConfirmationStoresDecisionsWithoutRows) {
  const Pending p = open(file_a);
  const TableState before = table_state();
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
  EXPECT_EQ(confirm(R"([{"dataTableFieldKey":"k","dataTableFieldName":"n","sourceLabel":"l",)"
                    R"("confidence":1,"status":"pending"}])"),
            "error: 提交映射状态无效: pending");
  EXPECT_EQ(state(p), "pending/running/awaiting_confirmation/-");
  const std::string reply = confirm(decisions);
  EXPECT_THAT(reply, ::testing::MatchesRegex(R"re(\{"requestId":"[^"]+","runId":"[^"]+",)re"
                                             R"re("mappingCount":2,"updatedAt":"[^"]+"\})re"));
  EXPECT_EQ(state(p), "submitted/invalidated/strategy_confirmed/-");
  EXPECT_EQ(text("SELECT (completed_at = invalidated_at AND invalidated_at = updated_at) || '/' "
                 "|| row_count FROM data_table_extraction_runs WHERE id = ?1",
                 p.run),
            "1/0");
  EXPECT_EQ(text("SELECT COUNT(*) || '/' || source_label FROM data_table_field_mappings"), "1/品 名");
  EXPECT_THAT(text("SELECT data_table_meta FROM file_recognition_results WHERE file_id = ?1", table),
              HasSubstr("【AI提取】"));
  EXPECT_EQ(table_state().files.workbook, before.files.workbook);
  EXPECT_EQ(confirm("[]"), "error: 确认请求不存在或已处理: Query returned no rows");
  expect_invariants();
}

}  // namespace
}  // namespace tallow::commands::data_table
