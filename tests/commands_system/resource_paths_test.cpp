/*
 * Covers how resources and dropped paths become absolute paths. The first three tests create
 * records with the fixture and ask the commands for the paths of one file, of a list, and of
 * everything below a folder. The others lay out real files, folders and links and expand them,
 * either through the command or by calling expand_paths_recursive directly, which lets a test pass
 * its own limit. The expected JSON is compared as text, so key order and entry order count.
 */
#include <algorithm>

#include "commands_system/system_fixture.h"
#include "mutations/dropped_paths.h"

namespace tallow::commands::system {
namespace {

using mutations::expand_paths_recursive;
using mutations::ExpandedPath;

// The commands' own scope for the fixture's data root and profile.
struct ResourcePaths : SystemFixture {
  // Reads through the profile, so it may be called only while one is signed in.
  base::FileScope scope() { return db::outside_path_scope(data_root, *profile); }
};

// Joins the parts without escaping, so names and paths with quotes or backslashes would not match
// the command's JSON.
std::string abs_entry(const std::string& id, const std::string& name, const std::string& path,
                      const std::string& kind) {
  return R"({"resource_id":")" + id + R"(","name":")" + name + R"(","abs_path":")" + path +
         R"(","kind":")" + kind + R"("})";
}

TEST_F(ResourcePaths, BlobPathOfOneStoredFile) {
  // The second argument is the stored content. Without it, as for gone.txt below, the record
  // exists but nothing lies on disk.
  const std::string id = file("a.txt", "a");
  EXPECT_EQ(call("get_resource_blob_path", ids(id)), quoted(blob_path(id, "a.txt").string()));
  EXPECT_EQ(call("get_resource_blob_path", ids(folder("Docs"))),
            "error: get_resource_blob_path: only file kind supported, got folder");
  const std::string gone = file("gone.txt");
  EXPECT_EQ(call("get_resource_blob_path", ids(gone)),
            "error: blob file missing on disk: " + blob_path(gone, "gone.txt").string());
  EXPECT_EQ(call("get_resource_blob_path", ids("nope")),
            "error: resource not found: workspace=" + workspace + ", id=nope");
  // A lone stored file under an outdated name is moved into place first.
  const std::string renamed = file("new.txt");
  // Puts the content under a name that differs from the record's, as the only file stored for that
  // resource.
  testing::write_file(blob_path(renamed, "old.txt"), "x");
  EXPECT_EQ(call("get_resource_blob_path", ids(renamed)),
            quoted(blob_path(renamed, "new.txt").string()));
  EXPECT_EQ(testing::read_file(blob_path(renamed, "new.txt")), "x");
}

TEST_F(ResourcePaths, AbsPathsOfAListKeepOrderAndSkipTheUnknown) {
  // No content is stored for this file, yet its path is still listed below: the list command does
  // not require the file to exist.
  const std::string a = file("a.txt");
  const std::string docs = folder("Docs");
  const std::string docs_path =
      data_root::build_resource_blob_path(profile_dir, workspace, docs, "Docs").string();
  // The unknown id leaves no gap and raises no error, and the id given twice appears twice.
  EXPECT_EQ(call("get_resource_abs_paths", id_list({docs, "nope", a, a})),
            "[" + abs_entry(docs, "Docs", docs_path, "folder") + "," +
                abs_entry(a, "a.txt", blob_path(a, "a.txt").string(), "file") + "," +
                abs_entry(a, "a.txt", blob_path(a, "a.txt").string(), "file") + "]");
  EXPECT_EQ(call("get_resource_abs_paths", id_list({"nope"})), "[]");
}

TEST_F(ResourcePaths, RecursiveAbsPathsListEachFileOnceByIdOrder) {
  const std::string docs = folder("Docs");
  const std::string sub = folder("Sub", docs);
  const std::string empty = folder("Empty");
  std::vector<std::pair<std::string, std::string>> files = {
      {file("x.txt", std::nullopt, docs), "x.txt"},
      {file("y.txt", std::nullopt, sub), "y.txt"},
      {file("z.txt", std::nullopt, sub), "z.txt"},
  };
  const std::string top = file("top.txt");
  // Ids are not known in advance, so the expected order comes from sorting the pairs by id.
  std::sort(files.begin(), files.end());
  std::string expected = "[";
  for (const auto& [id, name] : files) {
    // The text starts as "[", so a length above 1 means an entry is already there and needs a
    // comma.
    if (expected.size() > 1) expected += ",";
    expected += abs_entry(id, name, blob_path(id, name).string(), "file");
  }
  expected += "]";
  // The folder and a file inside it: that file only once.
  EXPECT_EQ(call("get_resource_abs_paths_recursive", id_list({docs, files[1].first})), expected);
  // Folders themselves are not listed, so an empty one gives an empty list.
  EXPECT_EQ(call("get_resource_abs_paths_recursive", id_list({empty})), "[]");
  EXPECT_EQ(call("get_resource_abs_paths_recursive", id_list({top})),
            "[" + abs_entry(top, "top.txt", blob_path(top, "top.txt").string(), "file") + "]");
  // Unlike the plain list, an unknown id fails the whole call, even next to a valid one.
  EXPECT_EQ(call("get_resource_abs_paths_recursive", id_list({top, "nope"})),
            "error: collect_descendant_file_ids: query kind failed: Query returned no rows");
}

TEST_F(ResourcePaths, ExpandingDroppedFoldersAndFiles) {
  const auto drop = tmp.path() / "drop";
  testing::write_file(drop / "Reports" / "a.txt", "a");
  testing::write_file(drop / "Reports" / "sub" / "b.txt", "b");
  // Holds folders only, so it must add no entry to the result.
  std::filesystem::create_directories(drop / "Hollow" / "one" / "two");
  testing::write_file(drop / "loose.md", "m");
  testing::write_file(tmp.path() / "outside" / "secret.txt", "s");
  // A link given at the top is followed; links met below are neither followed nor listed.
  std::filesystem::create_directory_symlink(drop / "Reports", drop / "ReportsLink");
  std::filesystem::create_directory_symlink(tmp.path() / "outside", drop / "Reports" / "link-dir");
  std::filesystem::create_symlink(tmp.path() / "outside" / "secret.txt",
                                  drop / "Reports" / "link-file.txt");

  const std::string reports = (drop / "Reports").string();
  const std::string linked = (drop / "ReportsLink").string();
  const std::string loose = (drop / "loose.md").string();
  // The missing path is skipped without an error. The link is given with a trailing slash, which
  // must not cost it its name in the relative paths.
  auto entries = expand_paths_recursive(scope(), {reports, (drop / "missing").string(), loose,
                                                  (drop / "Hollow").string(), linked + "/"});
  // Sorts one slice of the result, because the order inside a folder depends on the file system.
  // The order of the given paths is kept, which is why fixed positions can be used for the slices.
  auto relatives_of = [](const std::vector<ExpandedPath>& list, std::size_t from,
                         std::size_t count) {
    std::vector<std::string> rel;
    for (std::size_t i = from; i < from + count; ++i) rel.push_back(list[i].relative_path);
    std::sort(rel.begin(), rel.end());
    return rel;
  };
  // Two files from Reports, one loose file and two through ReportsLink make 5. The checks below
  // index into the list, so a wrong size has to end the test.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(relatives_of(entries, 0, 2),
            (std::vector<std::string>{"Reports/a.txt", "Reports/sub/b.txt"}));
  EXPECT_EQ(entries[2], (ExpandedPath{loose, "loose.md"}));
  EXPECT_EQ(relatives_of(entries, 3, 2),
            (std::vector<std::string>{"ReportsLink/a.txt", "ReportsLink/sub/b.txt"}));
  for (const ExpandedPath& e : entries) {
    EXPECT_TRUE(std::filesystem::is_regular_file(e.abs_path)) << e.abs_path;
    EXPECT_EQ(e.abs_path.find("outside"), std::string::npos) << e.abs_path;
  }
  // Files found through the link keep the link's own path and are not rewritten to the folder it
  // points to.
  EXPECT_TRUE(entries[3].abs_path.starts_with(linked + "/")) << entries[3].abs_path;

  EXPECT_EQ(call("expand_paths_recursive", R"({"paths":[]})"), "[]");
  EXPECT_EQ(call("expand_paths_recursive", R"({"paths":[)" + quoted(loose) + "]}"),
            R"([{"absPath":)" + quoted(loose) + R"(,"relativePath":"loose.md"}])");
}

TEST_F(ResourcePaths, ExpansionKeepsToTheScope) {
  testing::write_file(data_root / "keys" / "ai-vendor.key", "k");
  testing::write_file(profile_dir / "auth_vault" / "a.enc", "v");
  const std::string stored = file("in.txt", "x");
  // A path outside the scope refuses the whole expansion, before anything is listed.
  const std::string keys = (data_root / "keys").string();
  // The first path is allowed and the second is not. The answer is an error naming the second,
  // with no partial list.
  EXPECT_EQ(call("expand_paths_recursive", R"({"paths":[)" +
                                               quoted(blob_path(stored, "in.txt").string()) + "," +
                                               quoted(keys) + "]}"),
            "error: 路径不在允许的范围内: " + keys);
  // The workspaces are open: a stored file's folder lists it.
  EXPECT_EQ(
      expand_paths_recursive(scope(), {blob_path(stored, "in.txt").parent_path().string()}).size(),
      1u);
  // A folder that holds the data root lists what lies beside it, nothing inside.
  testing::write_file(tmp.path() / "beside.txt", "b");
  // The key, the vault file and even the stored file all lie under the data root, so only
  // beside.txt may remain. The stored file is listed only when its own folder is given.
  const std::vector<ExpandedPath> around = expand_paths_recursive(scope(), {tmp.path().string()});
  ASSERT_EQ(around.size(), 1u);
  EXPECT_EQ(around[0].abs_path, (tmp.path() / "beside.txt").string());
}

TEST_F(ResourcePaths, ExpansionStopsPastItsEntryLimit) {
  const auto drop = tmp.path() / "many";
  for (int i = 0; i < 6; ++i) testing::write_file(drop / ("f" + std::to_string(i)), "x");
  // Six files with a limit of 6 still pass, so the limit itself is allowed and the folder does not
  // count as an entry.
  EXPECT_EQ(expand_paths_recursive(scope(), {drop.string()}, 6).size(), 6u);
  try {
    expand_paths_recursive(scope(), {drop.string()}, 5);
    // Reached only if the sixth file did not raise the error.
    ADD_FAILURE();
  } catch (const Error& e) {
    // The message carries a fixed figure, whatever limit the caller passed.
    EXPECT_EQ(e.text(), "展开的路径过多（超过 100000 项）");
  }
}

}  // namespace
}  // namespace tallow::commands::system
