// The office tool against the Python libraries and pdftoppm, whole commands side by side:
// one cell set and 1,000 cell sets on a 10,000-row workbook (openpyxl load-set-save), a merge of 2,000
// placeholder cells in such a workbook (openpyxl load-replace-save), query plus batch over a DOCX
// of about 100 pages with 500 hits (python-docx doing the same replacement), and page 1 of a PDF
// as a PNG at 72 dpi (pdftoppm), and that DOCX rebuilt on a new document (the tool's dump replayed
// as a batch; python-docx copying paragraphs, runs and tables). Each iteration starts from a
// fresh copy of the input. "cpu_all_ms" is the CPU of the command's whole process tree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/file_copy.h"
#include "base/fs.h"
#include "base/process.h"
#include "process_cpu.h"
#include "support/build_paths.h"
#include "support/document_bombs.h"

namespace {

namespace fs = std::filesystem;

const fs::path kData = tallow::testing::source_dir() / "bench" / "data" / "ploverkit";
const fs::path kTool = tallow::testing::ploverkit_bin();

void run(std::vector<std::string> argv) {
  tallow::base::ProcessOptions options;
  options.argv = std::move(argv);
  options.inherit_env = true;
  options.timeout = std::chrono::minutes(5);
  const tallow::base::ProcessResult r = tallow::base::run_process(options);
  if (r.exit_code != 0) throw std::runtime_error(options.argv[0] + ": " + r.stderr_data);
}

// The inputs, made once per process in a private folder.
const fs::path& inputs() {
  static const tallow::base::TempDir dir = [] {
    tallow::base::TempDir d = tallow::base::TempDir::create("ploverkit-bench-");
    run({"/usr/bin/python3", (kData / "make_fixtures.py").string(), d.path().string()});
    run({kTool.string(), "view", (d.path() / "pages.docx").string(), "pdf", "--out",
         (d.path() / "pages.pdf").string()});
    const std::string hits = (d.path() / "hits.json").string();
    const std::string batch = (d.path() / "replace.json").string();
    run({"/bin/sh", "-c",
         "'" + kTool.string() + "' query '" + (d.path() / "pages.docx").string() +
             "' paragraph --find Marker --json > '" + hits + "' && /usr/bin/python3 '" +
             (kData / "replace_batch.py").string() + "' Marker Sign < '" + hits + "' > '" + batch +
             "'"});
    return d;
  }();
  return dir.path();
}

// Times `command` on a fresh copy of input `name` (passed as {doc}).
template <typename Make>
void timed(benchmark::State& state, const std::string& name, Make command) {
  const fs::path source = inputs() / name;
  const fs::path work = inputs() / ("work-" + name);
  const tallow::bench::ProcessCpu cpu;
  for (auto _ : state) {
    state.PauseTiming();
    tallow::base::copy_file_atomic(source, work, tallow::base::ExistingTarget::Replace);
    state.ResumeTiming();
    run(command(work.string()));
  }
  cpu.report(state);
}

void BM_CellSet_Ploverkit(benchmark::State& state) {
  timed(state, "rows.xlsx", [](const std::string& doc) {
    return std::vector<std::string>{kTool.string(), "set", doc, "/Data/B2", "--prop", "value=0",
                                    "--json"};
  });
}
void BM_CellSet_Openpyxl(benchmark::State& state) {
  timed(state, "rows.xlsx", [](const std::string& doc) {
    return std::vector<std::string>{"/usr/bin/python3", (kData / "openpyxl_set.py").string(), doc,
                                    (inputs() / "cell.json").string()};
  });
}

void BM_CellSets_Ploverkit(benchmark::State& state) {
  timed(state, "rows.xlsx", [](const std::string& doc) {
    return std::vector<std::string>{kTool.string(), "batch", doc, "--input",
                                    (inputs() / "cells.json").string(), "--json"};
  });
}
void BM_CellSets_Openpyxl(benchmark::State& state) {
  timed(state, "rows.xlsx", [](const std::string& doc) {
    return std::vector<std::string>{"/usr/bin/python3", (kData / "openpyxl_set.py").string(), doc,
                                    (inputs() / "cells.json").string()};
  });
}
constexpr const char* kMergeData = R"({"client":"ACME Ltd","amount":"1,200.00"})";
void BM_Merge_Ploverkit(benchmark::State& state) {
  timed(state, "placeholders.xlsx", [](const std::string& doc) {
    return std::vector<std::string>{kTool.string(), "merge", doc, "--data", kMergeData, "--json"};
  });
}
void BM_Merge_Openpyxl(benchmark::State& state) {
  timed(state, "placeholders.xlsx", [](const std::string& doc) {
    return std::vector<std::string>{"/usr/bin/python3", (kData / "openpyxl_merge.py").string(), doc,
                                    kMergeData};
  });
}
void BM_Replace_Ploverkit(benchmark::State& state) {
  timed(state, "pages.docx", [](const std::string& doc) {
    return std::vector<std::string>{"/bin/sh", (kData / "tool_replace.sh").string(), kTool.string(),
                                    doc, "Marker", (inputs() / "replace.json").string()};
  });
}
void BM_Replace_PythonDocx(benchmark::State& state) {
  timed(state, "pages.docx", [](const std::string& doc) {
    return std::vector<std::string>{"/usr/bin/python3", (kData / "docx_replace.py").string(), doc,
                                    "Marker", "Sign"};
  });
}
void BM_DumpReplay_Ploverkit(benchmark::State& state) {
  timed(state, "pages.docx", [](const std::string& doc) {
    return std::vector<std::string>{"/bin/sh", (kData / "tool_dump_replay.sh").string(),
                                    kTool.string(), doc, (inputs() / "copy.docx").string(),
                                    (inputs() / "dump.json").string()};
  });
}
void BM_DumpReplay_PythonDocx(benchmark::State& state) {
  timed(state, "pages.docx", [](const std::string& doc) {
    return std::vector<std::string>{"/usr/bin/python3", (kData / "docx_copy.py").string(), doc,
                                    (inputs() / "copy.docx").string()};
  });
}
void BM_Screenshot_Ploverkit(benchmark::State& state) {
  const std::string pdf = (inputs() / "pages.pdf").string();
  for (auto _ : state)
    run({kTool.string(), "view", pdf, "screenshot", "--out", (inputs() / "page.png").string()});
}
void BM_Screenshot_Pdftoppm(benchmark::State& state) {
  const std::string pdf = (inputs() / "pages.pdf").string();
  for (auto _ : state)
    run({"pdftoppm", "-png", "-r", "72", "-f", "1", "-l", "1", "-singlefile", pdf,
         (inputs() / "ref").string()});
}

// The tool refusing documents past the conversion bounds ("view text"): a document.xml of 900
// MiB under the ratio cap, a 1 MB workbook of 100,000 sheets of one part, a 1 MB zip bomb. The
// tool's own peak resident set comes from GNU time; the refusal must come fast and small.
void BM_PastTheBounds_Ploverkit(benchmark::State& state) {
  static const tallow::base::TempDir dir = tallow::base::TempDir::create("ploverkit-bounds-");
  const char* names[] = {"bomb900.docx", "sheets.xlsx", "zipbomb.docx"};
  const fs::path doc = dir.path() / names[state.range(0)];
  if (!fs::exists(doc)) {
    tallow::base::write_file_atomic(doc, state.range(0) == 0 ? tallow::testing::docx_of_900_mib()
                                         : state.range(0) == 1
                                             ? tallow::testing::xlsx_sheets_of_one_part(100'000, 0)
                                             : tallow::testing::docx_zip_bomb(1024));
  }
  const fs::path peak = dir.path() / "peak";
  double peak_kib = 0;
  for (auto _ : state) {
    tallow::base::ProcessOptions options;
    options.argv = {"/usr/bin/time", "-f",   "%M",         "-o",  peak.string(),
                    kTool.string(),  "view", doc.string(), "text"};
    options.timeout = std::chrono::minutes(5);
    const tallow::base::ProcessResult r = tallow::base::run_process(options);
    if (r.exit_code != 1) {
      state.SkipWithError("the tool did not refuse the document");
      return;
    }
    // GNU time puts "Command exited with non-zero status 1" above the figure.
    const std::string timed = tallow::base::read_file(peak);
    const std::size_t last = timed.find_last_of('\n', timed.size() - 2);
    peak_kib =
        std::max(peak_kib, std::stod(timed.substr(last == std::string::npos ? 0 : last + 1)));
  }
  state.counters["peak_MiB"] = peak_kib / 1024.0;
  state.counters["file_MB"] = static_cast<double>(fs::file_size(doc)) / 1e6;
}
BENCHMARK(BM_PastTheBounds_Ploverkit)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_CellSet_Ploverkit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CellSet_Openpyxl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CellSets_Ploverkit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CellSets_Openpyxl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Merge_Ploverkit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Merge_Openpyxl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Replace_Ploverkit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Replace_PythonDocx)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DumpReplay_Ploverkit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DumpReplay_PythonDocx)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Screenshot_Ploverkit)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Screenshot_Pdftoppm)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
