// The catalogue writers on large trees, on a profile database file as the program uses it:
// importing 10,000 files of 4 KiB from local paths beside `cp -r` of the same tree, moving a folder
// with 10,000 descendants (the reply alone, and the reply with the manifests the command writes
// after it), deep-copying 10,000 files, and recycling and restoring a 10,000-node subtree.
//
// Everything a run writes (the source tree, cp's copies, the profiles) stays under one scratch
// folder until the program ends; the folder is then removed by a detached process at idle I/O
// priority. Removing profiles of 10,000 stored files took minutes per profile on a loaded disk, far
// longer than the work measured, so no iteration removes anything.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.h"
#include "db/connection.h"
#include "db/state.h"
#include "mutations/create_resource.h"
#include "mutations/deep_copy.h"
#include "mutations/import.h"
#include "mutations/import_paths.h"
#include "mutations/move_resource.h"
#include "mutations/recycle.h"
#include "mutations/workspace.h"
#include "sqlite/sqlite.h"

namespace {

namespace fs = std::filesystem;
using namespace tallow;

constexpr int kFiles = 10'000;
constexpr int kFolders = 100;

// The run's scratch folder, handed to a detached "rm -rf" when the program exits.
const fs::path& scratch() {
  // Never destroyed, so the exit handler below still finds it.
  static const fs::path* dir = [] {
    std::string pattern = (base::temp_directory() / "bench-writers-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] {
      std::string ionice = "ionice", idle = "-c3", nice = "nice", rm = "rm", rf = "-rf";
      std::string path = scratch().string();
      char* argv[] = {ionice.data(), idle.data(), nice.data(), rm.data(), rf.data(), path.data(),
                      nullptr};
      posix_spawnattr_t attr;
      posix_spawnattr_init(&attr);
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
      pid_t pid = 0;
      posix_spawnp(&pid, "ionice", nullptr, &attr, argv, environ);
      posix_spawnattr_destroy(&attr);
    });
    return new fs::path(pattern);
  }();
  return *dir;
}

// A new folder in the scratch folder.
fs::path scratch_folder(const std::string& prefix) {
  static std::atomic<int> next{0};
  fs::path dir = scratch() / (prefix + std::to_string(next++));
  fs::create_directories(dir);
  return dir;
}

// 10,000 files of 4 KiB in 100 folders, made once.
const fs::path& source_tree() {
  static const fs::path tree = [] {
    const fs::path root = scratch_folder("tree-") / "tree";
    const std::string bytes(4096, 'x');
    for (int f = 0; f < kFolders; ++f) {
      const fs::path folder = root / ("folder-" + std::to_string(f));
      fs::create_directories(folder);
      for (int i = 0; i < kFiles / kFolders; ++i) {
        std::ofstream(folder / ("file-" + std::to_string(i) + ".txt"), std::ios::binary) << bytes;
      }
    }
    return root;
  }();
  return tree;
}

struct Profile {
  fs::path profile = scratch_folder("profile-") / "user-1";
  sqlite::Connection conn = db::open_profile_database(profile);
  std::string ws =
      mutations::create_workspace_record(conn, profile, {"W", "personal", {}, {}, {}}).id;
};

std::string import_tree(Profile& p) {
  // No data root: the scope refuses nothing the bench reads.
  mutations::LocalFilesBatch batch = mutations::read_local_paths(
      base::FileScope{}, p.profile, p.ws, {source_tree().string()}, std::nullopt);
  return mutations::import_files_into_workspace(p.conn, p.profile, p.ws, std::nullopt,
                                                std::move(batch.items))
      .front()
      .id;
}

void BM_CpR_10kFiles(benchmark::State& state) {
  const fs::path& tree = source_tree();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string command =
        "cp -r '" + tree.string() + "' '" + scratch_folder("cp-").string() + "/'";
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp -r failed");
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_ImportFromPaths_10kFiles(benchmark::State& state) {
  source_tree();
  for (auto _ : state) {
    state.PauseTiming();
    auto p = std::make_unique<Profile>();
    state.ResumeTiming();
    benchmark::DoNotOptimize(import_tree(*p));
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

// A folder of the tree moved between two parents, each iteration one move.
void BM_MoveFolderWith10kDescendants(benchmark::State& state) {
  Profile p;
  const std::string tree = import_tree(p);
  const std::string a =
      mutations::insert_resource_node(p.conn, p.profile, {p.ws, {}, "A", "folder", {}, {}}).id;
  const std::string b =
      mutations::insert_resource_node(p.conn, p.profile, {p.ws, {}, "B", "folder", {}, {}}).id;
  bool to_a = true;
  for (auto _ : state) {
    // The reply: the command leaves the subtree's manifests to a pass after it.
    mutations::ManifestBacklog later;
    mutations::move_resource_subtree(p.conn, p.profile, {tree, p.ws, to_a ? a : b}, &later);
    to_a = !to_a;
  }
  state.SetItemsProcessed(state.iterations() * (kFiles + kFolders + 1));
}

// The same move with the pass that writes its 10,101 manifests after the reply, both timed;
// "manifests_ms" is the pass alone.
void BM_MoveFolderWith10kDescendantsAndItsManifests(benchmark::State& state) {
  Profile p;
  const std::string tree = import_tree(p);
  const std::string a =
      mutations::insert_resource_node(p.conn, p.profile, {p.ws, {}, "A", "folder", {}, {}}).id;
  const std::string b =
      mutations::insert_resource_node(p.conn, p.profile, {p.ws, {}, "B", "folder", {}, {}}).id;
  const db::DbState db(std::move(p.conn));
  bool to_a = true;
  double manifests_seconds = 0;
  for (auto _ : state) {
    mutations::ManifestBacklog later;
    {
      auto conn = db.lock();
      mutations::move_resource_subtree(*conn, p.profile, {tree, p.ws, to_a ? a : b}, &later);
    }
    const auto start = std::chrono::steady_clock::now();
    mutations::write_manifest_backlog(db, db.connection_epoch(), p.profile, later);
    manifests_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    to_a = !to_a;
  }
  state.counters["manifests_ms"] =
      benchmark::Counter(manifests_seconds * 1e3, benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * (kFiles + kFolders + 1));
}

void BM_DeepCopy_10kFiles(benchmark::State& state) {
  Profile p;
  const std::string tree = import_tree(p);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        mutations::deep_copy_resource_subtree(p.conn, p.profile, {tree, p.ws, {}, {}}));
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

// Recycling (Arg 0) or restoring (Arg 1) the whole tree; the other half of each round is not
// timed. The reply: the command leaves the subtree's manifests to a pass after it.
void BM_RecycleOrRestore_10kNodes(benchmark::State& state) {
  Profile p;
  const std::string tree = import_tree(p);
  const bool restore = state.range(0) == 1;
  const mutations::ProfileFolder folder = [&] { return p.profile; };
  for (auto _ : state) {
    mutations::ManifestBacklog later;
    if (restore) {
      state.PauseTiming();
      mutations::soft_delete_resource_subtrees(p.conn, folder, p.ws, {tree}, &later);
      state.ResumeTiming();
      mutations::restore_recycled_resources(p.conn, folder, p.ws, {tree}, &later);
    } else {
      mutations::soft_delete_resource_subtrees(p.conn, folder, p.ws, {tree}, &later);
      state.PauseTiming();
      mutations::restore_recycled_resources(p.conn, folder, p.ws, {tree}, &later);
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(state.iterations() * (kFiles + kFolders + 1));
}

// Wall time: cp works in a child and the import on several threads, which the CPU column misses.
BENCHMARK(BM_CpR_10kFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ImportFromPaths_10kFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_MoveFolderWith10kDescendants)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_MoveFolderWith10kDescendantsAndItsManifests)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);
BENCHMARK(BM_DeepCopy_10kFiles)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RecycleOrRestore_10kNodes)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
