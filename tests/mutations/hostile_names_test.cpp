// Every string of the Big List of Naughty Strings as a resource name, through create, rename, move
// and export, with the catalogue invariants checked after each step. A name either works or is
// refused with its exact error, and a refusal changes nothing.
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/unicode.h"
#include "json/codec.h"
#include "mutations/create_resource.h"
#include "mutations/export.h"
#include "mutations/move_resource.h"
#include "mutations/update_resource.h"
#include "support/build_paths.h"
#include "writer_fixture.h"

namespace tallow::mutations {
namespace {

std::vector<std::string> naughty_strings() {
  std::ifstream in(tallow::testing::fixtures_dir().string() + "/blns/blns.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return json::from_text<std::vector<std::string>>(text);
}

// The refusal a name must get, or "" when it must work.
std::string expected_refusal(const std::string& name) {
  if (base::trim(name).empty()) return "validation: name must not be empty";
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) {
      return "validation: name must not contain '/', '\\' or control characters";
    }
  }
  if (name == "." || name == "..") return "validation: name must not be '.' or '..'";
  return "";
}

struct HostileNamesTest : WriterTest {
  // Runs `call` for each name: the names that must work work; then those that must be refused get
  // their texts and leave the catalogue and the profile's files as they were.
  void for_each_name(const std::vector<std::string>& names,
                     const std::function<void(std::size_t)>& call) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (expected_refusal(names[i]).empty()) {
        EXPECT_EQ(error_of([&] { call(i); }), "") << "name: " << names[i];
      }
    }
    const std::string before = catalogue_state();
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string refusal = expected_refusal(names[i]);
      if (!refusal.empty()) {
        EXPECT_EQ(error_of([&] { call(i); }), refusal) << "name: " << names[i];
      }
    }
    EXPECT_EQ(catalogue_state(), before);
  }
};

TEST_F(HostileNamesTest, CreateRenameMoveAndExport) {
  const std::vector<std::string> names = naughty_strings();
  ASSERT_GT(names.size(), 400u);
  const std::string ws = build.workspace("W");
  const std::string top = build.folder(ws, std::nullopt, "Top");

  // Each name has a slot folder holding a plain file, whose content says which slot it is, and a
  // folder for what is made with the name, all imported at once.
  std::vector<ImportItem> items;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string content = "slot " + std::to_string(i);
    ImportItem item;
    item.file_name = "plain.txt";
    item.relative_path = "slot-" + std::to_string(i) + "/plain.txt";
    item.bytes = std::vector<std::uint8_t>(content.begin(), content.end());
    item.size = static_cast<std::int64_t>(content.size());
    items.push_back(std::move(item));
    ImportItem keep;
    keep.file_name = "keep.txt";
    keep.relative_path = "dest-" + std::to_string(i) + "/keep.txt";
    keep.bytes = std::vector<std::uint8_t>{};
    keep.size = 0;
    items.push_back(std::move(keep));
  }
  import_files_into_workspace(conn, profile, ws, top, std::move(items));
  const auto id_at = [&](const std::string& path) {
    return conn.query_row(
        "SELECT id FROM resources WHERE rel_path = ?1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, path);
  };
  std::vector<std::string> files, dests;
  for (std::size_t i = 0; i < names.size(); ++i) {
    files.push_back(id_at("Top/slot-" + std::to_string(i) + "/plain.txt"));
    dests.push_back(id_at("Top/dest-" + std::to_string(i)));
  }
  expect_invariants("the slots");

  std::map<std::size_t, std::string> folders;  // slot to the folder made with its name
  for_each_name(names, [&](std::size_t i) {
    folders[i] = insert_resource_node(conn, profile, {ws, dests[i], names[i], "folder", {}, {}}).id;
  });
  expect_invariants("create a folder of each name");

  for_each_name(names, [&](std::size_t i) {
    UpdateResourceParams p;
    p.workspace_id = ws;
    p.resource_id = files[i];
    p.name = names[i];
    update_resource_node(conn, profile, p);
  });
  expect_invariants("rename each file to its name");

  std::size_t moved = 0;
  for (const auto& [i, folder] : folders) {
    EXPECT_EQ(error_of([&] {
                move_resource_subtree(conn, profile, {files[i], ws, folder});
              }),
              "")
        << "name: " << names[i];
    EXPECT_EQ(rel_path(files[i]),
              "Top/dest-" + std::to_string(i) + "/" + names[i] + "/" + names[i]);
    ++moved;
  }
  EXPECT_EQ(moved, folders.size());
  expect_invariants("move each file into the folder of its name");

  // Every file arrives inside the target with its own content, whatever its name.
  const base::TempDir target = base::TempDir::create("hostile-export-");
  const ExportReport report =
      export_resources_to_folder(conn, profile, {ws, {}, target.path().string()});
  EXPECT_THAT(report.failed, ::testing::IsEmpty());
  EXPECT_EQ(report.copied, 2 * names.size());
  std::multiset<std::string> exported, expected;
  for (fs::recursive_directory_iterator it(target.path()), end; it != end; ++it) {
    if (it->is_regular_file()) exported.insert(testing::read_file(it->path()));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    expected.insert("slot " + std::to_string(i));
    expected.insert("");  // the file that keeps the dest folder
  }
  EXPECT_EQ(exported, expected);
  expect_invariants("export the workspace");
}

}  // namespace
}  // namespace tallow::mutations
