/*
 * Runs import_legacy_workspaces on a directory tree and a database, then checks the returned
 * report, the rows, the files under the profile and what is left of the old tree. A successful
 * first run renames state.json to state.json.legacy, so the order of calls within a test matters.
 * Ids already in the database are skipped, not updated. Failures arrive as LegacyImportError, and
 * the tests on bad input and symbolic links then check that the tables are empty and state.json is
 * still in place.
 */
#include "legacy_import/legacy_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "db/connection.h"
#include "json/reader.h"
#include "sqlite/sqlite.h"
#include "support/build_paths.h"
#include "support/storage_testing.h"

namespace tallow::legacy_import {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

using testing::read_file;
using testing::write_file;

// SetUp runs before each test, so each imports from its own copy of the tree. The import renames
// state.json, which must not happen to the shared fixtures.
struct LegacyImportTest : testing::ProfileDatabaseTest {
  fs::path legacy = tmp.path() / "legacy";
  // Must stay declared after legacy: members are initialized in order of declaration, and this
  // initializer reads legacy.
  fs::path state_file = legacy / "state.json";

  void SetUp() override {
    fs::create_directories(profile);
    fs::copy(tallow::testing::fixtures_dir() / "migration" / "basic", legacy,
             fs::copy_options::recursive);
  }
};

TEST_F(LegacyImportTest, ImportsWorkspacesNodesAndStoredFiles) {
  const LegacyImportReport r = import_legacy_workspaces(conn, state_file, profile);
  EXPECT_EQ(r.source_path, state_file.string());
  EXPECT_FALSE(r.already_migrated);
  EXPECT_EQ(r.workspaces_inserted, 2u);
  // Of the five resources one is a folder and four are files, two copied and two missing. The
  // seven manifests are those of two workspaces and five resources, so a missing blob costs a node
  // neither its row nor its manifest.
  EXPECT_EQ(r.resources_inserted, 5u);
  EXPECT_EQ(r.blobs_copied, 2u);
  EXPECT_EQ(r.blobs_missing, 2u);
  EXPECT_EQ(r.manifests_written, 7u);
  EXPECT_EQ(r.legacy_renamed_to, (legacy / "state.json.legacy").string());
  // Siblings are handled from the last to the first.
  EXPECT_THAT(r.warnings,
              ElementsAre("blob missing for resource file-4: " +
                              (legacy / "workspaces/ws-1/.velko/blobs/file-4/report.pdf").string(),
                          "blob missing for resource file-3: " +
                              (legacy / "workspaces/ws-1/.velko/blobs/file-3/Notes.MD").string()));
  EXPECT_FALSE(fs::exists(state_file));

  // text gives the first row only, with its columns joined by |, so two workspaces yield one line
  // here. The queries that need all rows fold them into one with group_concat. A null shows as
  // NULL, so the gap before workspaces is an empty description.
  EXPECT_EQ(text("SELECT id, name, type, icon, description, section, star, manifest_path FROM "
                 "workspaces ORDER BY id"),
            "ws-1|Work|personal|briefcase||workspaces|1|.velko/workspace.json");
  EXPECT_EQ(text("SELECT section, icon FROM workspaces WHERE id = 'ws-2'"), "shares|");
  EXPECT_EQ(text("SELECT group_concat(id || ':' || resource_kind || ':' || rel_path || ':' || "
                 "ifnull(parent_id, '-'), ',') "
                 "FROM (SELECT * FROM resources ORDER BY id)"),
            "file-2:document:Docs/report:folder-1,file-3:markdown:Notes.MD:-,file-4:pdf:custom/"
            "path.pdf:-,"
            "folder-1:folder:Docs:-,node-seven:document:Docs/a:b.txt:folder-1");
  EXPECT_EQ(text("SELECT has_children, child_count FROM resources WHERE id = 'folder-1'"), "1|2");
  EXPECT_EQ(text("SELECT size_bytes, tags_json, ai_state, ai_created_by, security_state, "
                 "sensitivity, manifest_version "
                 "FROM resources WHERE id = 'node-seven'"),
            "5|[\"x\",\"y\"]|none|user|plain|internal|1");
  EXPECT_EQ(text("SELECT ai_state, sensitivity, tags_json FROM resources WHERE id = 'file-3'"),
            "done|secret|NULL");
  EXPECT_EQ(text("SELECT created_at, updated_at FROM resources WHERE id = 'file-2'"),
            "2023-05-06T07:08:09+00:00|2023-05-06T07:08:09+00:00");
  EXPECT_EQ(text("SELECT tags, description, summary, structured_text FROM resources_fts WHERE "
                 "resource_id = 'node-seven'"),
            "x y|||NULL");
  EXPECT_EQ(count("SELECT COUNT(*) FROM resources_fts"), 5);

  // The colon in a:b.txt becomes an underscore in the blob's file name, while rel_path in the row
  // keeps it. The five bytes of hello agree with size_bytes and with the manifest's size.
  EXPECT_EQ(read_file(profile / "workspaces/ws-1/.velko/blobs/node-seven/a_b.txt"), "hello");
  // A given storage path names where the old layout kept the file; it lands where readers look.
  EXPECT_EQ(read_file(profile / "workspaces/ws-1/.velko/blobs/file-2/report"), "legacy doc");
  EXPECT_FALSE(fs::exists(profile / "workspaces/ws-1/docs"));
  EXPECT_EQ(
      json::parse(read_file(profile / "workspaces/ws-1/.velko/manifests/resources/file-2.json"))
          .find("storage_path")
          ->as_string(),
      ".velko/blobs/file-2/report");

  // The row of ws-2 holds the section shares, as checked above, but its manifest says workspaces.
  // Code that reads one cannot count on the other agreeing.
  const json::Value ws2 = json::parse(read_file(profile / "workspaces/ws-2/.velko/workspace.json"));
  EXPECT_EQ(ws2.find("section")->as_string(), "workspaces")
      << "the manifest keeps the file's default";
  EXPECT_FALSE(ws2.find("star")->as_bool());
  const std::string manifest =
      read_file(profile / "workspaces/ws-1/.velko/manifests/resources/node-seven.json");
  const json::Value m = json::parse(manifest);
  EXPECT_EQ(m.find("storage_path")->as_string(), ".velko/blobs/node-seven/a_b.txt");
  EXPECT_EQ(m.find("parent_id")->as_string(), "folder-1");
  EXPECT_EQ(m.find("size")->as_uint(), 5u);
  EXPECT_EQ(m.find("kind")->as_string(), "file");
  EXPECT_TRUE(m.find("sha256")->is_null());
  // Parsing would hide the layout, so the first 25 characters are compared as text: an indent of
  // two spaces, ai as the first key and state as the first key inside it.
  EXPECT_EQ(manifest.substr(0, 25), "{\n  \"ai\": {\n    \"state\": ");
  // A folder's given storage path is recorded but nothing is copied for it.
  EXPECT_EQ(
      json::parse(read_file(profile / "workspaces/ws-1/.velko/manifests/resources/folder-1.json"))
          .find("storage_path")
          ->as_string(),
      "docs");
  EXPECT_FALSE(fs::exists(profile / "workspaces/ws-1/docs/docs"));

  // The renamed file is not found again; a copy of the same content skips everything.
  try {
    import_legacy_workspaces(conn, state_file, profile);
    FAIL();
  } catch (const LegacyImportError& e) {
    EXPECT_EQ(e.text(), "legacy state.json not found at " + state_file.string());
  }
  // The first run left its input at state.json.legacy. Importing a copy named again.json would
  // need that same target name for the rename, so the copy stays where it is and the report
  // carries a warning instead of a new path.
  fs::copy_file(legacy / "state.json.legacy", legacy / "again.json");
  const LegacyImportReport again = import_legacy_workspaces(conn, legacy / "again.json", profile);
  EXPECT_TRUE(again.already_migrated);
  EXPECT_EQ(again.workspaces_skipped, 2u);
  EXPECT_EQ(again.resources_skipped, 5u);
  EXPECT_EQ(again.workspaces_inserted + again.resources_inserted + again.manifests_written +
                again.blobs_copied,
            0u);
  EXPECT_FALSE(again.legacy_renamed_to.has_value()) << "state.json.legacy is never overwritten";
  EXPECT_THAT(again.warnings, ElementsAre((legacy / "state.json.legacy").string() +
                                          " already exists; not overwriting source state.json"));
  EXPECT_TRUE(fs::exists(legacy / "again.json"));
}

// The node old is skipped because its row exists, yet its child new is still visited and inserted
// with old as parent and the path Old/README. The workspace row keeps the name Mine, not W from
// the file. already_migrated is true even though a node was added, so it does not mean that
// nothing was written.
TEST_F(LegacyImportTest, NodesOfAnExistingWorkspaceAreAddedUnderIt) {
  write_file(state_file, R"([{"id":"ws-1","name":"W","type":"personal","children":[
      {"id":"old","name":"Old","type":"folder","children":[{"id":"new","name":"README","type":"file"}]}]}])");
  conn.execute(
      "INSERT INTO workspaces (id, name, type, section, manifest_path, created_at, updated_at) "
      "VALUES ('ws-1', 'Mine', 'personal', 'workspaces', 'm', 't', 't')");
  conn.execute(
      "INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at, "
      "updated_at, "
      "manifest_path) VALUES ('old', 'ws-1', 'folder', 'folder', 'Old', 'Old', 't', 't', 'm')");
  const LegacyImportReport r = import_legacy_workspaces(conn, state_file, profile);
  EXPECT_TRUE(r.already_migrated);
  EXPECT_EQ(r.workspaces_skipped, 1u);
  EXPECT_EQ(r.resources_skipped, 1u);
  EXPECT_EQ(r.resources_inserted, 1u);
  EXPECT_EQ(text("SELECT parent_id, resource_kind, rel_path FROM resources WHERE id = 'new'"),
            "old|other|Old/README");
  EXPECT_EQ(text("SELECT name FROM workspaces"), "Mine");
}

// A folder stays a folder despite its .pdf name (k5), and a given resourceKind wins over the
// extension (k6). Extensions are matched without regard to case, so photo.JPEG is an image, and so
// are MIME types, so Video/MP4 makes clip a video. What follows the dot must match as a whole:
// "jpg png" in k1 and the empty extension in k3 both give other.
TEST_F(LegacyImportTest, KindOfANodeFollowsTheFirstMatchingRule) {
  write_file(state_file, R"([{"id":"ws-1","name":"W","type":"personal","children":[
      {"id":"k1","name":"a.jpg png","type":"file"},
      {"id":"k2","name":"photo.JPEG","type":"file"},
      {"id":"k3","name":"x.","type":"file"},
      {"id":"k4","name":"clip","type":"file","mimeType":"Video/MP4"},
      {"id":"k5","name":"a.pdf","type":"folder"},
      {"id":"k6","name":"a.pdf","type":"file","resourceKind":"custom"}]}])");
  import_legacy_workspaces(conn, state_file, profile);
  EXPECT_EQ(text("SELECT group_concat(id || ':' || resource_kind, ',') FROM (SELECT * FROM "
                 "resources ORDER BY id)"),
            "k1:other,k2:image,k3:other,k4:video,k5:folder,k6:custom");
}

// Folders whose names are not UTF-8 are used as they are; texts show them with U+FFFD.
TEST_F(LegacyImportTest, FoldersWhoseNamesAreNotUtf8) {
  // The byte 0xFF cannot occur in UTF-8, so this name has no exact text form. The test needs a
  // file system that accepts such bytes in names, as those of Linux commonly do.
  const fs::path odd_legacy = tmp.path() / std::string("l\xff");
  const fs::path odd_profile = tmp.path() / std::string("p\xfe") / "user-1";
  const fs::path odd_state = odd_legacy / "state.json";
  write_file(odd_state, R"([{"id":"ws-1","name":"W","type":"personal","children":[
      {"id":"f1","name":"a.txt","type":"file","storagePath":"a.txt"},
      {"id":"f2","name":"b.txt","type":"file","storagePath":"b.txt"}]}])");
  // Only a.txt is created. b.txt is left out so that a warning has to show the odd folder's path.
  // Both storage paths are resolved against workspaces/ws-1 in the old tree.
  write_file(odd_legacy / "workspaces" / "ws-1" / "a.txt", "bytes of a");
  const std::string shown = (tmp.path() / "l\uFFFD").string();

  const LegacyImportReport r = import_legacy_workspaces(conn, odd_state, odd_profile);
  EXPECT_EQ(r.source_path, shown + "/state.json");
  EXPECT_EQ(r.legacy_renamed_to, shown + "/state.json.legacy");
  EXPECT_THAT(r.warnings,
              ElementsAre("blob missing for resource f2: " + shown + "/workspaces/ws-1/b.txt"));
  EXPECT_EQ(read_file(odd_profile / "workspaces" / "ws-1" / ".velko/blobs/f1/a.txt"), "bytes of a");
  EXPECT_TRUE(fs::exists(odd_profile / "workspaces" / "ws-1" / ".velko" / "workspace.json"));
  EXPECT_TRUE(fs::exists(odd_legacy / "state.json.legacy"));
  try {
    import_legacy_workspaces(conn, odd_state, odd_profile);
    FAIL();
  } catch (const LegacyImportError& e) {
    EXPECT_EQ(e.text(), "legacy state.json not found at " + shown + "/state.json");
  }
}

// The cases share one database and one profile, so the checks after each case also guarantee a
// clean start for the next: no rows, no workspaces folder, and state.json not renamed.
TEST_F(LegacyImportTest, BadInputIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Left without its closing brace so that each case can append fields. It is 38 characters long,
  // so after the opening bracket the appended text starts at column 40. In the star case the value
  // 1 then sits at column 48, the column in the message. Changing this string shifts the expected
  // columns.
  const std::string ws = R"({"id":"w","name":"n","type":"personal")";
  // Syntax and type errors carry a position; the refused ids, names and storage paths sit in
  // well-formed JSON and are quoted without one. Input that is not UTF-8 is reported as an io
  // error instead. In the last case the outer array and the object take two levels and the
  // brackets start at column 45, so column 170 is the 126th bracket, which opens level 128.
  const std::vector<Case> cases = {
      {"\xEF\xBB\xBF[]", "invalid legacy state.json: expected value at line 1 column 1"},
      {R"({"id":"w"})",
       "invalid legacy state.json: invalid type: map, expected a sequence at line 1 column 0"},
      {"[] x", "invalid legacy state.json: trailing characters at line 1 column 4"},
      {"[" + ws + R"(,"children":[{"id":"a","name":"b"}]}])",
       "invalid legacy state.json: missing field `type` at line 1 column 73"},
      {"[" + ws + R"(,"children":[{"id":"a","name":"b","type":"file","rawSizeBytes":-1}]}])",
       "invalid legacy state.json: invalid value: integer `-1`, expected u64 at line 1 column 104"},
      {"[" + ws + R"(,"children":[{"id":"a","name":"b","type":"file","rawSizeBytes":1.5}]}])",
       "invalid legacy state.json: invalid type: floating point `1.5`, expected u64 at line 1 "
       "column 105"},
      {"[" + ws + R"(,"star":1}])",
       "invalid legacy state.json: invalid type: integer `1`, expected a boolean at line 1 column "
       "48"},
      {"[" + ws + R"(,"id":"x"}])",
       "invalid legacy state.json: duplicate field `id` at line 1 column 44"},
      {"[" + ws + R"(,"children":null}])",
       "invalid legacy state.json: invalid type: null, expected a sequence at line 1 column 55"},
      {"\xff[]", "io: stream did not contain valid UTF-8"},
      {R"([{"id":"..","name":"n","type":"personal"}])",
       "invalid legacy state.json: unsafe workspace id `..`"},
      {R"([{"id":"a/b","name":"n","type":"personal"}])",
       "invalid legacy state.json: unsafe workspace id `a/b`"},
      {"[" + ws +
           R"(,"children":[{"id":"x","name":"b","type":"folder","children":[{"id":"..","name":"c","type":"file"}]}]}])",
       "invalid legacy state.json: unsafe node id `..`"},
      {"[" + ws +
           R"(,"children":[{"id":"a","name":"b","type":"file","storagePath":"../../../etc/passwd"}]}])",
       "invalid legacy state.json: unsafe storagePath `../../../etc/passwd`"},
      {"[" + ws +
           R"(,"children":[{"id":"a","name":"b","type":"file","storagePath":"/etc/passwd"}]}])",
       "invalid legacy state.json: unsafe storagePath `/etc/passwd`"},
      {"[" + ws + R"(,"children":[{"id":"a","name":"x/y","type":"file"}]}])",
       "invalid legacy state.json: unusable node name `x/y`"},
      // An unknown key is skipped, but within the nesting limit like every value.
      {"[" + ws + R"(,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}]",
       "invalid legacy state.json: recursion limit exceeded at line 1 column 170"},
  };
  for (const Case& c : cases) {
    write_file(state_file, c.text);
    try {
      import_legacy_workspaces(conn, state_file, profile);
      ADD_FAILURE() << "no error for " << c.text;
    } catch (const LegacyImportError& e) {
      EXPECT_EQ(e.text(), c.error) << c.text;
    }
    EXPECT_TRUE(fs::exists(state_file));
    EXPECT_FALSE(fs::exists(profile / "workspaces"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces") + count("SELECT COUNT(*) FROM resources"),
              0);
  }
}

// A link in place of a blob's source is an error that undoes the whole import, unlike a missing
// source, which only gives a warning. The rows are gone afterwards and state.json is kept, so the
// second half can import again.
TEST_F(LegacyImportTest, SymbolicLinksInTheLegacyTreeAreRefusedAndRolledBack) {
  write_file(tmp.path() / "outside" / "secret", "secret");
  fs::remove(legacy / "workspaces/ws-1/docs/report.doc");
  fs::create_symlink(tmp.path() / "outside" / "secret", legacy / "workspaces/ws-1/docs/report.doc");
  try {
    import_legacy_workspaces(conn, state_file, profile);
    FAIL();
  } catch (const LegacyImportError& e) {
    EXPECT_EQ(e.text(), "io: symbolic link not followed: " +
                            (legacy / "workspaces/ws-1/docs/report.doc").string());
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces") + count("SELECT COUNT(*) FROM resources"), 0);
  EXPECT_FALSE(fs::exists(profile / "workspaces/ws-1/docs/report.doc"));
  EXPECT_TRUE(fs::exists(state_file));

  // Now the link is a folder on the way to the file. The earlier link is removed first, so docs is
  // the only one left, and the call must throw because of a parent folder, not the file itself.
  fs::remove(legacy / "workspaces/ws-1/docs/report.doc");
  fs::rename(legacy / "workspaces/ws-1/docs", tmp.path() / "outside" / "docs");
  fs::create_symlink(tmp.path() / "outside" / "docs", legacy / "workspaces/ws-1/docs");
  EXPECT_THROW(import_legacy_workspaces(conn, state_file, profile), LegacyImportError);
  EXPECT_EQ(count("SELECT COUNT(*) FROM resources"), 0);
}

}  // namespace
}  // namespace tallow::legacy_import
