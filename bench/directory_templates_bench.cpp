// Directory templates over a 1,000-folder tree (10 × 10 × 10): instantiating it bare and with a
// 4 KiB file copied into each folder, beside `cp -r` of the same tree of folders and files on
// disk (the reference, run in the same process); saving the tree with its 1,000 files, the first
// time (every file gets its template) and again (every template reused); listing 1,000 templates.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "db/connection.h"
#include "db/state.h"
#include "directory_templates/catalogue.h"
#include "directory_templates/instantiate.h"
#include "directory_templates/save.h"
#include "mutations/create_resource.h"
#include "mutations/import.h"
#include "mutations/workspace.h"

namespace {

using namespace tallow;
namespace dtpl = tallow::directory_templates;
namespace fs = std::filesystem;

constexpr int kFanOut = 10;  // 10 + 100 + 1,000 folders; the deepest 1,000 are counted
constexpr std::size_t kFileBytes = 4096;

// One profile shared by the benchmarks that work on templates: an in-memory database plus a
// directory on disk. Members initialise in the order written, so tmp must stand before dir, and at
// destruction the temporary directory goes after the members below it.
struct Profile {
  base::TempDir tmp = base::TempDir::create("directory-templates-bench-");
  fs::path dir = tmp.path() / "user-1";
  std::shared_ptr<db::DbState> db = std::make_shared<db::DbState>(db::open_in_memory_database());
  // Captures this, so a Profile must stay where it was built; a copy would go on reading the old
  // object's dir.
  table_templates::ProfileDir profile_dir = [this] { return dir; };
  // These hold ids. The two template ids and listed_folder stay empty until a benchmark first
  // needs them, which marks the work as not yet done.
  std::string workspace, bare, with_files, bare_template, files_template, target, listed_folder;
  int made = 0;

  Profile() {
    // Held until the constructor ends; folder and tree take this open connection instead of
    // locking for themselves.
    auto conn = db->lock();
    workspace = mutations::create_workspace_record(*conn, dir, {"W", "personal", {}, {}, {}}).id;
    target = folder(*conn, std::nullopt, "target");
    bare = tree(*conn, "bare", false);
    with_files = tree(*conn, "files", true);
  }
  std::string folder(sqlite::Connection& conn, const std::optional<std::string>& parent,
                     std::string name) {
    return mutations::insert_resource_node(conn, dir,
                                           {workspace, parent, std::move(name), "folder", {}, {}})
        .id;
  }
  // Three levels of ten folders; with_files puts a 4 KiB file into each of the 1,000 leaves.
  std::string tree(sqlite::Connection& conn, const std::string& name, bool with_files) {
    const std::string root = folder(conn, std::nullopt, name);
    for (int a = 0; a < kFanOut; ++a) {
      const std::string fa = folder(conn, root, "a" + std::to_string(a));
      for (int b = 0; b < kFanOut; ++b) {
        const std::string fb = folder(conn, fa, "b" + std::to_string(b));
        for (int c = 0; c < kFanOut; ++c) {
          const std::string fc = folder(conn, fb, "c" + std::to_string(c));
          if (!with_files) continue;
          mutations::ImportItem item;
          // Single digits keep the names distinct: 1, 2, 3 gives f123.txt. With a fan-out above
          // ten, 1, 0, 10 and 10, 1, 0 would both give f1010.txt.
          item.file_name = "f" + std::to_string(a) + std::to_string(b) + std::to_string(c) + ".txt";
          item.bytes = std::vector<std::uint8_t>(kFileBytes, 'x');
          std::vector<mutations::ImportItem> items;
          items.push_back(std::move(item));
          mutations::import_files_into_workspace(conn, dir, workspace, fc, std::move(items));
        }
      }
    }
    return root;
  }
  dtpl::DirectoryTemplate save(const std::string& name, const std::string& root) {
    return dtpl::save_directory_template_from_folder(
        *db, {std::nullopt, name, std::nullopt, workspace, root, std::nullopt});
  }
};

// Built on the first call, which each caller makes ahead of its timed loop, so creating the two
// trees and importing 1,000 files enters no figure.
Profile& profile() {
  static Profile p;
  return p;
}

void instantiate(benchmark::State& state, const std::string& template_id) {
  Profile& p = profile();
  for (auto _ : state) {
    // The counter lives in the profile, so names in the shared target folder carry on across
    // benchmarks: after copy1 to copy3 the next one starts at copy4. Copies are not removed, so
    // the target grows.
    const std::string name = "copy" + std::to_string(++p.made);
    benchmark::DoNotOptimize(dtpl::instantiate_directory_template(
        p.profile_dir, *p.db, {template_id, p.workspace, p.target, name}));
  }
  // 10 + 100 + 1,000, without the root. The number is written by hand, so a change of kFanOut must
  // be carried over here.
  state.counters["folders"] = 1'110;
}

void BM_InstantiateThousandFolders(benchmark::State& state) {
  Profile& p = profile();
  if (p.bare_template.empty()) p.bare_template = p.save("bare", p.bare).id;
  instantiate(state, p.bare_template);
}
// A fixed count, since each iteration leaves another 1,110 folders and their root in the profile.
BENCHMARK(BM_InstantiateThousandFolders)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_InstantiateThousandFoldersWithFiles(benchmark::State& state) {
  Profile& p = profile();
  if (p.files_template.empty()) p.files_template = p.save("files", p.with_files).id;
  instantiate(state, p.files_template);
}
BENCHMARK(BM_InstantiateThousandFoldersWithFiles)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The reference: the same tree of 1,110 folders and 1,000 files of 4 KiB copied by cp -r.
void BM_ReferenceCpRecursive(benchmark::State& state) {
  base::TempDir tmp = base::TempDir::create("directory-templates-cp-");
  const fs::path source = tmp.path() / "source";
  for (int a = 0; a < kFanOut; ++a)
    for (int b = 0; b < kFanOut; ++b)
      for (int c = 0; c < kFanOut; ++c) {
        const fs::path leaf = source / ("a" + std::to_string(a)) / ("b" + std::to_string(b)) /
                              ("c" + std::to_string(c));
        fs::create_directories(leaf);
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before cp starts.
        std::ofstream(leaf / "f.txt", std::ios::binary) << std::string(kFileBytes, 'x');
      }
  int n = 0;
  for (auto _ : state) {
    // A new destination each time: given an existing directory, cp -r would put source inside it
    // instead of making the copy under that name.
    const std::string command = "cp -r '" + source.string() + "' '" +
                                (tmp.path() / ("copy" + std::to_string(++n))).string() + "'";
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp failed");
  }
}
// Wall time: cp works in a child, which the CPU column misses.
BENCHMARK(BM_ReferenceCpRecursive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SaveThousandFoldersWithFilesFirstTime(benchmark::State& state) {
  Profile& p = profile();
  for (auto _ : state) {
    state.PauseTiming();
    {
      auto conn = p.db->lock();
      // Drops the rows of this type, including any left by earlier benchmarks, so the timed save
      // has to make the file templates again. The inner block gives up the lock before the clock
      // resumes.
      conn->execute("DELETE FROM extraction_templates WHERE template_type = 'file_template'");
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(p.save("first", p.with_files));
  }
}
BENCHMARK(BM_SaveThousandFoldersWithFilesFirstTime)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SaveThousandFoldersWithFilesAgain(benchmark::State& state) {
  Profile& p = profile();
  // Untimed, so the file templates exist before the first measured save, also when a filter runs
  // this benchmark alone.
  p.save("again", p.with_files);
  for (auto _ : state) benchmark::DoNotOptimize(p.save("again", p.with_files));
}
BENCHMARK(BM_SaveThousandFoldersWithFilesAgain)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ListThousandTemplates(benchmark::State& state) {
  Profile& p = profile();
  // With no fixed count the library may call this function several times with growing iteration
  // numbers; the folder id marks the filling as done.
  if (p.listed_folder.empty()) {
    {
      auto conn = p.db->lock();
      p.listed_folder = p.folder(*conn, std::nullopt, "empty");
    }
    // Templates saved by earlier benchmarks count too. With 11 already there, i runs from 11 to
    // 999 and 989 saves bring the list to 1,000.
    const std::size_t have = dtpl::list_directory_templates(*p.db).size();
    for (std::size_t i = have; i < 1'000; ++i) p.save("t" + std::to_string(i), p.listed_folder);
  }
  for (auto _ : state) {
    const auto listed = dtpl::list_directory_templates(*p.db);
    if (listed.size() != 1'000) state.SkipWithError("not 1,000 templates");
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_ListThousandTemplates)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
