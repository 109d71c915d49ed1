// Extraction books: hashing a 1 GiB stored file (and, run as `extraction_bench --hash PATH`, one
// hash for farm-bench beside sha256sum), a cache-hit create, a lookup and a listing of 500 among
// 100,000 runs, a recognition upsert with 1 MB of structured data, and the strategy refresh of
// 200 fields from 2,000 confirmed mappings.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/fs.h"
#include "base/hash.h"
#include "data_table/extraction_runs.h"
#include "data_table/field_strategy_comments.h"
#include "data_table/meta_storage.h"
#include "data_table/recognition.h"
#include "db/connection.h"
#include "db/state.h"
#include "peak_memory.h"
#include "support/catalogue_fixture.h"

namespace {

using namespace tallow;
namespace dt = tallow::data_table;

// One gibibyte of zeros as a sparse file: the kernel hands the pages out without disk reads, so
// the figure is the hashing itself.
void BM_ComputeFileSha256_1GiB(benchmark::State& state) {
  auto tmp = base::TempDir::create("extraction-bench-");
  const auto path = tmp.path() / "blob.bin";
  { std::ofstream create(path); }
  // resize_file needs an existing file, hence the empty one created and closed first.
  std::filesystem::resize_file(path, std::uintmax_t{1} << 30);
  for (auto _ : state) {
    // A new meter for each pass; the counter is overwritten, so the report shows the last pass.
    bench::PeakMemory peak;
    benchmark::DoNotOptimize(base::compute_file_sha256(path));
    state.counters["peak_MiB"] = peak.peak_mib();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) << 30);
}
BENCHMARK(BM_ComputeFileSha256_1GiB)->Unit(benchmark::kMillisecond)->Iterations(3);

// 100,000 runs over 1,000 source files x 100 hashes of one table, every tenth succeeded.
struct ManyRuns {
  db::DbState db{db::open_in_memory_database()};
  std::string ws;
  std::string table;
  std::string source;

  ManyRuns() {
    auto conn = db.lock();
    testing::CatalogueBuilder catalogue(*conn, "/nonexistent-profile");
    ws = catalogue.workspace("W");
    table = catalogue.file(ws, std::nullopt, "t.xlsx");
    source = catalogue.file(ws, std::nullopt, "s.pdf");
    conn->execute_batch("PRAGMA foreign_keys = OFF; BEGIN;");
    // ?1 is both id and attempt_id, and ?7 fills both timestamps. The signatures are the same in
    // each row, so source and file hash tell the runs apart, and the keys used below must repeat
    // m, r, g and p.
    sqlite::Statement insert = conn->prepare(
        "INSERT INTO data_table_extraction_runs (id, workspace_id, source_file_resource_id, "
        "data_table_resource_id, file_hash, meta_signature, recognition_signature, "
        "strategy_signature, pipeline_version, attempt_id, status, row_count, started_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, 'm', 'r', 'g', 'p', ?1, ?6, 0, ?7, ?7)");
    // i = 12345 gives src-345, h12 and failed. The source follows i % 1000 and the hash i / 1000,
    // so no pair occurs twice. Multiples of 1,000 are also multiples of ten, so the 100 runs of
    // the real source file are marked succeeded.
    for (int i = 0; i < 100'000; ++i) {
      char stamp[40];
      // i / 100 counts the seconds and i itself fills the six decimals, so stamps are distinct and
      // rise with i: 12345 becomes 00:02:03.012345.
      std::snprintf(stamp, sizeof stamp, "2024-01-01T00:%02d:%02d.%06d+00:00", i / 6000 % 60,
                    i / 100 % 60, i);
      insert.execute("run-" + std::to_string(i), ws,
                     i % 1000 == 0 ? source : "src-" + std::to_string(i % 1000), table,
                     "h" + std::to_string(i / 1000), i % 10 == 0 ? "succeeded" : "failed",
                     std::string(stamp));
    }
    conn->execute_batch("COMMIT; PRAGMA foreign_keys = ON;");
  }
};

ManyRuns& many_runs() {
  static ManyRuns runs;
  return runs;
}

void BM_CreateCacheHit_100kRuns(benchmark::State& state) {
  ManyRuns& m = many_runs();
  // Matches the row for i = 0: the real source, hash h0, succeeded. The hashes end at h99, so a
  // key with h100 would find no row and the loop would not measure a hit.
  const dt::CreateExtractionRunParams p{m.ws, m.source, m.table, "h0", "m", "r", "g", "p"};
  for (auto _ : state) {
    const auto lease = dt::create_data_table_extraction_run(m.db, p);
    if (lease.acquired) state.SkipWithError("not a cache hit");
  }
}
BENCHMARK(BM_CreateCacheHit_100kRuns)->Unit(benchmark::kMicrosecond);

void BM_LookupCache_100kRuns(benchmark::State& state) {
  ManyRuns& m = many_runs();
  const dt::ExtractionRunCacheKey key{m.source, m.table, "h0", "m", "r", "g", "p"};
  for (auto _ : state) benchmark::DoNotOptimize(dt::lookup_data_table_extraction_cache(m.db, key));
}
BENCHMARK(BM_LookupCache_100kRuns)->Unit(benchmark::kMicrosecond);

void BM_List500_100kRuns(benchmark::State& state) {
  ManyRuns& m = many_runs();
  // Workspace and limit are given and the three optionals left empty. All 100,000 rows carry this
  // workspace, so a full 500 is due.
  const dt::ListExtractionRunsParams p{m.ws, std::nullopt, std::nullopt, std::nullopt, 500};
  for (auto _ : state) {
    if (dt::list_data_table_extraction_runs(m.db, p).size() != 500) state.SkipWithError("short");
  }
}
BENCHMARK(BM_List500_100kRuns)->Unit(benchmark::kMillisecond);

void BM_UpsertRecognition_1MB(benchmark::State& state) {
  db::DbState db{db::open_in_memory_database()};
  std::string file;
  {
    auto conn = db.lock();
    testing::CatalogueBuilder catalogue(*conn, "/nonexistent-profile");
    file = catalogue.file(catalogue.workspace("W"), std::nullopt, "a.pdf");
  }
  std::string data = R"({"type":"data_table_extraction","extracted_fields":[)";
  // Grows by size, not by count: about 2,950 objects of some 355 bytes reach 1 MiB. The test comes
  // before each append, so the text ends slightly over it.
  for (int i = 0; data.size() < (1u << 20); ++i) {
    data += (i ? "," : "");
    data += R"({"field_name":"字段)" + std::to_string(i) + R"(","value":")" +
            std::string(300, 'x') + R"(","row_index":)" + std::to_string(i) + "}";
  }
  data += "]}";
  const dt::UpsertRecognitionParams p{file, "摘要", data, "hash"};
  for (auto _ : state) dt::upsert_recognition_result(db, p);
}
BENCHMARK(BM_UpsertRecognition_1MB)->Unit(benchmark::kMillisecond);

// Each iteration flips one mapping between confirmed and rejected outside the timing, so every
// refresh rewrites a comment and saves the meta.
void BM_RefreshStrategyComments_200Fields(benchmark::State& state) {
  sqlite::Connection conn = db::open_in_memory_database();
  testing::CatalogueBuilder catalogue(conn, "/nonexistent-profile");
  const std::string ws = catalogue.workspace("W");
  const std::string table = catalogue.file(ws, std::nullopt, "t.xlsx");
  dt::DataTableMeta meta;
  meta.file_id = table;
  for (int f = 0; f < 200; ++f) {
    dt::MetaField field;
    field.name = "字段" + std::to_string(f);
    field.column = "C" + std::to_string(f);
    field.type = "text";
    field.comment = "单位：元; 备注" + std::to_string(f);
    meta.fields.push_back(field);
  }
  dt::save_data_table_meta(conn, table, meta);
  conn.execute_batch("BEGIN");
  // m % 200 gives each field ten mappings: field 0 has 0, 200 and so on up to 1800. As 200 is
  // even, even fields have no rule_json and odd ones have it in each mapping.
  for (int m = 0; m < 2000; ++m) {
    conn.execute(
        "INSERT INTO data_table_field_mappings (workspace_id, data_table_resource_id, "
        "data_table_field_key, data_table_field_name, source_label, rule_json) "
        "VALUES (?1, ?2, ?3, ?3, ?4, ?5)",
        ws, table, "字段" + std::to_string(m % 200), "来源 " + std::to_string(m),
        m % 2 ? std::optional<std::string>(R"({"extractionStrategy":"取右上角","examples":["A1","B2"]})")
              : std::nullopt);
  }
  conn.execute_batch("COMMIT");
  // Brings the comments up to date before timing, so that a later refresh meets just the one
  // flipped mapping.
  dt::refresh_field_strategy_comments_in_meta(conn, table, nullptr);
  // The insert leaves status to the table's default, and the first pass flips this to rejected.
  // Starting from false would write confirmed first, which changes nothing on a mapping already
  // confirmed and would trip the check in the loop.
  bool confirmed = true;
  for (auto _ : state) {
    state.PauseTiming();
    confirmed = !confirmed;
    conn.execute("UPDATE data_table_field_mappings SET status = ?1 WHERE source_label = '来源 0'",
                 std::string_view(confirmed ? "confirmed" : "rejected"));
    state.ResumeTiming();
    // The flipped mapping belongs to field 0 alone, so exactly one comment must change; another
    // count means the refresh did different work.
    if (dt::refresh_field_strategy_comments_in_meta(conn, table, nullptr) != 1) {
      state.SkipWithError("no comment changed");
    }
  }
}
BENCHMARK(BM_RefreshStrategyComments_200Fields)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Checked before the library sees the arguments, since --hash is not one of its flags. The
  // process prints the digest and ends without running a benchmark.
  if (argc == 3 && std::strcmp(argv[1], "--hash") == 0) {
    std::puts(base::compute_file_sha256(argv[2]).c_str());
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
