// Office document writers: the presentation package of 200 slides (the body of
// build_pptx_from_slides without its catalogue row), the empty files, and Markdown to DOCX of
// 10 KB and 1 MB beside `pandoc -f gfm -o out.docx` on the same text in the same run (target: at
// least 10x faster for both), ours in process and as a whole process (this program started again
// to convert one file, as pandoc is started). "cpu_all_ms" is the CPU of every thread and child
// process, which the CPU column leaves out.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/process.h"
#include "office/docx_writer.h"
#include "office/markdown_convert.h"
#include "office/pptx_writer.h"
#include "process_cpu.h"

namespace {

using tallow::office::Slide;
using tallow::office::SlideLayoutType;
using tallow::office::TextBlock;

std::vector<Slide> deck(int n) {
  std::vector<Slide> slides;
  for (int i = 0; i < n; ++i) {
    Slide s;
    s.layout = i % 2 == 0 ? SlideLayoutType::TitleContent : SlideLayoutType::TwoContent;
    s.title = TextBlock{"Slide " + std::to_string(i) + " <&> 标题", 32.5, std::string("1F2937")};
    s.content = TextBlock{std::string(400, 'x') + "\nsecond line", std::nullopt, std::nullopt};
    s.content_left = TextBlock{"left column text", std::nullopt, std::nullopt};
    s.content_right = TextBlock{"right column text", 18, std::nullopt};
    slides.push_back(std::move(s));
  }
  return slides;
}

void BM_WritePptxPackage200Slides(benchmark::State& state) {
  const std::vector<Slide> slides = deck(200);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string package = tallow::office::write_pptx_package(slides);
    bytes = package.size();
    benchmark::DoNotOptimize(package);
  }
  state.counters["package_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WritePptxPackage200Slides)->Unit(benchmark::kMillisecond);

void BM_WriteEmptyPackages(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(tallow::office::write_empty_pptx_package());
    benchmark::DoNotOptimize(tallow::office::write_empty_docx_package());
  }
}
BENCHMARK(BM_WriteEmptyPackages)->Unit(benchmark::kMicrosecond);

// A report-like text of about `bytes`: headings, paragraphs with inline markup, lists, a table
// and a code block per section, Chinese and English.
std::string markdown_of(std::size_t bytes) {
  std::string out;
  for (int section = 1; out.size() < bytes; ++section) {
    const std::string n = std::to_string(section);
    out += "## Section " + n + " 第" + n + "节\n\n";
    out += "This paragraph has **strong**, *emphasis*, `code` and a [link](https://example.com/" +
           n + ") in it.\n数据与结果的说明文字,包含中文标点。\n\n";
    out += "- first item\n- second item with ~~struck~~ text\n- [x] a finished task\n\n";
    out += "1. one\n2. two\n\n";
    out += "| name | value | note |\n|---|---:|---|\n| a" + n + " | " + n + " | 备注 |\n| b | 2 | x |\n\n";
    out += "```\nint main() { return " + n + "; }\n```\n\n> quoted remark " + n + "\n\n";
  }
  return out;
}

void ours_docx(benchmark::State& state, std::size_t bytes) {
  const std::string markdown = markdown_of(bytes);
  for (auto _ : state) benchmark::DoNotOptimize(tallow::office::markdown_to_docx(markdown));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * markdown.size()));
}

// This program started with kConvertFlag, a Markdown file and a DOCX path writes the DOCX and
// exits.
constexpr const char* kConvertFlag = "--markdown-to-docx";

enum class Converter { Pandoc, OursWholeProcess };

void process_docx(benchmark::State& state, std::size_t bytes, Converter converter) {
  const tallow::base::TempDir tmp = tallow::base::TempDir::create("md-bench-");
  const std::string markdown = markdown_of(bytes);
  const std::string in = (tmp.path() / "in.md").string();
  const std::string out = (tmp.path() / "out.docx").string();
  tallow::base::write_file_atomic(in, markdown);
  tallow::base::ProcessOptions options;
  options.argv = converter == Converter::Pandoc
                     ? std::vector<std::string>{"pandoc", "-f", "gfm", "-o", out, in}
                     : std::vector<std::string>{
                           std::filesystem::read_symlink("/proc/self/exe").string(), kConvertFlag,
                           in, out};
  options.inherit_env = true;
  const tallow::bench::ProcessCpu cpu;
  for (auto _ : state) {
    const auto result = tallow::base::run_process(options);
    if (!result.success()) {
      state.SkipWithError((options.argv[0] + " failed: " + result.stderr_data).c_str());
      return;
    }
  }
  cpu.report(state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * markdown.size()));
}
void pandoc_docx(benchmark::State& state, std::size_t bytes) {
  process_docx(state, bytes, Converter::Pandoc);
}
void ours_docx_whole_process(benchmark::State& state, std::size_t bytes) {
  process_docx(state, bytes, Converter::OursWholeProcess);
}

constexpr std::size_t k10KB = 10 * 1024;
constexpr std::size_t k1MB = 1024 * 1024;

void BM_MarkdownToDocx10KB_Ours(benchmark::State& s) { ours_docx(s, k10KB); }
void BM_MarkdownToDocx10KB_OursWholeProcess(benchmark::State& s) {
  ours_docx_whole_process(s, k10KB);
}
void BM_MarkdownToDocx10KB_Pandoc(benchmark::State& s) { pandoc_docx(s, k10KB); }
void BM_MarkdownToDocx1MB_Ours(benchmark::State& s) { ours_docx(s, k1MB); }
void BM_MarkdownToDocx1MB_OursWholeProcess(benchmark::State& s) {
  ours_docx_whole_process(s, k1MB);
}
void BM_MarkdownToDocx1MB_Pandoc(benchmark::State& s) { pandoc_docx(s, k1MB); }
BENCHMARK(BM_MarkdownToDocx10KB_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkdownToDocx10KB_OursWholeProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MarkdownToDocx10KB_Pandoc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MarkdownToDocx1MB_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MarkdownToDocx1MB_OursWholeProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MarkdownToDocx1MB_Pandoc)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kConvertFlag) == 0) {
    tallow::base::write_file_atomic(argv[3], tallow::office::markdown_to_docx(
                                                 tallow::base::read_file(argv[2])));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
