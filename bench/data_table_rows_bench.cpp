// Data table row writers on a 10,000-row table (five fields) without the office tool, so each
// write is the in-process rewrite: appending 1,000 rows, the assistant's GROUP BY with its sync
// check, deleting one source file's 1,000 rows, and the extraction commit beside the append: a
// journaled "initial" commit of 1,000 rows, a "reextract" of one file's 1,000 rows, the recovery
// of an interrupted commit beside a forced mirror rebuild, and a recovery with nothing to do
// among 10,000 finished journals. Every iteration starts from the same table.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "base/fs.h"
#include "commands/data_table/table_commands.h"
#include "data_root/workspace_layout.h"
#include "data_table/confirmation_requests.h"
#include "data_table/extraction_commit.h"
#include "data_table/extraction_runs.h"
#include "data_table/file_row_deletion.h"
#include "data_table/mirror_sync.h"
#include "data_table/row_writers.h"
#include "data_table/source_rows.h"
#include "db/connection.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "mutations/create_resource.h"
#include "mutations/workspace.h"

namespace {

using namespace tallow;
namespace dt = tallow::data_table;

constexpr int kRows = 10'000;
// The names sample_row uses as keys. Table's constructor pairs them by position with its field
// types, so a change to the order or number here has to be made there too.
const std::vector<std::string> kHeaders{"客户", "金额", "地区", "数量", "备注说明"};

// The row is fixed by r alone. For r = 4500 it is 客户38 (4500 % 97), 4500.5, 地区6 (4500 % 7), 0
// (4500 % 50) and "第 4500 笔".
std::vector<dt::AppendFieldEntry> sample_row(int r) {
  return {{"客户", "客户" + std::to_string(r % 97)},
          {"金额", std::to_string(r) + ".5"},
          {"地区", "地区" + std::to_string(r % 7)},
          {"数量", std::to_string(r % 50)},
          {"备注说明", "第 " + std::to_string(r) + " 笔"}};
}

// Covers from up to but not including from + count, so adjacent calls neither overlap nor leave a
// gap. Starting at kRows continues the table's own sequence.
std::vector<std::vector<dt::AppendFieldEntry>> sample_rows(int from, int count) {
  std::vector<std::vector<dt::AppendFieldEntry>> rows;
  for (int r = from; r < from + count; ++r) rows.push_back(sample_row(r));
  return rows;
}

// A profile with one data table of 10,000 rows: 4,500 from file B, 1,000 from file A, 4,500
// from file C; the workbook's bytes, the meta and the ranges kept to put back before each run.
struct Table {
  // Declared first, so the directory is made before the paths derived from it and is destroyed
  // after every other member.
  base::TempDir tmp = base::TempDir::create("data-table-rows-bench-");
  std::filesystem::path profile_dir = tmp.path() / "user-1";
  app::App app{{.async_threads = 1}};
  std::shared_ptr<db::DbState> db = std::make_shared<db::DbState>(db::open_in_memory_database());
  std::shared_ptr<db::ProfileState> profile = std::make_shared<db::ProfileState>();
  // id is the table's resource id; a, b and c are those of the source files its rows are recorded
  // under.
  std::string workspace, id, a, b, c, rel_path;
  std::filesystem::path workbook;
  std::string bytes, meta;
  std::vector<dt::SourceRange> ranges;

  Table() {
    ::unsetenv("PLOVERKIT_BIN");
    app.state().manage(db);
    app.state().manage(profile);
    *profile->dir.lock() = profile_dir;
    {
      // The inner block gives up the lock on db before the calls below, which are handed the
      // DbState itself rather than a connection.
      auto conn = db->lock();
      workspace =
          mutations::create_workspace_record(*conn, profile_dir, {"W", "personal", {}, {}, {}}).id;
      for (std::string* file : {&a, &b, &c}) {
        *file =
            mutations::insert_resource_node(
                *conn, profile_dir,
                {workspace, std::nullopt, "s" + std::to_string(file - &a) + ".pdf", "file", {}, {}})
                .id;
      }
    }
    dt::CreateDataTableParams params;
    params.workspace_id = workspace;
    params.name = "bench";
    params.headers = kHeaders;
    params.field_types = std::vector<std::string>{"text", "number", "text", "integer", "text"};
    id = dt::create_table(profile_dir, *db, params).resource_id;
    rel_path = "bench.xlsx";
    // File A's rows go in the middle, 4500 to 5499, with B's before and C's after. Deleting or
    // replacing them therefore cuts into the table instead of trimming its end. The three counts
    // have to add up to kRows.
    append(sample_rows(0, 4500), b);
    append(sample_rows(4500, 1000), a);
    append(sample_rows(5500, 4500), c);
    workbook = data_root::build_resource_blob_path(profile_dir, workspace, id, "bench.xlsx");
    // The snapshot is taken after the last append, so bytes, meta and ranges all describe the same
    // full table. The file is read in binary mode because reset() has to put back exactly these
    // bytes.
    std::ifstream in(workbook, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    bytes = buffer.str();
    auto conn = db->lock();
    meta = conn->query_row(
        "SELECT data_table_meta FROM file_recognition_results WHERE file_id = ?1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, id);
    ranges = dt::read_table_source_ranges(*conn, id, {"", "", ""});
  }
  // Runs before any member is destroyed, so the app shuts down while the database, the profile and
  // the temporary directory still exist.
  ~Table() { app.shutdown(); }

  // Takes the rows by value and moves them on. A caller that passes a const vector pays for a
  // copy, and within a timed loop that copy is part of the measurement.
  dt::DataTableRowsWriteResult append(std::vector<std::vector<dt::AppendFieldEntry>> rows,
                                      const std::string& source) {
    return dt::append_data_table_rows(profile_dir, *db,
                                      {workspace, id, rel_path, std::move(rows), source, "s.pdf"});
  }

  // A run of `source` waiting for confirmation in `mode`, with its commit parameters.
  dt::CommitExtractionBatchParams pending(const std::string& source, const std::string& mode,
                                          std::vector<std::vector<dt::AppendFieldEntry>> rows) {
    // One lock covers both the run and its request, and ends on return, before commit() is given
    // the DbState. The new number in the file hash makes each call's run differ from the earlier
    // ones.
    auto conn = db->lock();
    const dt::ExtractionRun run =
        dt::create_or_restart_extraction_run(
            *conn, {workspace, source, id, "h" + std::to_string(++runs), "m", "r", "g", "p"})
            .run;
    const dt::ConfirmationRequest request = dt::open_confirmation_request(
        *conn, {workspace, run.id, run.attempt_id, source, id, mode, "{}", std::nullopt,
                std::nullopt, std::nullopt});
    // The attempt id is the one stored with the request just opened, so the parameters, the
    // request and the run all name the same attempt.
    return {request.id, run.attempt_id, std::move(rows), {}, {}, "{}", "{}", std::nullopt,
            std::nullopt, std::nullopt};
  }
  dt::ExtractionBatchCommitResult commit(const dt::CommitExtractionBatchParams& p) {
    return dt::submit_confirmation_batch([this] { return profile_dir; }, *db, p);
  }
  // Not put back by reset(), so a file hash is not used twice in one process.
  int runs = 0;

  // Puts back the workbook, its meta and its source ranges, then the mirror. The mirror comes last
  // because it is built from the workbook. Runs, requests and journals left by earlier commits are
  // not removed.
  void reset() {
    base::write_file_atomic(workbook, bytes);
    auto conn = db->lock();
    conn->execute("UPDATE file_recognition_results SET data_table_meta = ?1 WHERE file_id = ?2",
                  meta, id);
    // Clears the ranges the measured write left behind; otherwise the saved ones would be added
    // beside them.
    conn->execute("DELETE FROM data_table_file_rows WHERE data_table_resource_id = ?1", id);
    for (const dt::SourceRange& r : ranges) dt::insert_source_range(*conn, r);
    dt::sync_xlsx_to_sqlite(*conn, workbook, id, dt::MirrorRebuild::Always,
                            dt::SidecarColumns::Keep);
  }
};

Table& table() {
  static Table t;
  return t;
}

void BM_Append1000RowsTo10000(benchmark::State& state) {
  Table& t = table();
  // Made once and kept const, as every iteration appends the same rows. They are recorded under
  // file A, which then owns 2,000 rows: its block in the middle and these at the end.
  const auto rows = sample_rows(kRows, 1000);
  for (auto _ : state) {
    // Restoring 10,000 rows is left out of the measured time, but is needed because the previous
    // append left 11,000.
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
    benchmark::DoNotOptimize(t.append(rows, t.a));
  }
}
// A fixed count also bounds the untimed resets; an automatic count is chosen from the timed part
// and could repeat them far more often.
BENCHMARK(BM_Append1000RowsTo10000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_AiGroupByOn10000WithSyncCheck(benchmark::State& state) {
  Table& t = table();
  // Once is enough, because the loop only reads. The query groups by 地区, which has seven values.
  t.reset();
  for (auto _ : state) {
    benchmark::DoNotOptimize(commands::data_table::query_data_table_for_ai(
        t.app, *t.db, t.workspace, t.id,
        "SELECT \"地区\", COUNT(*) AS n, SUM(\"金额\") AS s FROM current_data_table GROUP BY 1"));
  }
}
BENCHMARK(BM_AiGroupByOn10000WithSyncCheck)->Unit(benchmark::kMillisecond);

void BM_DeleteFileRows1000Of10000(benchmark::State& state) {
  Table& t = table();
  for (auto _ : state) {
    state.PauseTiming();
    // Without this, file A would have no rows left to delete after the first iteration.
    t.reset();
    state.ResumeTiming();
    benchmark::DoNotOptimize(dt::delete_file_data_rows(t.profile_dir, *t.db, t.a, std::nullopt));
  }
}
BENCHMARK(BM_DeleteFileRows1000Of10000)->Unit(benchmark::kMillisecond)->Iterations(5);

// 1,000 rows committed in `mode`: "initial" appends them, "reextract" puts them in place of
// file A's 1,000.
void BM_Commit1000Into10000(benchmark::State& state, const char* mode) {
  Table& t = table();
  for (auto _ : state) {
    state.PauseTiming();
    t.reset();
    // The run and its request are made anew each time and outside the timing, so only the commit
    // is measured. From 10,000 rows, "initial" ends at 11,000 and "reextract" at 10,000 - 1,000 +
    // 1,000 = 10,000.
    const auto p = t.pending(t.a, mode, sample_rows(kRows, 1000));
    state.ResumeTiming();
    benchmark::DoNotOptimize(t.commit(p));
  }
}
// The second argument becomes the name's suffix, BM_Commit1000Into10000/initial, and the third is
// passed as mode.
BENCHMARK_CAPTURE(BM_Commit1000Into10000, initial, "initial")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_Commit1000Into10000, reextract, "reextract")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// Stands for the process dying once the rows are written.
struct Interrupted {};

void BM_RecoverInterruptedCommitOn10000(benchmark::State& state) {
  Table& t = table();
  for (auto _ : state) {
    state.PauseTiming();
    t.reset();
    const auto p = t.pending(t.a, "initial", sample_rows(kRows, 1000));
    // Throwing at this step leaves a commit whose rows are written but which never finished, the
    // state recovery has to deal with. If the step's name changed, the commit would complete and
    // the loop would time a recovery with nothing to repair.
    dt::set_commit_step_hook_for_testing([](std::string_view step) {
      if (step == "commit:written") throw Interrupted{};
    });
    try {
      // Only the planned interruption is swallowed; any other exception ends the benchmark program
      // instead of being timed as a recovery.
      t.commit(p);
    } catch (const Interrupted&) {
    }
    // Cleared before the clock starts, so that neither the recovery nor a later commit meets the
    // throwing hook.
    dt::set_commit_step_hook_for_testing(nullptr);
    state.ResumeTiming();
    benchmark::DoNotOptimize(dt::recover_commits([&] { return t.profile_dir; }, *t.db, {}));
  }
}
BENCHMARK(BM_RecoverInterruptedCommitOn10000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ForcedMirrorRebuildOf10000(benchmark::State& state) {
  Table& t = table();
  t.reset();
  for (auto _ : state) {
    auto conn = t.db->lock();
    // The same call that ends reset(), here measured alone; the time recovery takes beyond it is
    // its own work.
    benchmark::DoNotOptimize(dt::sync_xlsx_to_sqlite(*conn, t.workbook, t.id,
                                                     dt::MirrorRebuild::Always,
                                                     dt::SidecarColumns::Keep));
  }
}
BENCHMARK(BM_ForcedMirrorRebuildOf10000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RecoverNothingAmong10000FinishedJournals(benchmark::State& state) {
  Table& t = table();
  // The library may call this more than once while it settles the iteration count.
  static bool seeded = false;
  // exchange returns the old value: false on the first call, which seeds, and true afterwards. A
  // second seeding would insert the same ids again.
  if (!std::exchange(seeded, true)) {
    auto conn = t.db->lock();
    // One transaction for all 30,000 inserts, three for each k.
    conn->execute_batch("BEGIN");
    for (int k = 0; k < 10'000; ++k) {
      const std::string n = std::to_string(k);
      const std::string run = "extraction-run-f" + n;
      const std::string attempt = "attempt-f" + n;
      const std::string request = "confirmation-f" + n;
      // Each run is inserted before the request that names it, and the request before its journal.
      conn->execute(
          "INSERT INTO data_table_extraction_runs (id, workspace_id, source_file_resource_id, "
          "data_table_resource_id, file_hash, meta_signature, recognition_signature, "
          "strategy_signature, pipeline_version, attempt_id, status, row_count, started_at, "
          "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 'm', 'r', 'g', 'p', ?6, 'cancelled', 0, 't', "
          "'t')",
          run, t.workspace, t.b, t.id, "f" + n, attempt);
      conn->execute(
          "INSERT INTO data_table_confirmation_requests (id, workspace_id, extraction_run_id, "
          "attempt_id, source_file_resource_id, data_table_resource_id, status, draft_json, "
          "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'submitted', '{}', 't', 't')",
          request, t.workspace, run, attempt, t.b, t.id);
      // Odd k gives "succeeded" and even k "restored", 5,000 of each, all with completed_at set.
      // This benchmark is registered last, so by default the others run before these rows exist.
      conn->execute(
          "INSERT INTO data_table_commit_journals (id, confirmation_request_id, "
          "extraction_run_id, attempt_id, data_table_resource_id, source_file_resource_id, "
          "status, created_at, updated_at, completed_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 't', 't', 't')",
          "commit-journal-f" + n, request, run, attempt, t.id, t.b,
          k % 2 ? "succeeded" : "restored");
    }
    conn->execute_batch("COMMIT");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(dt::recover_commits([&] { return t.profile_dir; }, *t.db, {}));
  }
}
BENCHMARK(BM_RecoverNothingAmong10000FinishedJournals)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
