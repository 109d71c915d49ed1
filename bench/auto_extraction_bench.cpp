// The auto-extraction queue at 10,000 tasks: enqueueing every file below one bound folder (79
// batches of at most 128) beside the sqlite3 shell inserting the same rows in transactions of
// 128 from a script; claiming and finishing every task beside the shell running the same claims
// and updates as a script; and the bindings above a file 20 folders deep among 1,000 bindings.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <fmt/format.h>

#include "auto_extraction/discovery.h"
#include "auto_extraction/folder_bindings.h"
#include "auto_extraction/readiness.h"
#include "auto_extraction/task_queue.h"
#include "base/fs.h"
#include "base/process.h"
#include "data_table/meta.h"
#include "data_table/meta_storage.h"
#include "db/connection.h"
#include "db/state.h"
#include "sqlite/sqlite.h"

namespace {

namespace ae = tallow::auto_extraction;
using tallow::base::TempDir;

constexpr int kFiles = 10'000;
constexpr int kDepth = 20;
constexpr int kBindings = 1'000;

// A profile database with the folder 'dir' bound to the table 'tbl' and 10,000 files in it, and
// a chain of 20 folders, with 1,000 more bindings on the chain and on a folder beside it.
struct Queue {
  // Declared before db, so it is destroyed after it: the connection is gone before the folder
  // object is.
  TempDir dir = TempDir::create("auto-extraction-bench-");
  std::shared_ptr<tallow::db::DbState> db;
  std::string revision;

  Queue() {
    tallow::sqlite::Connection conn = tallow::db::open_profile_database(dir.path());
    // One transaction fills the tables, resources before the bindings that name them. The files
    // are f00001 to f10000 in 'dir'; the chain runs from c1 at the top to c20, which holds 'deep'.
    // Every tenth binding goes on the chain: i = 10 gives c11, i = 20 gives c1, i = 30 gives c11
    // again. So c1 and c11 carry 50 bindings each and 'other' has the remaining 900.
    conn.execute_batch(fmt::format(R"sql(
BEGIN;
INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at,
                       updated_at, manifest_path, parent_id) VALUES
  ('dir', 'ws', 'folder', 'folder', 'in', 'in', 't', 't', 'm', NULL),
  ('other', 'ws', 'folder', 'folder', 'other', 'other', 't', 't', 'm', NULL),
  ('tbl', 'ws', 'file', 'spreadsheet', 't.xlsx', 't.xlsx', 't', 't', 'm', NULL);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {files})
INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at,
                       updated_at, manifest_path, parent_id)
SELECT printf('f%05d', i), 'ws', 'file', 'pdf', 'f' || i, 'in/f' || i, 't', 't', 'm', 'dir' FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {depth})
INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at,
                       updated_at, manifest_path, parent_id)
SELECT 'c' || i, 'ws', 'folder', 'folder', 'c' || i, 'c' || i, 't', 't', 'm',
       CASE WHEN i = 1 THEN NULL ELSE 'c' || (i - 1) END FROM n;
INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at,
                       updated_at, manifest_path, parent_id)
  VALUES ('deep', 'ws', 'file', 'pdf', 'deep', 'deep', 't', 't', 'm', 'c{depth}');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {bindings})
INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at,
                       updated_at, manifest_path, parent_id)
SELECT 't' || i, 'ws', 'file', 'spreadsheet', 't' || i, 't' || i, 't', 't', 'm', NULL FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {bindings})
INSERT INTO folder_data_table_bindings (id, workspace_id, folder_resource_id,
    data_table_resource_id, enabled, created_at, updated_at)
SELECT 'b' || i, 'ws', CASE WHEN i % 10 = 0 THEN 'c' || (1 + i % {depth}) ELSE 'other' END,
       't' || i, 1, printf('t%05d', i), 't' FROM n;
INSERT INTO folder_data_table_bindings (id, workspace_id, folder_resource_id,
    data_table_resource_id, enabled, created_at, updated_at) VALUES ('b0', 'ws', 'dir', 'tbl', 1, 't', 't');
COMMIT;
)sql",
                                   fmt::arg("files", kFiles), fmt::arg("depth", kDepth),
                                   fmt::arg("bindings", kBindings)));
    // One number field is enough to give 'tbl' a strategy. It is saved while the connection is
    // still held here, before it moves into the DbState.
    tallow::data_table::DataTableMeta meta;
    meta.file_id = "tbl";
    tallow::data_table::MetaField field;
    field.name = "金额";
    field.column = "A";
    field.type = "number";
    meta.fields.push_back(field);
    tallow::data_table::save_data_table_meta(conn, "tbl", meta);
    // The other bound tables have no meta, so only 'tbl' takes tasks from 'dir'.
    db = std::make_shared<tallow::db::DbState>(std::move(conn));
    // Read after the meta is saved, because the shell's insert script writes this revision into
    // its rows.
    revision = ae::get_data_table_strategy_readiness(*db, "tbl").strategy_revision;
  }
  // The shell opens the database by this path while db stays open, so both work on the same file.
  std::filesystem::path file() const { return dir.path() / "index.sqlite"; }
  // Removes the tasks only; the resources and bindings stay, so the queue can be filled again
  // without building the database anew.
  void clear_tasks() {
    auto conn = db->lock();
    conn->execute_batch("DELETE FROM data_table_auto_extraction_tasks;");
  }
  void execute(const std::string& sql) {
    auto conn = db->lock();
    conn->execute_batch(sql);
  }
};

// One database serves all the benchmarks here, so tasks left by one are still there for the next.
// Those that work on tasks therefore clear them before each timed round.
Queue& queue() {
  static Queue q;
  return q;
}

// CPU seconds (user and system) of the finished children so far: the shell's own CPU time, to
// set beside ours on a machine that other work keeps busy.
double children_cpu_seconds() {
  // The system adds a child's time only once it has ended and been waited for, and the sum keeps
  // growing. Callers take the difference of two readings, the second after run_process has
  // returned.
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  // Joins whole seconds and microseconds: 2 s and 500,000 µs give 2.5.
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void run_script(benchmark::State& state, const std::filesystem::path& script) {
  tallow::base::ProcessOptions options;
  // The dot command and its path form one argument, which the shell runs as its command. The
  // program is given by bare name, so the inherited environment supplies the PATH to find it.
  options.argv = {"sqlite3", queue().file().string(), ".read " + script.string()};
  options.inherit_env = true;
  const tallow::base::ProcessResult result = tallow::base::run_process(options);
  if (!result.success()) state.SkipWithError("sqlite3 failed");
}

std::filesystem::path write_script(const std::string& name, const std::string& text) {
  const std::filesystem::path path = queue().dir.path() / name;
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the shell is told to read the file.
  std::ofstream(path) << text;
  return path;
}

void BM_Enqueue10kFilesBelowOneFolder(benchmark::State& state) {
  Queue& q = queue();
  std::uint64_t inserted = 0;
  for (auto _ : state) {
    // Clearing is kept out of the time. Without it, later rounds would meet the tasks of the first
    // instead of an empty table.
    state.PauseTiming();
    q.clear_tasks();
    state.ResumeTiming();
    inserted = ae::enqueue_auto_extraction_tasks_for_roots(*q.db, "ws", {"dir"});
  }
  state.counters["inserted"] = static_cast<double>(inserted);
}
BENCHMARK(BM_Enqueue10kFilesBelowOneFolder)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Reference_Sqlite3Shell_Insert10kRowsIn128s(benchmark::State& state) {
  Queue& q = queue();
  // SQLite keeps this setting per connection, so the script turns it on itself to have the shell
  // check the foreign keys of the rows it inserts.
  std::string script = "PRAGMA foreign_keys = ON;\n";
  for (int i = 0; i < kFiles; ++i) {
    if (i % 128 == 0) script += "BEGIN IMMEDIATE;\n";
    // Row i = 0 gets an id starting 00000000, the file f00001 and a time ending in .000001; row
    // 9,999 gets 0000270f, f10000 and .010000. The ids are thus distinct and the creation times
    // follow the insertion order.
    script += fmt::format(
        "INSERT OR IGNORE INTO data_table_auto_extraction_tasks (id, workspace_id, binding_id,"
        " data_table_resource_id, source_file_resource_id, source_file_hash, strategy_revision,"
        " strategy_mode, status, stage, created_at, updated_at) VALUES ('{:08x}-0000-4000-8000-"
        "000000000000', 'ws', 'b0', 'tbl', 'f{:05}', NULL, '{}', 'generic', 'queued', 'queued',"
        " '2026-01-01T00:00:00.{:06}+00:00', '2026-01-01T00:00:00.{:06}+00:00');\n",
        i, i + 1, q.revision, i + 1, i + 1);
    // A full batch closes at i = 127, 255 and so on. The last one starts at 9,984 and holds 16
    // rows, so the second condition has to commit it.
    if (i % 128 == 127 || i + 1 == kFiles) script += "COMMIT;\n";
  }
  const auto path = write_script("insert.sql", script);
  // Read after the script is written and before the first shell starts, so the difference holds
  // only the shells run in the loop.
  const double cpu_before = children_cpu_seconds();
  for (auto _ : state) {
    state.PauseTiming();
    q.clear_tasks();
    state.ResumeTiming();
    // The timed part covers the whole process: starting the shell, opening the database, and
    // reading and running the script.
    run_script(state, path);
  }
  state.counters["shell_cpu_s"] = (children_cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Reference_Sqlite3Shell_Insert10kRowsIn128s)->Unit(benchmark::kMillisecond)->Iterations(5);

// Both claim benchmarks start from this, so our code and the shell work through tasks made in the
// same way.
void fill_queue(Queue& q) {
  q.clear_tasks();
  ae::enqueue_auto_extraction_tasks_for_roots(*q.db, "ws", {"dir"});
}

void BM_ClaimAndFinish10kTasks(benchmark::State& state) {
  Queue& q = queue();
  std::int64_t finished = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fill_queue(q);
    state.ResumeTiming();
    finished = 0;
    // The loop ends when no task can be claimed. Each claimed task is finished under the same
    // worker name before the next claim, so one task at a time is running.
    while (auto task = ae::claim_next_auto_extraction_task(*q.db, "w1", std::nullopt, 600)) {
      ae::apply_auto_extraction_task_update(*q.db, task->id, "w1", {std::string("succeeded")});
      ++finished;
    }
  }
  // The count of the last round, which shows whether the queue's 10,000 files were really worked
  // through.
  state.counters["finished"] = static_cast<double>(finished);
}
BENCHMARK(BM_ClaimAndFinish10kTasks)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same claims (pick by the retry-schedule order, mark running, read back) and updates
// (lease check, write, read back), each in its own immediate transaction, with fixed times.
void BM_Reference_Sqlite3Shell_ClaimAndFinish10k(benchmark::State& state) {
  Queue& q = queue();
  // A fixed time, later than the tasks' own. The lease end in the script is ten minutes after it,
  // and as both are text of the same form, the lease check compares them correctly as strings.
  const std::string now = "2099-01-01T00:00:00+00:00";
  // The statements after the claim find their row by status and owner instead of by id. That works
  // because each copy finishes its task before the next copy claims one, so just one row is
  // running.
  const std::string claim = fmt::format(
      "BEGIN IMMEDIATE;\n"
      "UPDATE data_table_auto_extraction_tasks SET status = 'running', stage = 'acquiring_content',"
      " progress = 0, attempt_count = attempt_count + 1, lease_owner = 'w1', lease_expires_at ="
      " '2099-01-01T00:10:00+00:00', next_attempt_at = NULL, started_at = COALESCE(started_at,"
      " '{0}'), updated_at = '{0}' WHERE id = (SELECT id FROM data_table_auto_extraction_tasks"
      " WHERE status = 'queued' AND next_attempt_at IS NULL ORDER BY created_at LIMIT 1);\n"
      "SELECT * FROM data_table_auto_extraction_tasks WHERE status = 'running';\n"
      "COMMIT;\n"
      "BEGIN IMMEDIATE;\n"
      "SELECT attempt_count, max_attempts FROM data_table_auto_extraction_tasks WHERE status ="
      " 'running' AND lease_owner = 'w1' AND lease_expires_at >= '{0}';\n"
      "UPDATE data_table_auto_extraction_tasks SET status = 'succeeded', stage = 'succeeded',"
      " progress = 100, lease_owner = NULL, lease_expires_at = NULL, updated_at = '{0}',"
      " finished_at = '{0}' WHERE status = 'running' AND lease_owner = 'w1';\n"
      "COMMIT;\n",
      now);
  // The rows read back are still fetched and formatted, but do not pile up in the output of the
  // process.
  std::string script = ".output /dev/null\n";
  // One copy per file: each takes the oldest queued task, so the copies together empty a full
  // queue.
  for (int i = 0; i < kFiles; ++i) script += claim;
  const auto path = write_script("claims.sql", script);
  const double cpu_before = children_cpu_seconds();
  for (auto _ : state) {
    state.PauseTiming();
    fill_queue(q);
    state.ResumeTiming();
    run_script(state, path);
  }
  state.counters["shell_cpu_s"] = (children_cpu_seconds() - cpu_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Reference_Sqlite3Shell_ClaimAndFinish10k)->Unit(benchmark::kMillisecond)->Iterations(3);

// The query starts at 'deep' and has the whole chain from c20 up to c1 above it. The 100 bindings
// on that chain sit on c11 and c1, beside 900 on 'other', which is not above the file.
void BM_ListFileBindings20Deep(benchmark::State& state) {
  Queue& q = queue();
  std::size_t found = 0;
  for (auto _ : state) {
    found = ae::query_folder_bindings(*q.db, ae::BindingQuery::AboveFile, "deep").size();
  }
  state.counters["bindings"] = static_cast<double>(found);
}
BENCHMARK(BM_ListFileBindings20Deep)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
