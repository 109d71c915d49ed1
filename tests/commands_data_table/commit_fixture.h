/*
 * Takes an extraction from an opened run to a committed batch, or back through the recovery, so a
 * test only chooses the rows, the mode and the fault. Opening yields the ids that the commit and
 * the state queries take, so it comes first. A commit goes either through the dispatcher, which
 * answers with text, or straight into the commit body, where an exception reaches the caller. The
 * table's state is captured before a fault and compared after it, while the invariants are read
 * from the database and the journal folder between calls.
 */
#pragma once
// A data table with two source files and a pending confirmation request at hand: the commit, the
// recovery and the state of the request, run and journal through the dispatcher, and the
// invariants of the commit journal that hold after every step.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "data_table/extraction_commit.h"
#include "data_table_fixture.h"

namespace tallow::commands::data_table {

namespace dt = tallow::data_table;
namespace fs = std::filesystem;

// Thrown by the step hook to stand for the process dying there: it is no std::exception, so the
// commit's failure path (restore, outcome) never runs, as after a SIGKILL.
struct ProcessDied {};

// The destructor clears the hook and does not put an earlier one back, so scopes must not be
// nested: the end of the inner one would leave the outer without its hook. It also clears the hook
// when an exception or a fatal assertion leaves the block.
struct HookScope {
  explicit HookScope(dt::CommitStepHook hook) { dt::set_commit_step_hook_for_testing(std::move(hook)); }
  ~HookScope() { dt::set_commit_step_hook_for_testing(nullptr); }
};

// Takes the first text value stored under `key`, or an empty string when there is none. The quote
// before the key keeps "id" from matching inside "attemptId". The value ends at the next quote and
// is not unescaped, so this suits plain ids, not free text.
inline std::string capture(const std::string& reply, const char* key) {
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
  // Initialized after the base constructor, which has registered the commands and made the
  // workspace that create() needs.
  std::string table = create();
  // Numbers the runs, so that each open() sends a different fourth parameter: "h1", then "h2".
  int runs = 0;

  // The run's reply supplies the run and attempt ids that the confirmation request must carry; the
  // mode goes with the request, not with the run. The check is an EXPECT because ASSERT cannot be
  // used in a function that returns a value, so after a failure the test goes on with whatever id
  // was captured.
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
    EXPECT_THAT(p.request, ::testing::StartsWith("confirmation-")) << request;
    return p;
  }
  // Value i is paired with names[i], so a row may be shorter than `names` but not longer. The row
  // {"梨", "4"} under the fixture's headers becomes
  // [{"fieldName":"名称","value":"梨"},{"fieldName":"数量","value":"4"}].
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
  // `mappings` is spliced in as it stands and must already be a JSON array. The backslashes in
  // resultJson belong to the JSON, so the decoded value is the text {"ok":1}.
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
    // Decoding the same text that commit() sends keeps the two routes alike in their parameters.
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
  // Request status, run status, run phase and journal status, with "-" for a request that has no
  // journal: "pending/running/awaiting_confirmation/-" before a first commit,
  // "submitted/succeeded/succeeded/succeeded" after it.
  std::string state(const Pending& p) {
    return text(
        "SELECT r.status || '/' || x.status || '/' || x.phase || '/' || "
        "COALESCE((SELECT status FROM data_table_commit_journals WHERE confirmation_request_id = "
        "r.id), '-') FROM data_table_confirmation_requests r JOIN data_table_extraction_runs x "
        "ON x.id = r.extraction_run_id WHERE r.id = ?1",
        p.request);
  }
  fs::path journals_dir() { return profile_dir / "commit-journals"; }
  // A folder that is missing or cannot be opened gives the same empty list as an empty one. Sorted
  // because directory order is unspecified.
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
    // snapshot() locks the database itself, so it finishes before this function takes the lock.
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
    // The three queries below count the rows that break a rule, hence the expected zero.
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
      // The suffix is nine characters long: "j1.xlsx.bak" has eleven and leaves "j1". The check
      // runs one way only, so an unfinished journal without a backup passes.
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

}  // namespace tallow::commands::data_table
