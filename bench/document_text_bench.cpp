// Document conversion beside the reference tools, on the same files in one run:
//   DOCX to text: ours in process, and ours as a whole process (this program started again to
//   convert one file, as pandoc is started), against `pandoc -t plain` (target: at least 10x);
//   PDF to text: ours, child process included, against `pdftotext` (target: at least 0.8x).
// The files are the checked-in fixtures (chapters 8 and 9 of Debian's reference manual made into
// DOCX and PDF by LibreOffice) and Debian's whole reference manual as PDF when debian-reference-en
// is installed. pandoc comes with `scripts/install-deps.sh`. "cpu_all_ms" is the CPU of every
// thread and child process, which the CPU column leaves out.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/process.h"
#include "docparse/dispatch.h"
#include "process_cpu.h"
#include "support/build_paths.h"

namespace {

namespace fs = std::filesystem;
using tallow::docparse::parse_document_file;

const fs::path kFixtures = tallow::testing::fixtures_dir() / "docparse" / "docs";
const fs::path kChapterDocx = kFixtures / "debian-reference-ch08.docx";
const fs::path kLongDocx = kFixtures / "debian-reference-ch09.docx";
const fs::path kChapterPdf = kFixtures / "debian-reference-ch08.pdf";
const fs::path kManualPdf = "/usr/share/debian-reference/debian-reference.en.pdf";

void run_tool(benchmark::State& state, std::vector<std::string> argv) {
  tallow::base::ProcessOptions options;
  options.argv = std::move(argv);
  options.inherit_env = true;
  const tallow::bench::ProcessCpu cpu;
  for (auto _ : state) {
    const auto result = tallow::base::run_process(options);
    if (!result.success()) {
      state.SkipWithError((options.argv[0] + " failed: " + result.stderr_data).c_str());
      return;
    }
    benchmark::DoNotOptimize(result.stdout_data.size());
  }
  cpu.report(state);
}

void ours(benchmark::State& state, const fs::path& path) {
  if (!fs::exists(path)) return state.SkipWithError("file missing");
  const tallow::bench::ProcessCpu cpu;
  for (auto _ : state) benchmark::DoNotOptimize(parse_document_file(path).plain_text.size());
  cpu.report(state);
}

// This program started with kConvertFlag and a file prints the file's text and exits.
constexpr const char* kConvertFlag = "--convert-to-text";

void ours_whole_process(benchmark::State& state, const fs::path& path) {
  run_tool(state, {fs::read_symlink("/proc/self/exe").string(), kConvertFlag, path.string()});
}

void BM_DocxChapter_Ours(benchmark::State& s) { ours(s, kChapterDocx); }
void BM_DocxChapter_Pandoc(benchmark::State& s) {
  run_tool(s, {"pandoc", "-t", "plain", kChapterDocx.string()});
}
void BM_DocxChapter_OursWholeProcess(benchmark::State& s) {
  ours_whole_process(s, kChapterDocx);
}
void BM_DocxLong_Ours(benchmark::State& s) { ours(s, kLongDocx); }
void BM_DocxLong_OursWholeProcess(benchmark::State& s) { ours_whole_process(s, kLongDocx); }
void BM_DocxLong_Pandoc(benchmark::State& s) {
  run_tool(s, {"pandoc", "-t", "plain", kLongDocx.string()});
}
void BM_PdfChapter_Ours(benchmark::State& s) { ours(s, kChapterPdf); }
void BM_PdfChapter_Pdftotext(benchmark::State& s) {
  run_tool(s, {"pdftotext", "-enc", "UTF-8", kChapterPdf.string(), "-"});
}
void BM_PdfManual_Ours(benchmark::State& s) { ours(s, kManualPdf); }
void BM_PdfManual_Pdftotext(benchmark::State& s) {
  if (!fs::exists(kManualPdf)) return s.SkipWithError("debian-reference-en not installed");
  run_tool(s, {"pdftotext", "-enc", "UTF-8", kManualPdf.string(), "-"});
}

BENCHMARK(BM_DocxChapter_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocxChapter_OursWholeProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DocxChapter_Pandoc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DocxLong_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocxLong_OursWholeProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DocxLong_Pandoc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PdfChapter_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfChapter_Pdftotext)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfManual_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfManual_Pdftotext)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], kConvertFlag) == 0) {
    const std::string text = parse_document_file(argv[2]).plain_text;
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
