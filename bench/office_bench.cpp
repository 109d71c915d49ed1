// Office document writers: the presentation package of 200 slides (the body of
// build_pptx_from_slides without its catalogue row), and the empty files.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "office/docx_writer.h"
#include "office/pptx_writer.h"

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

}  // namespace

BENCHMARK_MAIN();
