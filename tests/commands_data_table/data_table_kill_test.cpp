// A data table write killed with SIGKILL at any moment: after a restart and the pass that runs
// once the profile is active, the mirror holds the workbook's rows and the catalogue records the
// workbook's size. The test host runs the write; the test kills it at a point drawn from a logged
// seed: anywhere over the time one write takes, or just after the write renamed its new workbook
// into place, before the mirror follows. A creation killed anywhere leaves a whole table or none.
// TM_KILL_RUNS sets the number of runs per operation (10 by default); TM_KILL_SEED the first seed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "data_root/workspace_layout.h"
#include "data_table/mirror.h"
#include "db/data_table_names.h"
#include "docparse/workbook.h"
#include "sqlite/sqlite.h"
#include "support/catalogue_invariants.h"
#include "support/fake_office_tool.h"
#include "support/kill_runs.h"
#include "support/scoped_env.h"
#include "support/storage_testing.h"
#include "support/testhost_client.h"

namespace tallow::commands::data_table {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using testing::Testhost;

constexpr const char* kProfile = R"({"req":{"profileKey":"user-k"}})";

std::string first(const std::string& reply, const char* key) {
  std::smatch m;
  std::regex_search(reply, m, std::regex(std::string("\"") + key + R"re(":"([^"]+)")re"));
  return m[1];
}

using Rows = std::vector<std::vector<std::string>>;

// Waits, on its pidfd, for a process that is not this one's child to end.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return errno == ESRCH;  // already gone
  pollfd ready{pidfd, POLLIN, 0};
  const bool ended = ::poll(&ready, 1, static_cast<int>(limit.count())) == 1;
  ::close(pidfd);
  return ended;
}

// The data sheet's rows below its header, as the workbook reader sees them.
Rows workbook_rows(const fs::path& path) {
  auto book = docparse::open_workbook(path);
  const docparse::Sheet sheet = book->read_sheet(*docparse::find_sheet(*book, "数据"));
  Rows rows;
  for (std::uint32_t r = 1; r < sheet.range.height(); ++r) {
    std::vector<std::string> row;
    for (std::uint32_t c = 0; c < 2; ++c) row.push_back(sheet.range.at(r, c).text);
    if (row[0].empty() && row[1].empty()) continue;
    rows.push_back(std::move(row));
  }
  return rows;
}

// The query's answer, [{"备注":…,"项目":…},…], as rows in field order.
Rows answered_rows(const std::string& reply) {
  Rows rows;
  static const std::regex row(R"re(\{"备注":"([^"]*)","项目":"([^"]*)"\})re");
  for (auto it = std::sregex_iterator(reply.begin(), reply.end(), row);
       it != std::sregex_iterator(); ++it) {
    rows.push_back({(*it)[2], (*it)[1]});
  }
  return rows;
}

class DataTableKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Testhost host(options());
    ASSERT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
    workspace_ = first(host.invoke("create_workspace", R"({"params":{"name":"K"}})"), "id");
    const std::string created =
        host.invoke("create_data_table", R"({"params":{"workspaceId":")" + workspace_ +
                                             R"(","name":"账目","headers":["项目","备注"]}})");
    table_ = first(created, "resource_id");
    ASSERT_FALSE(table_.empty()) << created;
    ASSERT_THAT(host.invoke("append_data_table_rows", append_args(0)), HasSubstr(R"("ok":true)"));
    for (const auto& e : fs::recursive_directory_iterator(home_.path())) {
      if (e.path().filename() == "user-k" && e.path().parent_path().filename() == "profiles") {
        profile_dir_ = e.path();
      }
    }
    ASSERT_FALSE(profile_dir_.empty());
  }

  testing::TesthostOptions options() const { return {.xdg_data_home = home_.path()}; }
  std::string ids() const {
    return R"("workspaceId":")" + workspace_ + R"(","resourceId":")" + table_ +
           R"(","relPath":"账目.xlsx")";
  }
  std::string append_args(unsigned seed) const {
    const std::string n = std::to_string(seed);
    return R"({"params":{)" + ids() + R"(,"rows":[[{"fieldName":"项目","value":"a)" + n +
           R"("},{"fieldName":"备注","value":"b)" + n + R"("}]]}})";
  }
  // A whole new set of rows, of a count that changes with the seed.
  std::string save_args(unsigned seed) const {
    std::string rows;
    for (unsigned i = 0; i <= seed % 5; ++i) {
      const std::string cell = std::to_string(seed) + "-" + std::to_string(i);
      rows += std::string(rows.empty() ? "" : ",") + R"(["s)" + cell + R"(","t)" + cell + R"("])";
    }
    return R"({"params":{)" + ids() + R"(,"rows":[)" + rows + "]}}";
  }

  // How long one write takes through the host, end to end, without a kill.
  std::chrono::microseconds time_one(const std::string& command, const std::string& args) {
    Testhost host(options());
    EXPECT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
    const auto began = std::chrono::steady_clock::now();
    EXPECT_THAT(host.invoke(command, args), HasSubstr(R"("ok":true)"));
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 began);
  }

  // When the host is killed: `after` the request was sent, or that long after the new workbook
  // was renamed into place (a write that has replaced the file but perhaps not yet the mirror).
  enum class KillPoint { AfterRequest, AfterWorkbookRename };

  // Starts the write (after `first`, run on the same host) and kills the host at the point.
  void kill_during(const std::string& command, const std::string& args, KillPoint point,
                   std::chrono::microseconds after,
                   const std::function<void(const Testhost&)>& first = {}) {
    Testhost host(options());
    ASSERT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
    // What the last run left: the query answers the workbook's rows.
    EXPECT_EQ(query_rows(host), workbook_rows(workbook())) << "query";
    if (first) first(host);
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const fs::path folder = data_root::build_resource_blob_dir(profile_dir_, workspace_, table_);
    EXPECT_GE(::inotify_add_watch(watch, folder.c_str(), IN_MOVED_TO), 0);
    std::thread writer([&] { host.invoke(command, args); });
    if (point == KillPoint::AfterWorkbookRename) wait_for_rename(watch, "账目.xlsx");
    // The kill point itself, drawn from the seed: nothing is awaited here.
    std::this_thread::sleep_for(after);
    host.signal(SIGKILL);
    writer.join();  // its reply came before the kill, or never comes
    ::close(watch);
  }

  // Returns once a file called `name` was renamed into the watched folder (or after 30 s).
  static void wait_for_rename(int watch, const std::string& name) {
    alignas(inotify_event) char buffer[4096];
    pollfd ready{watch, POLLIN, 0};
    while (::poll(&ready, 1, 30'000) == 1) {
      const ssize_t got = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && name == event->name) return;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    ADD_FAILURE() << "the workbook was never replaced";
  }

  fs::path workbook() const {
    return data_root::build_resource_blob_path(profile_dir_, workspace_, table_, "账目.xlsx");
  }

  // The interface's query of the whole table, answered as rows.
  Rows query_rows(const Testhost& host) const {
    const std::string answer =
        host.invoke("query_data_table", "{" + ids() + R"(,"sql":"SELECT * FROM )" +
                                            tallow::db::mirror_table_name(table_) +
                                            R"( ORDER BY rowid"})");
    EXPECT_THAT(answer, HasSubstr(R"("ok":true)"));
    return answered_rows(answer);
  }

  // Restarts the host and lets the pass after activation run to its end (a clean stop waits for
  // the background work); then the mirror, read from the database before any query could bring
  // it in line, holds the workbook's rows, and the row records the workbook's size.
  void expect_table_agrees_after_restart() {
    {
      Testhost host(options());
      ASSERT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
      host.stop();
    }
    const Rows expected = workbook_rows(workbook());
    sqlite::Connection conn = sqlite::Connection::open(profile_dir_ / "index.sqlite");
    const Rows mirrored = conn.query_map(
        "SELECT * FROM " + sqlite::quote_identifier(tallow::db::mirror_table_name(table_)) +
            " ORDER BY rowid",
        [](sqlite::Statement& s) {
          return std::vector<std::string>{s.get<std::optional<std::string>>(0).value_or(""),
                                          s.get<std::optional<std::string>>(1).value_or("")};
        });
    EXPECT_EQ(mirrored, expected) << "mirror";
    struct stat st {};
    ASSERT_EQ(::stat(workbook().c_str(), &st), 0);
    EXPECT_EQ(
        testing::query_count(conn, "SELECT size_bytes FROM resources WHERE id = '" + table_ + "'"),
        st.st_size);
  }

  void run_kills(const char* command, const std::function<std::string(unsigned)>& args) {
    const std::chrono::microseconds one = time_one(command, args(1));
    const testing::KillRuns plan = testing::kill_runs();
    for (unsigned i = 0; i < plan.runs && !HasFailure(); ++i) {
      const unsigned seed = plan.first_seed + i;
      // Half the runs anywhere over the write, half just after its workbook was replaced.
      const KillPoint point =
          seed % 2 == 0 ? KillPoint::AfterRequest : KillPoint::AfterWorkbookRename;
      const std::chrono::microseconds after = testing::kill_delay(
          seed, point == KillPoint::AfterRequest ? one * 3 / 2 : std::chrono::microseconds(3000));
      testing::log_kill(command, i, seed, after,
                        point == KillPoint::AfterRequest ? "request" : "rename of the new workbook");
      SCOPED_TRACE(std::string(command) + " seed " + std::to_string(seed));
      kill_during(command, args(seed), point, after);
      expect_table_agrees_after_restart();
    }
    Testhost host(options());
    ASSERT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
    EXPECT_EQ(query_rows(host), workbook_rows(workbook())) << "query";
  }

  // A confirmation request of `mode` for rows of `source`, opened by a host of its own that stops
  // cleanly (so the recovery of the last run has ended).
  struct Pending {
    std::string request, attempt;
  };
  Pending open_request(const std::string& source, const std::string& mode) {
    Testhost host(options());
    EXPECT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
    const std::string lease = host.invoke(
        "create_data_table_extraction_run",
        R"({"params":[")" + workspace_ + R"(",")" + source + R"(",")" + table_ + R"(","h)" +
            std::to_string(++opened_) + R"(","m","r","g","p"]})");
    const std::string attempt = first(lease, "attemptId");
    const std::string request = host.invoke(
        "create_data_table_confirmation_request",
        R"({"params":[")" + workspace_ + R"(",")" + first(lease, "id") + R"(",")" + attempt +
            R"(",")" + source + R"(",")" + table_ + R"(",")" + mode + R"(","{}",null]})");
    host.stop();
    return Pending{first(request, "id"), attempt};
  }
  static std::string commit_request_args(const Pending& p, const std::string& rows) {
    return R"({"params":{"requestId":")" + p.request + R"(","attemptId":")" + p.attempt +
           R"(","rows":[)" + rows + R"(],"mappings":[],"submittedJson":"{}","resultJson":"{}"}})";
  }
  // The workbook's rows and every range with its id and created_at.
  struct TableState {
    Rows rows;
    std::string ranges;
    bool operator==(const TableState&) const = default;
  };
  TableState read_state() const {
    sqlite::Connection conn = sqlite::Connection::open(profile_dir_ / "index.sqlite");
    TableState st{workbook_rows(workbook()), {}};
    st.ranges = conn.query_row(
        "SELECT COALESCE(group_concat(id || ':' || start_row || '-' || end_row || ':' || "
        "created_at, ' '), '') FROM (SELECT * FROM data_table_file_rows WHERE "
        "data_table_resource_id = ?1 ORDER BY start_row)",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, table_);
    return st;
  }
  // request/run/phase/journal statuses
  std::string request_state(const Pending& p) const {
    sqlite::Connection conn = sqlite::Connection::open(profile_dir_ / "index.sqlite");
    return conn.query_row(
        "SELECT r.status || '/' || x.status || '/' || x.phase || '/' || COALESCE((SELECT status "
        "FROM data_table_commit_journals WHERE confirmation_request_id = r.id), '-') FROM "
        "data_table_confirmation_requests r JOIN data_table_extraction_runs x ON x.id = "
        "r.extraction_run_id WHERE r.id = ?1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, p.request);
  }
  std::string import_source() {
    Testhost host(options());
    EXPECT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
    return first(host.invoke("import_resources",
                             R"({"params":{"workspaceId":")" + workspace_ +
                                 R"(","files":[{"fileName":"s.pdf","bytes":[37,80]}]}})"),
                 "id");
  }

  // Checks, from the database and the files, that every data table of the profile is whole: the
  // catalogue's invariants hold (every file row has its stored file, no stored folder or manifest
  // is left that no row names), and each workbook row has its meta and its mirror, which holds the
  // workbook's rows. Answers the id of the table named `name`, if there is one.
  std::optional<std::string> expect_every_table_whole(const std::string& name) const {
    sqlite::Connection conn = sqlite::Connection::open(profile_dir_ / "index.sqlite");
    EXPECT_THAT(testing::check_catalogue_invariants(conn, profile_dir_), ::testing::IsEmpty());
    std::optional<std::string> found;
    const auto tables = conn.query_map(
        "SELECT id, name FROM resources WHERE kind = 'file' AND name LIKE '%.xlsx'",
        [](sqlite::Statement& s) { return std::pair(s.get<std::string>(0), s.get<std::string>(1)); });
    for (const auto& [id, file] : tables) {
      SCOPED_TRACE(file);
      if (file == name) found = id;
      EXPECT_EQ(testing::query_count(conn, "SELECT COUNT(*) FROM file_recognition_results WHERE "
                                           "file_id = '" + id + "' AND data_table_meta <> ''"),
                1)
          << "meta";
      const std::string mirror = tallow::db::mirror_table_name(id);
      if (testing::query_count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = '" +
                                         mirror + "'") != 1) {
        ADD_FAILURE() << "no mirror";
        continue;
      }
      const fs::path book =
          data_root::build_resource_blob_path(profile_dir_, workspace_, id, file);
      const Rows mirrored = conn.query_map(
          "SELECT * FROM " + sqlite::quote_identifier(mirror) + " ORDER BY rowid",
          [](sqlite::Statement& s) {
            return std::vector<std::string>{s.get<std::optional<std::string>>(0).value_or(""),
                                            s.get<std::optional<std::string>>(1).value_or("")};
          });
      EXPECT_EQ(mirrored, workbook_rows(book));
    }
    return found;
  }

  // The office tool stays out: every write rewrites the workbook in-process.
  testing::ScopedEnv no_tool_{"PLOVERKIT_BIN", "/nonexistent/ploverkit"};
  base::TempDir home_ = base::TempDir::create("data-table-kill-");
  fs::path profile_dir_;
  std::string workspace_;
  std::string table_;
  unsigned opened_ = 0;
};

TEST_F(DataTableKillTest, KilledAppendsLeaveTheMirrorInLineWithTheWorkbook) {
  run_kills("append_data_table_rows", [&](unsigned seed) { return append_args(seed); });
}

TEST_F(DataTableKillTest, KilledSavesLeaveTheMirrorInLineWithTheWorkbook) {
  run_kills("save_data_table_rows", [&](unsigned seed) { return save_args(seed); });
}

// A field edit of a 10,000-row table, killed anywhere: the workbook opens whole (the old one or
// the new one) and the mirror follows it after the restart.
TEST_F(DataTableKillTest, KilledFieldEditsLeaveAWholeWorkbook) {
  std::vector<std::string> field_ids;
  {
    Testhost host(options());
    ASSERT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
    std::string rows;
    for (int i = 0; i < 10'000; ++i) {
      rows += std::string(rows.empty() ? "" : ",") + R"([{"fieldName":"项目","value":"p)" +
              std::to_string(i) + R"("},{"fieldName":"备注","value":"n)" + std::to_string(i) +
              R"("}])";
    }
    ASSERT_THAT(host.invoke("append_data_table_rows", R"({"params":{)" + ids() + R"(,"rows":[)" +
                                                          rows + "]}}"),
                HasSubstr(R"("ok":true)"));
    const std::string meta =
        host.invoke("get_data_table_meta", R"({"resourceId":")" + table_ + "\"}");
    static const std::regex id(R"re("field_id":"([^"]+)")re");
    for (auto it = std::sregex_iterator(meta.begin(), meta.end(), id);
         it != std::sregex_iterator(); ++it) {
      field_ids.push_back((*it)[1]);
    }
    ASSERT_EQ(field_ids.size(), 2u) << meta;
  }
  // Odd seeds hide the second field; the query reads both fields by their names either way.
  run_kills("update_data_table_fields", [&](unsigned seed) {
    return R"({"params":{"resourceId":")" + table_ + R"(","workspaceId":")" + workspace_ +
           R"(","fields":[{"fieldId":")" + field_ids[0] +
           R"(","name":"项目","type":"text"},{"fieldId":")" + field_ids[1] +
           R"(","name":"备注","type":"text","visible":)" + (seed % 2 ? "false" : "true") +
           "}]}}";
  });
  EXPECT_EQ(workbook_rows(workbook()).size(), 10'001u) << "every row is there";
}

// A confirmed commit of 1,000 rows into a 10,000-row table, in both modes, killed with SIGKILL
// anywhere over its length: after a restart and the recovery that runs once the profile is
// active, the table is exactly as before the commit or as the commit made it, the request, run
// and journal agree with that, no backup is left, and after a "before" the same request commits.
TEST_F(DataTableKillTest, KilledCommitsLeaveTheTableBeforeOrAfter) {
  std::string source;
  {
    Testhost host(options());
    ASSERT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
    source = first(host.invoke("import_resources",
                               R"({"params":{"workspaceId":")" + workspace_ +
                                   R"(","files":[{"fileName":"s.pdf","bytes":[37,80]}]}})"),
                   "id");
    std::string rows;
    for (int i = 0; i < 10'000; ++i) {
      rows += std::string(rows.empty() ? "" : ",") + R"([{"fieldName":"项目","value":"p)" +
              std::to_string(i) + R"("},{"fieldName":"备注","value":"n"}])";
    }
    ASSERT_THAT(host.invoke("append_data_table_rows", R"({"params":{)" + ids() + R"(,"rows":[)" +
                                                          rows + "]}}"),
                HasSubstr(R"("ok":true)"));
  }
  std::string new_rows;
  for (int i = 0; i < 1'000; ++i) {
    new_rows += std::string(new_rows.empty() ? "" : ",") + R"([{"fieldName":"项目","value":"c)" +
                std::to_string(i) + R"("},{"fieldName":"备注","value":"m"}])";
  }
  const auto open = [&](const std::string& mode) { return open_request(source, mode); };
  const auto commit_args = [&](const Pending& p) { return commit_request_args(p, new_rows); };
  const Pending timed = open("initial");
  const std::chrono::microseconds one = time_one("commit_data_table_extraction_batch", commit_args(timed));
  const testing::KillRuns plan = testing::kill_runs();
  const unsigned runs = plan.runs;
  const unsigned base = plan.first_seed;
  unsigned befores = 0, afters = 0;
  for (unsigned i = 0; i < runs && !HasFailure(); ++i) {
    const unsigned seed = base + i;
    const std::string mode = seed % 2 ? "reextract" : "initial";
    std::mt19937 random(seed);
    const std::chrono::microseconds after(
        std::uniform_int_distribution<std::int64_t>(0, one.count() * 3 / 2)(random));
    std::printf("[kill] commit %s run %u seed %u: killed %lld us after the request\n",
                mode.c_str(), i, seed, static_cast<long long>(after.count()));
    std::fflush(stdout);
    SCOPED_TRACE("commit seed " + std::to_string(seed));
    const Pending p = open(mode);
    const TableState before = read_state();
    {
      Testhost host(options());
      ASSERT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
      std::thread writer([&] { host.invoke("commit_data_table_extraction_batch", commit_args(p)); });
      std::this_thread::sleep_for(after);  // the kill point itself, drawn from the seed
      host.signal(SIGKILL);
      writer.join();
    }
    expect_table_agrees_after_restart();  // after the recovery that follows activation
    const TableState now = read_state();
    const std::string state = request_state(p);
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(profile_dir_ / "commit-journals", ec) || ec) << "no backup left";
    if (now == before) {
      ++befores;
      EXPECT_THAT(state, ::testing::AnyOf("pending/running/awaiting_confirmation/-",
                                          "pending/running/awaiting_confirmation/restored"));
      Testhost host(options());
      ASSERT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
      EXPECT_THAT(host.invoke("commit_data_table_extraction_batch", commit_args(p)),
                  HasSubstr(R"("ok":true)"));
    } else {
      ++afters;
      EXPECT_EQ(state, "submitted/succeeded/succeeded/succeeded");
    }
    // The request's rows are in the table once: appended after the rows before, or in place of
    // the file's earlier rows after the 10,001 others.
    const TableState committed = read_state();
    ASSERT_EQ(committed.rows.size(),
              mode == "initial" ? before.rows.size() + 1'000 : std::size_t{11'001});
    EXPECT_EQ(committed.rows[committed.rows.size() - 1'000], (std::vector<std::string>{"c0", "m"}));
    EXPECT_EQ(committed.rows.back(), (std::vector<std::string>{"c999", "m"}));
  }
  std::printf("[kill] commit: %u before, %u after\n", befores, afters);
}

// A commit killed while the office tool runs its batch, in both modes: the tool dies with the
// host, so it can never write into a workbook that a recovery has put back since; after the
// restart the table is as before the commit, and the same request commits. The batch file, which
// holds the rows, lay in the profile's temporary folder, never the system's, and the restart
// removed it.
TEST_F(DataTableKillTest, AnOfficeToolInTheMiddleOfABatchDiesWithTheHost) {
  const base::TempDir system_temp = base::TempDir::create("kill-tmpdir-");
  const testing::ScopedEnv tmpdir("TMPDIR", system_temp.path().c_str());
  const fs::path profile_temp = profile_dir_ / "tmp";
  const std::string source = import_source();
  const std::string rows = R"([{"fieldName":"项目","value":"c0"},{"fieldName":"备注","value":"m"}])";
  for (const char* mode : {"initial", "reextract"}) {
    SCOPED_TRACE(mode);
    const Pending p = open_request(source, mode);
    const TableState before = read_state();
    {
      // The table has rows, so the commit sends its cells to the tool as a batch.
      testing::FakeOfficeTool tool;
      tool.hold_batches();
      tool.plan(R"({"hold":true})");
      Testhost host(options());
      ASSERT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
      std::thread writer(
          [&] { host.invoke("commit_data_table_extraction_batch", commit_request_args(p, rows)); });
      const pid_t batch = tool.wait_batch_started();
      host.signal(SIGKILL);
      writer.join();
      const bool ended = ends_within(batch, std::chrono::seconds(20));
      if (!ended) ::kill(batch, SIGKILL);
      EXPECT_TRUE(ended) << "the office tool outlived the host";
      std::smatch input;
      const std::string call = tool.calls().back();
      ASSERT_TRUE(std::regex_search(call, input, std::regex(R"re("--input", "([^"]+)")re")));
      EXPECT_EQ(fs::path(input[1].str()).parent_path().parent_path(), profile_temp);
      EXPECT_TRUE(fs::exists(input[1].str())) << "the kill leaves the batch file";
    }
    expect_table_agrees_after_restart();
    std::error_code temp_ec;
    EXPECT_TRUE(fs::is_empty(profile_temp, temp_ec) || temp_ec)
        << "the restart empties the temporary folder";
    for (const auto& e : fs::directory_iterator(system_temp.path())) {
      EXPECT_FALSE(e.path().filename().string().starts_with("ploverkit-batch-")) << e.path();
    }
    EXPECT_EQ(read_state(), before);
    EXPECT_EQ(request_state(p), "pending/running/awaiting_confirmation/restored");
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(profile_dir_ / "commit-journals", ec) || ec) << "no backup left";
    Testhost host(options());
    ASSERT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
    EXPECT_THAT(host.invoke("commit_data_table_extraction_batch", commit_request_args(p, rows)),
                HasSubstr(R"("ok":true)"));
    host.stop();
    const TableState committed = read_state();
    EXPECT_EQ(committed.rows.size(), 2u);
    EXPECT_EQ(committed.rows.back(), (std::vector<std::string>{"c0", "m"}));
  }
}

// Two saves of one row whose workbooks have the same size, one right after the other (within the
// same second, as a rule), the second killed just after its workbook was renamed into place: the
// two workbooks share size and last-write second, and after the restart the mirror still holds
// the second one's row.
TEST_F(DataTableKillTest, KilledSameSizeSavesLeaveTheMirrorEqualToTheWorkbook) {
  const auto one_row = [&](unsigned n) {
    const std::string cell = std::to_string(n);
    return R"({"params":{)" + ids() + R"(,"rows":[["s)" + cell + R"(","t)" + cell + R"("]]}})";
  };
  // The compressed size moves with the cells, so the second row is looked for.
  unsigned second = 0;
  {
    Testhost host(options());
    ASSERT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
    ASSERT_THAT(host.invoke("save_data_table_rows", one_row(10)), HasSubstr(R"("ok":true)"));
    const auto size = fs::file_size(workbook());
    for (unsigned n = 11; n < 100 && second == 0; ++n) {
      ASSERT_THAT(host.invoke("save_data_table_rows", one_row(n)), HasSubstr(R"("ok":true)"));
      if (fs::file_size(workbook()) == size) second = n;
    }
  }
  ASSERT_NE(second, 0u) << "no row of the same workbook size";
  const testing::KillRuns plan = testing::kill_runs();
  for (unsigned i = 0; i < plan.runs && !HasFailure(); ++i) {
    const unsigned seed = plan.first_seed + i;
    const std::chrono::microseconds after = testing::kill_delay(seed, std::chrono::microseconds(3000));
    testing::log_kill("same-size save", i, seed, after, "rename of the new workbook");
    SCOPED_TRACE("same-size save seed " + std::to_string(seed));
    kill_during("save_data_table_rows", one_row(second), KillPoint::AfterWorkbookRename, after,
                [&](const Testhost& host) {
                  EXPECT_THAT(host.invoke("save_data_table_rows", one_row(10)),
                              HasSubstr(R"("ok":true)"));
                });
    expect_table_agrees_after_restart();
  }
}

// create_data_table killed anywhere over its length: after the restart and its recovery pass the
// table is whole (its row, workbook, meta and mirror, the mirror holding the workbook's rows) or
// not there at all, and a creation that answered is there.
TEST_F(DataTableKillTest, KilledCreationsLeaveAWholeTableOrNone) {
  const auto create_args = [&](const std::string& name) {
    return R"({"params":{"workspaceId":")" + workspace_ + R"(","name":")" + name +
           R"(","headers":["项目","备注"]}})";
  };
  const std::chrono::microseconds one = time_one("create_data_table", create_args("计时"));
  const testing::KillRuns plan = testing::kill_runs();
  unsigned whole = 0, none = 0;
  for (unsigned i = 0; i < plan.runs && !HasFailure(); ++i) {
    const unsigned seed = plan.first_seed + i;
    const std::chrono::microseconds after = testing::kill_delay(seed, one * 3 / 2);
    testing::log_kill("create_data_table", i, seed, after, "request");
    SCOPED_TRACE("create_data_table seed " + std::to_string(seed));
    const std::string name = "新表" + std::to_string(seed);
    std::string reply;
    {
      Testhost host(options());
      ASSERT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
      reply = testing::invoke_and_kill(host, "create_data_table", create_args(name), after);
    }
    {
      Testhost host(options());
      ASSERT_THAT(host.invoke("switch_data_profile", kProfile), HasSubstr(R"("ok":true)"));
      host.stop();  // after the recovery pass
    }
    const std::optional<std::string> made = expect_every_table_whole(name + ".xlsx");
    if (reply.find(R"("ok":true)") != std::string::npos) {
      EXPECT_TRUE(made.has_value()) << "a creation that answered is there: " << reply;
    }
    ++(made ? whole : none);
  }
  std::printf("[kill] create_data_table: %u whole, %u none\n", whole, none);
}

}  // namespace
}  // namespace tallow::commands::data_table
