// Workbook reading: a 10,000 x 20 XLSX written by SheetJS, read whole by our reader and through
// the range converter, beside the reference tool xlsx2csv (installed by
// `scripts/install-deps.sh --bench`) converting the same file, timed as a whole process. And the
// conversion bound: a DOCX whose document.xml inflates to 300 MiB is refused at the 256 MiB
// budget, with the time to the refusal and the memory it took.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "base/fs.h"
#include "base/process.h"
#include "docparse/dispatch.h"
#include "docparse/spreadsheet.h"
#include "docparse/workbook.h"
#include "peak_memory.h"
#include "process_cpu.h"
#include "support/build_paths.h"
#include "support/document_bombs.h"

namespace {

const std::string kWorkbook =
    (tallow::testing::source_dir() / "bench" / "data" / "sheet_10000x20.xlsx").string();

void BM_ReadXlsx10000x20(benchmark::State& state) {
  std::size_t cells = 0;
  const tallow::bench::ProcessCpu cpu;
  for (auto _ : state) {
    const auto workbook = tallow::docparse::open_workbook(kWorkbook);
    const tallow::docparse::Sheet sheet = workbook->read_sheet(0);
    cells = sheet.range.cell_count();
    benchmark::DoNotOptimize(cells);
  }
  cpu.report(state);
  state.counters["cells"] = static_cast<double>(cells);
}
BENCHMARK(BM_ReadXlsx10000x20)->Unit(benchmark::kMillisecond)->UseRealTime();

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
  // The whole CSV is read (a cap ends the child at once, which would time nothing), then dropped.
  options.stdout_cap = std::size_t{256} << 20;
  std::size_t bytes = 0;
  const tallow::bench::ProcessCpu cpu;
  for (auto _ : state) {
    const tallow::base::ProcessResult result = tallow::base::run_process(options);
    if (!result.success()) {
      state.SkipWithError(result.capped() ? "xlsx2csv output passed the cap" : "xlsx2csv failed");
      return;
    }
    bytes = result.stdout_data.size();
  }
  cpu.report(state);
  state.counters["csv_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Reference_Xlsx2Csv10000x20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DocxPastTheInflateBudget(benchmark::State& state) {
  const tallow::base::TempDir dir = tallow::base::TempDir::create("docparse-bench-");
  const std::filesystem::path file = dir.path() / "bomb.docx";
  tallow::base::write_file_atomic(file, tallow::testing::docx_package(300, 200));
  const tallow::bench::PeakMemory memory;
  for (auto _ : state) {
    try {
      tallow::docparse::parse_document_file(file);
      state.SkipWithError("the document converted");
      return;
    } catch (const tallow::docparse::DocParseError& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
  memory.report(state, tallow::docparse::kMaxInflatedBytes, "peak_x_budget");
}
BENCHMARK(BM_DocxPastTheInflateBudget)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
