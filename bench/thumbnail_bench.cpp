// A picture's card thumbnail beside `vipsthumbnail -s 400x184` of the same file (libvips-tools,
// scripts/install-deps.sh --bench), both writing a JPEG of the same size (for this landscape
// photograph, the card's cover box binds its height: 276 × 184):
// - image_thumbnail of a 24-megapixel JPEG made fresh (its cache files removed outside the timing:
//   hashing the file, decoding it shrunk on load, encoding and writing the thumbnail and its key),
//   and the same request answered from the cache;
// - the reference as a whole process, and the same process over a 4 × 4 picture: its start-up and
//   library start, which our in-process call does not pay;
// - for scale, the whole picture decoded, as a card that loads the stored file must.
// The photograph is made once for the run: noise over colour gradients, about as large as a camera's
// JPEG of that size. "cpu_all_ms" counts every thread (libvips's workers) and the children.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/fs.h"
#include "base/process.h"
#include "imaging/image_decoder.h"
#include "preview/preview_image.h"
#include "process_cpu.h"
#include "synthetic_photo.h"

namespace {

using namespace tallow;
namespace fs = std::filesystem;

base::ProcessResult run(std::vector<std::string> argv) {
  base::ProcessOptions o;
  o.argv = std::move(argv);
  o.inherit_env = true;
  o.timeout = std::chrono::minutes(2);
  return base::run_process(o);
}

void must(const base::ProcessResult& r, const char* what) {
  if (!r.success()) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.stderr_data.c_str());
    std::exit(1);
  }
}

using bench::vips_failed;

struct Photo {
  base::TempDir tmp = base::TempDir::create("thumbnail-bench-");
  fs::path jpeg = tmp.path() / "photo.jpg";
  fs::path tiny = tmp.path() / "tiny.png";
  fs::path cache = tmp.path() / "workspaces" / "w" / "_preview_cache";

  Photo() {
    if (VIPS_INIT("thumbnail_bench") != 0) vips_failed("vips_init");
    base::write_file_atomic(jpeg, bench::synthetic_photo_jpeg(6000, 4000), 0666, base::Flush::No);
    VipsImage* small = nullptr;
    if (vips_black(&small, 4, 4, "bands", 3, nullptr) != 0 ||
        vips_pngsave(small, tiny.c_str(), nullptr) != 0) {
      vips_failed("making the small picture");
    }
    g_object_unref(small);
  }
  preview::ConversionSource source() const { return {jpeg, tmp.path(), "w", "r1"}; }
};

Photo& photo() {
  static Photo p;
  return p;
}

void counters(benchmark::State& state, const Photo& p) {
  state.counters["file_mb"] = static_cast<double>(fs::file_size(p.jpeg)) / 1e6;
}

void quiet(preview::LogLevel, std::string_view) {}

void BM_ImageThumbnail_Fresh24MP(benchmark::State& state) {
  Photo& p = photo();
  counters(state, p);
  const bench::ProcessCpu cpu;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(p.cache, ec);
    state.ResumeTiming();
    const auto made = preview::image_thumbnail(p.source(), preview::ThumbnailMaking::Make, &quiet);
    if (!made) {
      state.SkipWithError("no thumbnail");
      break;
    }
  }
  cpu.report(state);
}
BENCHMARK(BM_ImageThumbnail_Fresh24MP)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_ImageThumbnail_Cached24MP(benchmark::State& state) {
  Photo& p = photo();
  counters(state, p);
  if (!preview::image_thumbnail(p.source(), preview::ThumbnailMaking::Make, &quiet)) {
    state.SkipWithError("no thumbnail");
    return;
  }
  const bench::ProcessCpu cpu;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        preview::image_thumbnail(p.source(), preview::ThumbnailMaking::Make, &quiet));
  }
  cpu.report(state);
}
BENCHMARK(BM_ImageThumbnail_Cached24MP)->Unit(benchmark::kMicrosecond)->UseRealTime();

void vipsthumbnail(benchmark::State& state, const fs::path& input) {
  Photo& p = photo();
  counters(state, p);
  const std::string out = (p.tmp.path() / "tn_%s.jpg").string();
  const bench::ProcessCpu cpu;
  for (auto _ : state)
    must(run({"vipsthumbnail", "-s", "400x184", "-o", out, input.string()}), "vipsthumbnail");
  cpu.report(state);
}

void BM_Vipsthumbnail_S400x184_24MP(benchmark::State& state) { vipsthumbnail(state, photo().jpeg); }
BENCHMARK(BM_Vipsthumbnail_S400x184_24MP)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_Vipsthumbnail_S400x184_Tiny(benchmark::State& state) { vipsthumbnail(state, photo().tiny); }
BENCHMARK(BM_Vipsthumbnail_S400x184_Tiny)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_DecodeWhole24MP(benchmark::State& state) {
  Photo& p = photo();
  counters(state, p);
  const bench::ProcessCpu cpu;
  for (auto _ : state) benchmark::DoNotOptimize(imaging::decode_image_file(p.jpeg).pixels.size());
  cpu.report(state);
}
BENCHMARK(BM_DecodeWhole24MP)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
