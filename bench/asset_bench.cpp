// Serving the app scheme from the embedded asset table: one request decompresses its file again
// (Brotli, 4 KiB windows), types it and hands over the bytes. Also the IPC gate's check.
#include <benchmark/benchmark.h>

#include <string>

#include "context/app_config.h"
#include "context/asset_table.h"
#include "context/capability.h"
#include "context/embedded_assets.h"

namespace {

using namespace tallow;

const context::AssetHandle& assets() {
  static const context::AssetHandle handle(context::embedded_asset_table());
  return handle;
}

void serve(benchmark::State& state, const char* path) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    context::AssetResponse r = context::serve_app_request(assets(), path);
    bytes = r.body.size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// A small file: the icon (a few hundred bytes).
void BM_ServeSmallFile(benchmark::State& state) { serve(state, "/favicon.svg"); }
BENCHMARK(BM_ServeSmallFile);

void BM_ServePage(benchmark::State& state) { serve(state, "/"); }
BENCHMARK(BM_ServePage);

// A client-side route: three misses, then the page.
void BM_ServeFallbackRoute(benchmark::State& state) { serve(state, "/workspace/42/files"); }
BENCHMARK(BM_ServeFallbackRoute);

// The largest file of the table (the main script of the current interface build).
void BM_ServeLargestFile(benchmark::State& state) {
  std::string key;
  std::size_t largest = 0;
  for (const auto& e : assets().iterate()) {
    if (e.size > largest) {
      largest = e.size;
      key = std::string(e.key);
    }
  }
  serve(state, key.c_str());
}
BENCHMARK(BM_ServeLargestFile)->Unit(benchmark::kMillisecond);

void BM_CheckCommandAccess(benchmark::State& state) {
  static const context::PermissionAuthority authority = context::PermissionAuthority::build();
  const context::CallOrigin local = context::CallOrigin::local();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        authority.check_command_access("plugin:dialog|message", "main", "main", local));
    benchmark::DoNotOptimize(
        authority.check_command_access("list_resource_children", "main", "main", local));
  }
}
BENCHMARK(BM_CheckCommandAccess);

}  // namespace

BENCHMARK_MAIN();
