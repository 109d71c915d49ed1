// The manifests the catalogue writers leave on disk, byte for byte, against checked-in files under
// tests/fixtures/manifests/<step>/. Ids and times are fixed through the id and clock seams, so a
// change of any manifest's bytes shows here. Paths name roots and resources by label (the name
// they had when first seen) instead of by id, and leave out the ".velko/" folder. A step's
// "REMOVED" file lists the manifests it removed.
//
// To rewrite the fixtures after an intended change: TM_UPDATE_GOLDEN=1 mutations_tests
// --gtest_filter='GoldenManifests*', then review the diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/time.h"
#include "mutations/deep_copy.h"
#include "mutations/import_paths.h"
#include "mutations/move_resource.h"
#include "mutations/recycle.h"
#include "mutations/removal.h"
#include "mutations/resource_manifest.h"
#include "mutations/template_library.h"
#include "mutations/update_resource.h"
#include "mutations/workspace.h"
#include "support/build_paths.h"
#include "support/counting_ids.h"
#include "support/temp_files.h"
#include "writer_fixture.h"

namespace tallow::mutations {
namespace {

// No data root: an import may read any path.
const base::FileScope anywhere{};

using Files = std::map<std::string, std::string>;  // labelled path -> content

struct GoldenManifests : WriterTest {
  base::ManualClock clock{base::Timestamp{1700000000, 0}};
  base::ScopedClockOverride fixed{clock};
  testing::CountingSource counting;
  base::ScopedRandomOverride ids{counting};
  std::map<std::string, std::string> labels;  // id -> label
  std::set<std::string> used;
  const fs::path fixtures = tallow::testing::fixtures_dir() / "manifests";
  const bool update = std::getenv("TM_UPDATE_GOLDEN") != nullptr;

  // The label of a root or resource id: its name when first seen, made unique with "~2", "~3".
  std::string label(const std::string& id) {
    if (auto it = labels.find(id); it != labels.end()) return it->second;
    std::string name = conn.query_row(
        "SELECT COALESCE((SELECT name FROM workspaces WHERE id = ?1), "
        "(SELECT name FROM template_libraries WHERE id = ?1), "
        "(SELECT name FROM resources WHERE id = ?1))",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, id);
    std::string unique = name;
    for (int n = 2; !used.insert(unique).second; ++n) unique = name + "~" + std::to_string(n);
    labels.emplace(id, unique);
    return unique;
  }

  // Every manifest under the profile's roots (stored files left out), by labelled path.
  Files manifests() {
    Files files;
    const fs::path roots = profile / "workspaces";
    if (!fs::exists(roots)) return files;
    for (const auto& root : fs::directory_iterator(roots)) {
      const fs::path velko = root.path() / ".velko";
      if (!fs::exists(velko)) continue;
      for (const auto& e : fs::recursive_directory_iterator(velko)) {
        const fs::path rel = e.path().lexically_relative(velko);
        if (!e.is_regular_file() || *rel.begin() == "blobs") continue;
        std::string labelled = label(root.path().filename().string());
        for (const fs::path& part : rel) {
          std::string s = part.string();
          if (s.size() == 36 + 5 && s.ends_with(".json")) s = label(s.substr(0, 36)) + ".json";
          labelled += "/" + s;
        }
        files.emplace(labelled, testing::read_file(e.path()));
      }
    }
    return files;
  }

  // What the step wrote or removed, against its fixture folder.
  void check_step(const std::string& step, const Files& before, const Files& after) {
    const fs::path dir = fixtures / step;
    Files written;
    std::string removed;
    for (const auto& [path, text] : after) {
      auto it = before.find(path);
      if (it == before.end() || it->second != text) written.emplace(path, text);
    }
    for (const auto& [path, text] : before)
      if (!after.count(path)) removed += path + "\n";
    if (!removed.empty()) written.emplace("REMOVED", removed);
    if (update) {
      fs::remove_all(dir);
      for (const auto& [path, text] : written) {
        fs::create_directories((dir / path).parent_path());
        base::write_file_atomic(dir / path, text);
      }
      return;
    }
    Files expected;
    if (fs::exists(dir)) {
      for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file())
          expected.emplace(e.path().lexically_relative(dir).string(), testing::read_file(e.path()));
      }
    }
    for (const auto& [path, text] : expected) {
      SCOPED_TRACE(path);
      auto it = written.find(path);
      if (it == written.end()) {
        ADD_FAILURE() << "not written";
        continue;
      }
      EXPECT_EQ(it->second, text);
    }
    for (const auto& [path, text] : written)
      EXPECT_TRUE(expected.count(path)) << "written but not expected: " << path;
  }
};

TEST_F(GoldenManifests, EveryWriterWritesTheCheckedInBytes) {
  std::string ws, shared, lib, docs, note, report, copy;
  base::TempDir local = base::TempDir::create("golden-local-");
  fs::create_directories(local.path() / "Scans");
  base::write_file_atomic(local.path() / "Scans" / "page 1.png", std::string("\x89PNG", 4));

  const ProfileFolder folder = [&] { return profile; };
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"01-create-workspace",
       [&] {
         ws = create_workspace_record(conn, profile, {" Mine ", "personal", {}, "d", {}}).id;
         shared = create_workspace_record(conn, profile, {"Team", "shared", "star", {}, {}}).id;
       }},
      {"02-create-template-library",
       [&] {
         lib = create_template_library_record(conn, profile, {"库", {}, "模板", true}).id;
       }},
      {"03-create-resources",
       [&] {
         docs = insert_resource_node(conn, profile, {ws, {}, "Docs", "folder", {}, {}}).id;
         note = insert_resource_node(conn, profile, {ws, docs, "note.md", "file", {}, {}}).id;
       }},
      {"04-import",
       [&] {
         report = import_file(ws, docs, "report.pdf", "%PDF-1.4", "Reports/2024/report.pdf");
       }},
      {"05-import-from-paths",
       [&] {
         LocalFilesBatch batch = read_local_paths(
             anywhere, profile, ws, {(local.path() / "Scans").string()}, std::nullopt);
         import_files_into_workspace(conn, profile, ws, std::nullopt, std::move(batch.items));
       }},
      {"06-rename-and-describe",
       [&] {
         update_resource_node(conn, profile,
                              {ws,
                               report,
                               "年报 2024.pdf",
                               {},
                               std::vector<std::string>{"年报", "x"},
                               "annual report"});
       }},
      {"07-update-roots",
       [&] {
         update_workspace_record(conn, profile, {ws, "Mine too", "shared", {}, {}});
         update_template_library_record(conn, profile, {lib, {}, "book", {}});
       }},
      {"08-move-within-root",
       [&] {
         move_resource_subtree(conn, profile, {note, ws, std::nullopt});
       }},
      {"09-move-across-roots",
       [&] {
         move_resource_subtree(conn, profile, {docs, shared, {}});
       }},
      {"10-deep-copy",
       [&] {
         copy = deep_copy_resource_subtree(conn, profile, {docs, ws, {}, {}}).id;
       }},
      {"11-recycle", [&] { soft_delete_resource_subtrees(conn, folder, ws, {copy}); }},
      {"12-restore", [&] { restore_recycled_resources(conn, folder, ws, {copy}); }},
      {"13-delete", [&] { hard_delete_resource_subtree(conn, profile, ws, {copy}); }},
  };
  for (const auto& [step, run] : steps) {
    SCOPED_TRACE(step);
    clock.advance_nanos(60'000'000'000);
    const Files before = manifests();
    run();
    check_step(step, before, manifests());
  }

  // A refresh from the rows writes every resource manifest again with the same bytes.
  const Files settled = manifests();
  const std::vector<std::string> all =
      conn.query_map("SELECT id FROM resources ORDER BY id",
                     [](sqlite::Statement& s) { return s.get<std::string>(0); });
  ASSERT_FALSE(all.empty());
  for (const std::string& id : all) refresh_resource_manifest(conn, profile, id);
  EXPECT_EQ(manifests(), settled);
  clock.advance_nanos(60'000'000'000);
  refresh_resource_manifests(conn, profile, all);
  EXPECT_EQ(manifests(), settled);
}

}  // namespace
}  // namespace tallow::mutations
