// Short sequences of catalogue writes, with the invariants checked after every step: paths and
// counters, full-text rows, manifests, stored files and nothing left behind.
#include <functional>
#include <string>
#include <vector>

#include "mutations/deep_copy.h"
#include "mutations/move_resource.h"
#include "mutations/recycle.h"
#include "mutations/removal.h"
#include "mutations/template_library.h"
#include "mutations/update_resource.h"
#include "mutations/workspace.h"
#include "writer_fixture.h"

namespace tallow::mutations {
namespace {

struct Step {
  const char* what;
  std::function<void()> run;
};

// The wrappers below fill in `conn` and `profile` and build the params, so a step reads as a
// single call. `move` and `copy` answer the node the real writer returns, which is how a step
// learns the id of a copy.
struct WriterSequencesTest : WriterTest {
  // The check before the first step also takes the first manifest snapshot, so the check after
  // step n looks at the manifests written by step n. Skipping a check would make the next one
  // blame its own step for two.
  void run(const std::vector<Step>& steps) {
    expect_invariants("before the first step");
    for (const Step& step : steps) {
      // The trace puts the step's name on failures inside `step.run()` as well. A failed EXPECT
      // does not end the loop, so later steps still run on whatever state the failed one left.
      SCOPED_TRACE(step.what);
      step.run();
      expect_invariants(step.what);
    }
  }
  queries::ResourceNode move(const std::string& id, const std::string& root,
                             std::optional<std::string> parent) {
    return move_resource_subtree(conn, profile, {id, root, std::move(parent)});
  }
  queries::ResourceNode copy(const std::string& id, const std::string& root,
                             std::optional<std::string> parent,
                             std::optional<std::string> name = std::nullopt) {
    return deep_copy_resource_subtree(conn, profile,
                                      {id, root, std::move(parent), std::move(name)});
  }
  // Sets the name and leaves the other optional fields of the params at their defaults, so that
  // the step asks for a rename and nothing more.
  void rename(const std::string& root, const std::string& id, std::string name) {
    UpdateResourceParams p;
    p.workspace_id = root;
    p.resource_id = id;
    p.name = std::move(name);
    update_resource_node(conn, profile, p);
  }
};

TEST_F(WriterSequencesTest, TreeRenamedMovedCopiedRecycledRestoredAndPurged) {
  const std::string ws = build.workspace("W");
  const std::string other = build.workspace("Other");
  // These ids are empty until a step assigns them. The steps capture them by reference and read
  // them when they run, so a step that uses an id must stand after the one that sets it.
  std::string docs, sub, x, copy_id;
  const ProfileFolder folder = [&] { return profile; };
  // The restore answers 6 because the moved folder holds itself, Sub, x.md, Deep, Er and y.txt.
  // Sub was recycled one step earlier than its parent and still has to come back with it. The copy
  // starts with the same six rows and gains z.bin, so purging it must remove more than 5.
  run({
      {"create a folder", [&] { docs = build.folder(ws, std::nullopt, "Docs"); }},
      {"create a sub-folder", [&] { sub = build.folder(ws, docs, "Sub"); }},
      {"create a file record", [&] { record(ws, std::nullopt, "note.md"); }},
      {"import a file", [&] { x = import_file(ws, sub, "x.txt", "x bytes"); }},
      {"import a file with its folders",
       [&] { import_file(ws, docs, "y.txt", "y bytes", "Deep/Er/y.txt"); }},
      {"rename the top folder", [&] { rename(ws, docs, "Papers"); }},
      {"rename a file", [&] { rename(ws, x, "x.md"); }},
      {"move a file to the root", [&] { move(x, ws, std::nullopt); }},
      {"move the file back into a sub-folder", [&] { move(x, ws, sub); }},
      {"move the folder into another workspace", [&] { move(docs, other, std::nullopt); }},
      {"deep copy it beside itself", [&] { copy_id = copy(docs, other, std::nullopt).id; }},
      {"copy it back into the first workspace",
       [&] { copy(copy_id, ws, std::nullopt, " Again "); }},
      {"import into the copy", [&] { import_file(other, copy_id, "z.bin", "zz"); }},
      {"recycle a sub-folder", [&] { soft_delete_resource_subtrees(conn, folder, other, {sub}); }},
      {"recycle the folder", [&] { soft_delete_resource_subtrees(conn, folder, other, {docs}); }},
      {"restore the folder",
       [&] { EXPECT_EQ(restore_recycled_resources(conn, folder, other, {docs}), 6u); }},
      {"recycle the copy", [&] { soft_delete_resource_subtrees(conn, folder, other, {copy_id}); }},
      {"purge the recycle bin",
       [&] { EXPECT_GT(purge_all_recycled_in_workspace(conn, profile, other), 5u); }},
      {"delete the moved folder for good",
       [&] { hard_delete_resource_subtree(conn, profile, other, {docs}); }},
  });
  // The purge removed the copy and the hard delete removed the moved folder, so Other must be
  // empty. W is not counted, as it still holds note.md and the second copy.
  EXPECT_EQ(count("SELECT COUNT(*) FROM resources WHERE workspace_id = '" + other + "'"), 0);
}

// The library's id goes where a workspace id is expected, in the copies and moves as well as in
// the folder checks at the end.
TEST_F(WriterSequencesTest, LibrariesAndWorkspacesComeAndGoWithTheirFiles) {
  const std::string ws = build.workspace("W");
  const std::string lib = build.library("L");
  std::string folder, copied;
  run({
      {"import a tree",
       [&] {
         // `import_file` answers the id of the file, so the id of the folder made on the way is
         // looked up by name. That must happen before the deep copy, which adds a second tree with
         // the same names.
         import_file(ws, std::nullopt, "a.txt", "a", "Top/A/a.txt");
         folder = text("SELECT id FROM resources WHERE name = 'Top'");
       }},
      {"import into its folder", [&] { import_file(ws, std::nullopt, "b.txt", "b", "Top/b.txt"); }},
      {"deep copy the tree into the library", [&] { copied = copy(folder, lib, std::nullopt).id; }},
      {"move the copy back into the workspace, inside the tree", [&] { move(copied, ws, folder); }},
      {"move it back to the library", [&] { move(copied, lib, std::nullopt); }},
      {"hard delete part of the tree",
       [&] {
         // The library's copy has a folder A too, so the query is narrowed to the workspace. It
         // finds one row because the copy has already been moved out of the tree again.
         const std::string a =
             text("SELECT id FROM resources WHERE name = 'A' AND workspace_id = '" + ws + "'");
         // Two rows go: the folder A and a.txt. Top and b.txt stay, which leaves the workspace
         // deletion something to remove.
         EXPECT_EQ(hard_delete_resource_subtree(conn, profile, ws, {a}), 2u);
       }},
      {"delete the library", [&] { delete_template_library_record(conn, profile, lib); }},
      {"delete the workspace", [&] { delete_workspace_record(conn, profile, ws); }},
  });
  // No workspace filter here: rows of the library and of the workspace must both be gone, and so
  // must their folders on disk, which share one parent directory.
  EXPECT_EQ(count("SELECT COUNT(*) FROM resources"), 0);
  EXPECT_FALSE(fs::exists(profile / "workspaces" / ws));
  EXPECT_FALSE(fs::exists(profile / "workspaces" / lib));
}

}  // namespace
}  // namespace tallow::mutations
