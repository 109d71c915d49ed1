// Knowledge services: the similar-resource filter over 100,000 resources with 300,000 metadata
// rows beside the same statement in the sqlite3 shell, the summary input of a 10 MB text file
// with its hash beside sha256sum, and the memory export of 100,000 rows with its peak memory.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "base/fs.h"
#include "base/hash.h"
#include "base/process.h"
#include "db/connection.h"
#include "db/state.h"
#include "metadata/operations.h"
#include "metadata/resource_metadata.h"
#include "mutations/summaries.h"
#include "peak_memory.h"
#include "sqlite/sqlite.h"

namespace {

using tallow::base::TempDir;

constexpr int kResources = 100'000;

// One profile folder with its index database: 100,000 resources of workspace 'w', three metadata
// rows each (full, subjects, entities.party), 20 document types and 1,000 parties.
struct Catalogue {
  TempDir dir = TempDir::create("knowledge-bench-");
  // Declared after dir, so it is destroyed first: this owner of the database lets go before the
  // folder object does.
  std::shared_ptr<tallow::db::DbState> db;

  Catalogue() {
    tallow::sqlite::Connection conn = tallow::db::open_profile_database(dir.path());
    // The values follow from i, so each build gives the same data. For i = 123: type 类型3 (123 %
    // 20), party 公司123, updated_at 2026-01-12T00:00:03. The importances are 0.61 for full, 0.62
    // for subjects and 0.63 for entities.party, from (861 + o) % 100.
    conn.execute_batch(R"sql(
PRAGMA foreign_keys = OFF;
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at,
                       updated_at, manifest_path, doc_type)
SELECT 'r' || i, 'w', 'file', 'pdf', 'doc' || i || '.pdf', 'f/doc' || i || '.pdf', 't',
       printf('2026-01-%02dT00:00:%02d+00:00', 1 + i % 28, i % 60), 'm', '类型' || (i % 20)
FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
INSERT INTO resource_metadata (resource_id, metadata_kind, importance, domain, content_json,
                               model_id, created_at, updated_at)
SELECT 'r' || i, k.kind, ((i * 7 + k.o) % 100) / 100.0, 'ai-organize',
       CASE k.kind WHEN 'entities.party' THEN '{"parties":["公司' || (i % 1000) || '","甲方"]}'
                   ELSE '{"v":' || i || '}' END,
       'model', 't', printf('2026-02-%02dT00:00:00+00:00', 1 + (i + k.o) % 28)
FROM n, (SELECT 'full' AS kind, 0 AS o UNION ALL SELECT 'subjects', 1
         UNION ALL SELECT 'entities.party', 2) k;
COMMIT;
PRAGMA foreign_keys = ON;
)sql");
    db = std::make_shared<tallow::db::DbState>(std::move(conn));
  }
  // The sqlite3 shell opens the database by this path, so the name must stay the one
  // open_profile_database uses. With another name the shell would start on an empty database and
  // the statement would fail for want of tables.
  std::filesystem::path file() const { return dir.path() / "index.sqlite"; }
};

// Built on the first call and shared by the benchmarks below, also when the library calls one
// several times to settle its iteration count. Callers fetch it before their timed loop, which
// keeps the load out of the figures. Changes made to the rows stay for whatever runs later.
Catalogue& catalogue() {
  static Catalogue c;
  return c;
}

void run_similar(benchmark::State& state, const tallow::metadata::FindSimilarRequest& request) {
  Catalogue& c = catalogue();
  std::uint64_t hits = 0;
  for (auto _ : state) {
    // Taken anew in each iteration, so the time includes getting the connection as well as the
    // query.
    auto conn = tallow::db::lock_db(*c.db);
    hits = tallow::metadata::find_similar_resources(*conn, request).total;
  }
  state.counters["hits"] = static_cast<double>(hits);
}

// Each iteration starts a new sqlite3 process, so the time covers process start, opening the file
// and printing the rows, not just the query. The child's CPU time is absent from the CPU column;
// compare the Time column.
void run_shell(benchmark::State& state, const std::string& sql) {
  Catalogue& c = catalogue();
  tallow::base::ProcessOptions options;
  options.argv = {"sqlite3", c.file().string(), sql};
  options.inherit_env = true;
  for (auto _ : state) {
    const tallow::base::ProcessResult result = tallow::base::run_process(options);
    if (!result.success()) {
      // SkipWithError marks the run as failed but does not leave the function; the return does
      // that.
      state.SkipWithError("sqlite3 failed");
      return;
    }
  }
}

// The filter's statement with the request's values written in, as the shell runs it.
std::string shell_statement(const std::string& where) {
  // The condition is appended to an existing WHERE, so it must be empty or begin with " AND". The
  // inner query relies on a SQLite rule: beside a single MAX(), a bare column such as rm.rowid
  // comes from the row holding the maximum. For resource r123 that is the entities.party row, at
  // 0.63. LIMIT applies before the join back, so the wide columns are fetched for at most 50 rows.
  // The outer ORDER BY is repeated because a join does not promise to keep the inner order.
  return "SELECT rm.resource_id, rm.metadata_kind, t.top_importance, rm.domain, "
         "rm.content_json, rm.model_id, rm.created_at, rm.updated_at FROM (SELECT rm.rowid AS "
         "row_id, MAX(rm.importance) AS top_importance, r.updated_at AS changed FROM "
         "resource_metadata rm JOIN resources r ON r.id = rm.resource_id WHERE r.workspace_id = "
         "'w'" +
         where +
         " GROUP BY r.id ORDER BY top_importance DESC, changed DESC LIMIT 50) t JOIN "
         "resource_metadata rm ON rm.rowid = t.row_id ORDER BY t.top_importance DESC, t.changed "
         "DESC;";
}

// Both conditions hold for 100 resources: i = 123, 1123, up to 99123. Party numbers stop at 999,
// so the text 公司123 cannot match a longer number, and each of these also has i % 20 = 3.
void BM_FindSimilar_DocTypeAndParty(benchmark::State& state) {
  run_similar(state, {"w", std::string("类型3"), {"公司123"}, {}, {}, {}});
}
BENCHMARK(BM_FindSimilar_DocTypeAndParty)->Unit(benchmark::kMillisecond);

void BM_Reference_Sqlite3Shell_DocTypeAndParty(benchmark::State& state) {
  // The type and party must stay equal to those in BM_FindSimilar_DocTypeAndParty, or the two
  // timings no longer describe the same work. The C++ escape leaves a single backslash as the LIKE
  // escape character.
  run_shell(state, shell_statement(
                       " AND r.doc_type = '类型3' AND EXISTS (SELECT 1 FROM resource_metadata m "
                       "WHERE m.resource_id = r.id AND m.metadata_kind = 'entities.party' AND "
                       "m.content_json LIKE '%公司123%' ESCAPE '\\')"));
}
BENCHMARK(BM_Reference_Sqlite3Shell_DocTypeAndParty)->Unit(benchmark::kMillisecond);

// With no condition the three rows of each of the 100,000 resources enter the grouping, so this
// measures the full scan and sort.
void BM_FindSimilar_NoCondition(benchmark::State& state) { run_similar(state, {"w", {}, {}, {}, {}, {}}); }
BENCHMARK(BM_FindSimilar_NoCondition)->Unit(benchmark::kMillisecond);

void BM_Reference_Sqlite3Shell_NoCondition(benchmark::State& state) {
  run_shell(state, shell_statement(""));
}
BENCHMARK(BM_Reference_Sqlite3Shell_NoCondition)->Unit(benchmark::kMillisecond);

void BM_MemoryExport100k(benchmark::State& state) {
  Catalogue& c = catalogue();
  {
    // The export below asks for the domain 'user', which the load never writes, so one row per
    // resource is switched to it: 100,000 of the 300,000. The block ends conn's life before the
    // loop calls lock_db on the same state.
    auto conn = tallow::db::lock_db(*c.db);
    conn->execute("UPDATE resource_metadata SET domain = 'user' WHERE metadata_kind = 'full'");
  }
  // Created after the load and the update, so the growth they cause comes before the measurement
  // starts. It spans the whole loop, so the reported peak is the highest of the three iterations.
  const tallow::bench::PeakMemory memory;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto conn = tallow::db::lock_db(*c.db);
    bytes = tallow::metadata::export_workspace_metadata(
                *conn, [&] { return c.dir.path(); }, {"w", {{"user"}}, {}, "bench.json"})
                .bytes;
  }
  memory.report(state, bytes, "peak_x_file");
  state.counters["file_MiB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_MemoryExport100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// A 10 MB text file: the licences of Debian repeated.
struct TextFile {
  TempDir dir = TempDir::create("summary-bench-");
  std::filesystem::path path;
  std::string workspace = "ws-bench";
  std::string resource = "res-bench";
  std::shared_ptr<tallow::db::DbState> db;

  // The resource row names a workspace that has no row of its own, hence the foreign key switch
  // around the insert. The ids in the SQL repeat the members workspace and resource, which also
  // form the blob's path and the request; change them together.
  TextFile() {
    std::string licence;
    for (const char* name : {"GPL-3", "Apache-2.0", "MPL-2.0"}) {
      std::ifstream in(std::string("/usr/share/common-licenses/") + name, std::ios::binary);
      licence.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string bytes;
    while (bytes.size() < 10'000'000) bytes += licence;
    // The loop overshoots by up to one copy of the joined licences. Cutting to exactly 10,000,000
    // bytes keeps the file in step with the figure the hash benchmarks pass to SetBytesProcessed.
    bytes.resize(10'000'000);
    tallow::sqlite::Connection conn = tallow::db::open_profile_database(dir.path());
    conn.execute_batch(
        "PRAGMA foreign_keys = OFF; INSERT INTO resources (id, workspace_id, kind, resource_kind, "
        "name, rel_path, created_at, updated_at, manifest_path) VALUES ('res-bench', 'ws-bench', "
        "'file', 'text', 'big.txt', 'big.txt', 't', 't', 'm'); PRAGMA foreign_keys = ON;");
    db = std::make_shared<tallow::db::DbState>(std::move(conn));
    path = dir.path() / "workspaces" / workspace / ".velko" / "blobs" / resource / "big.txt";
    std::filesystem::create_directories(path.parent_path());
    tallow::base::write_file_atomic(path, bytes);
  }
};

TextFile& text_file() {
  static TextFile f;
  return f;
}

// Takes the DbState itself, not a locked connection as the filter does, so any locking happens
// inside the timed call.
void BM_PrepareSummaryInput10MB(benchmark::State& state) {
  TextFile& f = text_file();
  for (auto _ : state) {
    benchmark::DoNotOptimize(tallow::mutations::prepare_summary_input(
        *f.db, f.dir.path(), {f.workspace, f.resource, true, std::nullopt, std::nullopt}));
  }
}
BENCHMARK(BM_PrepareSummaryInput10MB)->Unit(benchmark::kMillisecond);

// Hashes from the path, so reading the file is part of the time, as it is for sha256sum.
void BM_Sha256_10MB(benchmark::State& state) {
  TextFile& f = text_file();
  for (auto _ : state) benchmark::DoNotOptimize(tallow::base::compute_file_sha256(f.path));
  state.SetBytesProcessed(state.iterations() * 10'000'000);
}
BENCHMARK(BM_Sha256_10MB)->Unit(benchmark::kMillisecond);

// Process start is included here, which the in-process hash does not pay.
void BM_Reference_Sha256sum_10MB(benchmark::State& state) {
  TextFile& f = text_file();
  tallow::base::ProcessOptions options;
  options.argv = {"sha256sum", f.path.string()};
  options.inherit_env = true;
  for (auto _ : state) {
    if (!tallow::base::run_process(options).success()) {
      state.SkipWithError("sha256sum failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * 10'000'000);
}
BENCHMARK(BM_Reference_Sha256sum_10MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
