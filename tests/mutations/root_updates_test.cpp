// Updating workspaces and template libraries: what a request leaves out keeps its stored value,
// the section follows the type, a locked library keeps its name, the manifest is rewritten, and a
// refused update changes nothing.
#include <optional>
#include <string>

#include "json/codec.h"
#include "queries/trees.h"

#include "mutations/template_library.h"
#include "mutations/workspace.h"
#include "writer_fixture.h"

namespace tallow::mutations {
namespace {

// Updates workspaces and template libraries and compares the returned record, the stored section
// and the manifest file with what was asked for. Each request is a positional list in which an
// empty pair of braces means "not given", so the stored value has to stay. Refused requests are
// run between two catalogue snapshots that must be equal. The two helpers read what the update
// wrote back from disk and from the database, so the tests do not rest on the returned record
// alone.
struct RootUpdatesTest : WriterTest {
  std::string manifest_of(const std::string& root, const char* file) {
    return testing::read_file(resolve_workspace_path(profile, root, std::string(".velko/") + file));
  }
  std::string section_of(const std::string& id) {
    return conn.query_row(
        "SELECT section FROM workspaces WHERE id = ?1",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }, id);
  }
};

// Two updates follow each other, and the second one relies on what the first one stored.
TEST_F(RootUpdatesTest, WorkspaceKeepsWhatIsNotGivenAndTheSectionFollowsTheType) {
  const std::string ws = build.workspace("W");
  build.folder(ws, std::nullopt, "Docs");

  // The name loses its outer blanks. The icon is not given and must still read "folder"
  // afterwards.
  const queries::WorkspaceRecord shared =
      update_workspace_record(conn, profile, {ws, "  New name ", "shared", {}, "about"});
  EXPECT_EQ(shared.name, "New name");
  EXPECT_EQ(shared.type, "shared");
  EXPECT_EQ(shared.icon, "folder");
  EXPECT_EQ(shared.description, "about");
  // The answer carries the folder tree as well as the changed fields, though the request does not
  // touch it.
  ASSERT_EQ(shared.children.size(), 1u);
  EXPECT_EQ(shared.children[0].name, "Docs");
  EXPECT_EQ(section_of(ws), "shares");
  // These searches look for the exact text of the manifest, including the space after each colon,
  // so a change of its layout fails them too.
  EXPECT_NE(manifest_of(ws, "workspace.json").find("\"section\": \"shares\""), std::string::npos);
  EXPECT_NE(manifest_of(ws, "workspace.json").find("\"name\": \"New name\""), std::string::npos);
  EXPECT_NE(manifest_of(ws, "workspace.json").find("\"star\": false"), std::string::npos);

  // Name and description are left out now, so they must keep the values of the first update and
  // not those the workspace was built with. The type goes back to personal, and the section must
  // go back with it.
  const queries::WorkspaceRecord personal =
      update_workspace_record(conn, profile, {ws, {}, "personal", "star", {}});
  EXPECT_EQ(personal.name, "New name");
  EXPECT_EQ(personal.icon, "star");
  EXPECT_EQ(personal.description, "about");
  EXPECT_EQ(section_of(ws), "workspaces");
  EXPECT_NE(manifest_of(ws, "workspace.json").find("\"section\": \"workspaces\""),
            std::string::npos);
  expect_invariants("after the updates");

  struct Refused {
    UpdateWorkspaceParams params;
    std::string error;
  };
  // A blank name is refused, while a missing one means "keep the old name"; the third case leaves
  // the name out and fails on its type alone.
  const std::vector<Refused> refused{
      {{"workspace-missing", "X", {}, {}, {}}, "workspace not found: workspace-missing"},
      {{ws, " \t ", {}, {}, {}}, "validation: workspace name cannot be empty"},
      {{ws, {}, "team", {}, {}},
       "validation: invalid workspace type: team (must be 'personal' / 'shared')"},
  };
  // One snapshot serves the whole loop, since none of the three requests may write.
  const std::string before = catalogue_state();
  for (const Refused& r : refused) {
    EXPECT_EQ(error_of([&] { update_workspace_record(conn, profile, r.params); }), r.error);
  }
  EXPECT_EQ(catalogue_state(), before);
}

// The answer reads only the changed workspace's rows; it must still be that workspace's whole live
// tree, as the listing gives it, with nothing of the others.
TEST_F(RootUpdatesTest, AnUpdatedWorkspaceAnswersWithItsOwnTreeAsTheListingHasIt) {
  const std::string other = build.workspace("Other");
  build.file(other, build.folder(other, std::nullopt, "Elsewhere"), "not-mine.txt");
  const std::string ws = build.workspace("W");
  const std::string docs = build.folder(ws, std::nullopt, "Docs");
  build.file(ws, build.folder(ws, docs, "Inner"), "deep.md");
  build.file(ws, std::nullopt, "top.txt");
  build.recycle(build.file(ws, docs, "gone.txt"));

  const queries::WorkspaceRecord answered =
      update_workspace_record(conn, profile, {ws, "Renamed", {}, {}, {}});
  std::optional<queries::WorkspaceRecord> listed;
  // The listing is read after the update, so both sides carry the new name. The matching record is
  // moved out of the list, which is not used again.
  for (queries::WorkspaceRecord& record : queries::load_workspace_trees(conn)) {
    if (record.id == ws) listed = std::move(record);
  }
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(answered, *listed);
  // Equality alone would also hold if both sides contained the same wrong file. Searching the JSON
  // text covers the tree at every depth.
  EXPECT_EQ(json::to_text(answered).find("not-mine"), std::string::npos);
  EXPECT_EQ(json::to_text(answered).find("gone.txt"), std::string::npos);
  // Docs and top.txt. The sizes are asserted before the elements are used, as a missing one would
  // crash the test rather than fail it.
  ASSERT_EQ(answered.children.size(), 2u);
  ASSERT_TRUE(answered.children[0].children.has_value());
  EXPECT_EQ(answered.children[0].children->size(), 1u);  // Inner; the recycled file is gone
}

// The lock guards the name and nothing else: sending the stored name again is accepted, and a
// different one is refused below.
TEST_F(RootUpdatesTest, LockedLibraryKeepsItsNameButTakesAnIconAndADescription) {
  const std::string lib = build.library("Forms", /*locked=*/true);
  const std::string open = build.library("Open");

  const queries::TemplateLibraryRecord changed =
      update_template_library_record(conn, profile, {lib, "Forms", "box", "kept name"});
  EXPECT_EQ(changed.name, "Forms");
  EXPECT_EQ(changed.icon, "box");
  EXPECT_EQ(changed.description, "kept name");
  EXPECT_TRUE(changed.locked);
  const std::string text = manifest_of(lib, "template_library.json");
  EXPECT_NE(text.find("\"icon\": \"box\""), std::string::npos);
  EXPECT_EQ(text.find("locked"), std::string::npos);  // the update form has no lock mark

  EXPECT_EQ(update_template_library_record(conn, profile, {open, " Renamed ", {}, {}}).name,
            "Renamed");

  // Taken after both accepted updates, so it already holds their changes, and the three refusals
  // must leave it as it is. The last request sets no field at all and still fails, because its
  // library does not exist.
  const std::string before = catalogue_state();
  EXPECT_EQ(error_of([&] {
              update_template_library_record(conn, profile, {lib, "Other", {}, {}});
            }),
            "validation: 模板库 " + lib + " 已锁定,不可改名(系统默认模板库)");
  EXPECT_EQ(error_of([&] {
              update_template_library_record(conn, profile, {open, "  ", {}, {}});
            }),
            "validation: template library name cannot be empty");
  EXPECT_EQ(error_of([&] {
              update_template_library_record(conn, profile, {"library-x", {}, {}, {}});
            }),
            "template library not found: library-x");
  EXPECT_EQ(catalogue_state(), before);
}

}  // namespace
}  // namespace tallow::mutations
