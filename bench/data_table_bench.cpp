// Data table model: mirroring a 10,000 x 20 workbook (parse included), the unchanged-workbook
// check before a query, writing the same workbook, and a guarded GROUP BY over the mirror.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/fs.h"
#include "data_table/guarded_query.h"
#include "data_table/mirror_sync.h"
#include "data_table/workbook_writer.h"
#include "db/connection.h"

namespace {

using namespace tallow;

// Four columns of each of the five types, since 20 / 5 = 4. The SQL in kGroupBy relies on this
// cycle: 字段0 is text, 字段1 integer and 字段2 number.
constexpr int kRows = 10'000;
constexpr int kColumns = 20;
const char* const kTypes[] = {"text", "integer", "number", "date", "boolean"};

// Each cell depends only on its row and column numbers, so every run builds the same workbook.
// Column c holds values of kTypes[c % 5], and the switch below has to keep to that order.
data_table::DataTableWorkbook sample_book() {
  data_table::DataTableWorkbook book;
  for (int c = 0; c < kColumns; ++c) {
    book.headers.push_back("字段" + std::to_string(c));
    book.types.emplace_back(kTypes[c % 5]);
  }
  book.rows.reserve(kRows);
  for (int r = 0; r < kRows; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < kColumns; ++c) {
      switch (c % 5) {
        case 0:
          // 7 and 97 share no factor, so column 0 runs through all 97 remainders and the GROUP BY
          // over it yields 97 groups.
          row.push_back("客户" + std::to_string((r * 7 + c) % 97));
          break;
        case 1:
          row.push_back(std::to_string(r * 13 % 1000));
          break;
        case 2:
          // The column number becomes the decimals: row 5 gives "5.2" in column 2 and "5.12" in
          // column 12.
          row.push_back(std::to_string(r) + "." + std::to_string(c));
          break;
        case 3:
          // The day stays between 10 and 27, so it has two digits without padding and is a valid
          // January date.
          row.push_back("2024-01-" + std::to_string(10 + r % 18));
          break;
        default:
          row.push_back(r % 3 == 0 ? "是" : "否");
      }
    }
    book.rows.push_back(std::move(row));
  }
  return book;
}

// Members are initialized in the order they are declared: path needs tmp, and the constructor body
// needs all four. The id 'tbl' inserted here is the one every sync below passes.
struct Fixture {
  base::TempDir tmp = base::TempDir::create("data-table-bench-");
  std::filesystem::path path = tmp.path() / "bench.xlsx";
  sqlite::Connection conn = db::open_in_memory_database();
  data_table::DataTableWorkbook book = sample_book();

  Fixture() {
    conn.execute_batch(
        "INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path,"
        " created_at, updated_at, manifest_path) VALUES ('tbl', 'ws', 'file', 'spreadsheet',"
        " 'bench.xlsx', 'bench.xlsx', 't', 't', 'm')");
    data_table::write_data_table_workbook(path, book);
  }
};

// Built on the first call, ahead of the timed loops, and then shared. The mirror in conn therefore
// carries over from one benchmark to the next.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SyncXlsxToSqlite(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // Always forces the full rebuild on each iteration; with IfWorkbookChanged the later ones
    // would find the same workbook and time only the check.
    const auto outcome =
        data_table::sync_xlsx_to_sqlite(f.conn, f.path, "tbl", data_table::MirrorRebuild::Always,
                                        data_table::SidecarColumns::Ignore);
    benchmark::DoNotOptimize(outcome.row_count);
  }
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_SyncXlsxToSqlite)->Unit(benchmark::kMillisecond);

void BM_WriteDataTableWorkbook(benchmark::State& state) {
  Fixture& f = fixture();
  // A separate file, so the workbook behind the mirror is not touched by this benchmark.
  const auto out = f.tmp.path() / "written.xlsx";
  for (auto _ : state) data_table::write_data_table_workbook(out, f.book);
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out));
}
BENCHMARK(BM_WriteDataTableWorkbook)->Unit(benchmark::kMillisecond);

// The check every query makes first, on a workbook that has not changed since its mirror was
// built: its stamp (the content hash) is taken and compared, and nothing is rebuilt.
void BM_UnchangedWorkbookCheck(benchmark::State& state) {
  Fixture& f = fixture();
  // Untimed: it leaves a mirror that matches the workbook, whichever benchmarks ran before.
  data_table::sync_xlsx_to_sqlite(f.conn, f.path, "tbl", data_table::MirrorRebuild::Always,
                                  data_table::SidecarColumns::Ignore);
  for (auto _ : state) {
    const auto outcome = data_table::sync_xlsx_to_sqlite(
        f.conn, f.path, "tbl", data_table::MirrorRebuild::IfWorkbookChanged,
        data_table::SidecarColumns::Ignore);
    // A rebuild here would pass off the cost of a sync as the cost of the check, so it is reported
    // as an error.
    if (outcome.rebuilt) state.SkipWithError("the unchanged workbook was rebuilt");
  }
  state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(f.path));
}
BENCHMARK(BM_UnchangedWorkbookCheck)->Unit(benchmark::kMicrosecond);

constexpr const char* kGroupBy =
    "SELECT 字段0 AS customer, count(*) AS n, sum(字段1) AS total, avg(字段2) AS mean"
    " FROM data_tbl GROUP BY 字段0 ORDER BY total DESC";

void BM_GuardedGroupBy(benchmark::State& state) {
  Fixture& f = fixture();
  data_table::sync_xlsx_to_sqlite(f.conn, f.path, "tbl", data_table::MirrorRebuild::Always,
                                  data_table::SidecarColumns::Ignore);
  for (auto _ : state) {
    benchmark::DoNotOptimize(data_table::run_mirror_select_query(f.conn, "tbl", kGroupBy));
  }
}
BENCHMARK(BM_GuardedGroupBy)->Unit(benchmark::kMillisecond);

// The reference: the same statement stepped with no screen, authorizer, time limit or JSON.
void BM_PlainGroupBy(benchmark::State& state) {
  Fixture& f = fixture();
  // Has to come before prepare, which fails if data_tbl does not exist, as when this benchmark is
  // run alone.
  data_table::sync_xlsx_to_sqlite(f.conn, f.path, "tbl", data_table::MirrorRebuild::Always,
                                  data_table::SidecarColumns::Ignore);
  sqlite::Statement stmt = f.conn.prepare(kGroupBy);
  for (auto _ : state) {
    // Rewinds the statement that the previous iteration stepped to its end; it is prepared once,
    // outside the timing.
    stmt.reset();
    int rows = 0;
    while (stmt.step()) ++rows;
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_PlainGroupBy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
