// Workbook reading: a 10,000 x 20 XLSX written by SheetJS, read whole by our reader and through
// the range converter, beside the reference tool xlsx2csv (installed by
// `scripts/install-deps.sh --bench`) converting the same file, timed as a whole process.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "base/process.h"
#include "docparse/spreadsheet.h"
#include "docparse/workbook.h"

namespace {

const std::string kWorkbook = std::string(TM_BENCH_DATA_DIR) + "/sheet_10000x20.xlsx";

void BM_ReadXlsx10000x20(benchmark::State& state) {
  std::size_t cells = 0;
  for (auto _ : state) {
    const auto workbook = tallow::docparse::open_workbook(kWorkbook);
    const tallow::docparse::Sheet sheet = workbook->read_sheet(0);
    cells = sheet.range.cell_count();
    benchmark::DoNotOptimize(cells);
  }
  state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_ReadXlsx10000x20)->Unit(benchmark::kMillisecond);

void BM_ParseSpreadsheetRange10000x20(benchmark::State& state) {
  const tallow::docparse::TabularRangeOptions window{std::nullopt, 5000, 2000, 0, 200};
  for (auto _ : state)
    benchmark::DoNotOptimize(tallow::docparse::parse_spreadsheet_range(kWorkbook, window));
}
BENCHMARK(BM_ParseSpreadsheetRange10000x20)->Unit(benchmark::kMillisecond);

void BM_Reference_Xlsx2Csv10000x20(benchmark::State& state) {
  if (!std::filesystem::exists("/usr/bin/xlsx2csv")) {
    state.SkipWithError("xlsx2csv is not installed (scripts/install-deps.sh --bench)");
    return;
  }
  tallow::base::ProcessOptions options;
  options.argv = {"/usr/bin/xlsx2csv", kWorkbook};
  options.inherit_env = true;
  options.stdout_cap = 1;  // read and dropped
  for (auto _ : state) {
    const tallow::base::ProcessResult result = tallow::base::run_process(options);
    if (!result.success()) state.SkipWithError("xlsx2csv failed");
  }
}
BENCHMARK(BM_Reference_Xlsx2Csv10000x20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
