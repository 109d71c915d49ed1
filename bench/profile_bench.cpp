// switch_data_profile in-process: onto a new profile (folder, database, every migration, seed)
// and onto one that exists already (open, check the schema, seed finds both tables filled); and
// the in-memory database of start-up.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "base/fs.h"
#include "db/connection.h"
#include "db/state.h"
#include "profiles/activation.h"
#include "profiles/profile_state.h"
#include "profiles/storage_setup.h"

namespace {

using namespace tallow;

struct Host {
  base::TempDir tmp = base::TempDir::create("profile-bench-");
  app::App app{{.async_threads = 1}};
  db::DbState db{db::open_in_memory_database()};
  profiles::ProfileState profile;

  Host() { profiles::keep_data_root(app.state(), tmp.path()); }
  void switch_to(const std::string& key) {
    benchmark::DoNotOptimize(profiles::switch_data_profile(app, db, profile, {key}));
  }
};

void BM_SwitchToNewProfile(benchmark::State& state) {
  Host host;
  std::int64_t n = 0;
  for (auto _ : state) host.switch_to("user-new-" + std::to_string(n++));
}
BENCHMARK(BM_SwitchToNewProfile)->Unit(benchmark::kMillisecond)->Iterations(40);

// The in-memory database the program builds at start-up: every table and migration.
void BM_OpenInMemoryDatabase(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(db::open_in_memory_database());
}
BENCHMARK(BM_OpenInMemoryDatabase)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_SwitchToExistingProfile(benchmark::State& state) {
  Host host;
  host.switch_to("user-a");
  host.switch_to("user-b");
  bool a = true;
  for (auto _ : state) {
    host.switch_to(a ? "user-a" : "user-b");
    a = !a;
  }
}
BENCHMARK(BM_SwitchToExistingProfile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
