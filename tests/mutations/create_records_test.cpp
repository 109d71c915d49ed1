// The record constructors a new profile's seed uses: creating a resource, a workspace and a
// template library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/time.h"
#include "db/connection.h"
#include "json/reader.h"
#include "json/writer.h"
#include "mutations/catalog_error.h"
#include "mutations/create_resource.h"
#include "mutations/resource_kind.h"
#include "mutations/template_library.h"
#include "mutations/workspace.h"
#include "sqlite/sqlite.h"
#include "support/storage_testing.h"

namespace tallow::mutations {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

// The clock stands at 1700000000 seconds, which is 2023-11-14T22:13:20 UTC, so the tests can
// compare timestamps as literals. `fixed` refers to `clock` and must stay declared after it, so
// that the override is taken off before the clock is destroyed.
struct CreateRecordsTest : testing::ProfileDatabaseTest {
  base::ManualClock clock{base::Timestamp{1700000000, 0}};
  base::ScopedClockOverride fixed{clock};

  // Resources and their full-text rows are added together, so a refused insert that left a row in
  // just one of the two tables still changes the sum.
  std::int64_t rows() {
    return count("SELECT (SELECT COUNT(*) FROM resources) + (SELECT COUNT(*) FROM resources_fts)");
  }
};

TEST_F(CreateRecordsTest, WorkspaceAndLibraryRowsManifestsAndRecords) {
  // The name is given with spaces around it and three optional fields unset; the checks below
  // expect "Team" and the default for each field left out.
  const queries::WorkspaceRecord ws = create_workspace_record(
      conn, profile, {"  Team  ", "shared", std::nullopt, std::nullopt, std::nullopt});
  // Ids differ from run to run, so only the shape is checked: a "workspace-" prefix and a version
  // 4 UUID, whose third group starts with 4 and fourth with 8, 9, a or b. The later texts splice
  // in the actual id.
  EXPECT_THAT(ws.id,
              ::testing::MatchesRegex(
                  "workspace-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  EXPECT_EQ(
      json::to_text(ws),
      R"({"id":")" + ws.id + R"(","name":"Team","type":"shared","icon":"folder","children":[]})");
  // The type "shared" is stored as the section "shares". In SQLite a NULL operand makes the whole
  // `||` chain NULL, so this text also shows that the omitted description is stored as an empty
  // string.
  EXPECT_EQ(conn.query_row("SELECT name || '|' || section || '|' || star || '|' || locked || '|' "
                           "|| description || '|' || "
                           "manifest_path || '|' || created_at FROM workspaces",
                           [](sqlite::Statement& s) { return s.get<std::string>(0); }),
            "Team|shares|0|0||.velko/workspace.json|2023-11-14T22:13:20+00:00");
  // The manifest is compared byte for byte: keys in alphabetical order, two-space indents and no
  // newline at the end. It holds both the type and the section derived from it.
  EXPECT_EQ(read_file(profile / "workspaces" / ws.id / ".velko" / "workspace.json"),
            "{\n  \"description\": \"\",\n  \"icon\": \"folder\",\n  \"id\": \"" + ws.id +
                "\",\n  \"name\": \"Team\",\n  \"section\": \"shares\",\n  \"star\": false,\n  "
                "\"type\": \"shared\",\n"
                "  \"updated_at\": \"2023-11-14T22:13:20+00:00\"\n}");

  const queries::TemplateLibraryRecord lib =
      create_template_library_record(conn, profile, {"库", std::nullopt, "d", true});
  EXPECT_EQ(
      json::to_text(lib),
      R"({"id":")" + lib.id +
          R"(","name":"库","icon":"template_library","description":"d","locked":true,"children":[]})");
  // A library's manifest has its own file name and carries `locked`, where the workspace manifest
  // has section, star and type.
  EXPECT_EQ(read_file(profile / "workspaces" / lib.id / ".velko" / "template_library.json"),
            "{\n  \"description\": \"d\",\n  \"icon\": \"template_library\",\n  \"id\": \"" +
                lib.id +
                "\",\n  \"locked\": true,\n  \"name\": \"库\",\n  \"updated_at\": "
                "\"2023-11-14T22:13:20+00:00\"\n}");

  struct Bad {
    std::function<void()> call;
    const char* error;
  };
  // U+3000, the ideographic space, counts as blank just like the tab, so trimming is not limited
  // to ASCII. The type is matched with its case: "Personal" is refused although "personal" is
  // valid.
  const Bad bad[] = {
      {[&] {
         create_workspace_record(conn, profile, {" \u3000", "personal", {}, {}, {}});
       },
       "validation: workspace name cannot be empty"},
      {[&] {
         create_workspace_record(conn, profile, {"W", "Personal", {}, {}, {}});
       },
       "validation: invalid workspace type: Personal (must be 'personal' / 'shared')"},
      {[&] {
         create_template_library_record(conn, profile, {"\t", {}, {}, {}});
       },
       "validation: template library name cannot be empty"},
  };
  for (const Bad& b : bad) {
    try {
      b.call();
      // Reached only when the call returns without throwing. An exception of another type is not
      // caught here and fails the test by itself.
      ADD_FAILURE() << b.error;
    } catch (const CatalogError& e) {
      EXPECT_STREQ(e.what(), b.error);
    }
  }
  // One workspace and one library were made above, so a total of 2 means the three refused calls
  // added no row.
  EXPECT_EQ(
      count("SELECT (SELECT COUNT(*) FROM workspaces) + (SELECT COUNT(*) FROM template_libraries)"),
      2);
}

TEST_F(CreateRecordsTest, ResourceRowsFullTextCountersAndManifest) {
  const std::string ws = create_workspace_record(conn, profile, {"W", "personal", {}, {}, {}}).id;
  const queries::ResourceNode docs = insert_resource_node(
      conn, profile, {ws, std::nullopt, "Docs", "folder", "icon", std::nullopt});
  EXPECT_EQ(docs.rel_path, "Docs");
  // Unlike a workspace name, a resource name keeps its outer spaces. The extension is cut from
  // that untrimmed name and comes out as "docx " with the space, and with this MIME type the kind
  // is "other".
  const queries::ResourceNode file = insert_resource_node(
      conn, profile,
      {ws, docs.id, " 合同:终稿?.docx ", "file", std::nullopt, "application/x-thing"});
  EXPECT_EQ(
      json::to_text(file),
      R"({"id":")" + file.id +
          R"(","name":" 合同:终稿?.docx ","type":"file","resourceKind":"other",)"
          R"("mimeType":"application/x-thing","extension":"docx ","updatedAt":"2023-11-14T22:13:20+00:00",)"
          R"("relPath":"Docs/ 合同:终稿?.docx ","hasChildren":false,"childCount":0,"aiState":"none","securityState":"plain"})");

  // Creating the file also updates its parent's row, so the folder's counters must already show
  // one child.
  EXPECT_EQ(conn.query_row(
                "SELECT has_children || '|' || child_count FROM resources WHERE id = ?1",
                [](sqlite::Statement& s) { return s.get<std::string>(0); }, docs.id),
            "1|1");
  // No content is given, so the size is NULL rather than 0. The conditions are joined into one
  // boolean, so a failure does not tell which column differs.
  EXPECT_EQ(
      conn.query_row(
          "SELECT size_bytes IS NULL AND tags_json IS NULL AND lifecycle = 'draft' AND "
          "ai_created_by = 'user' "
          "AND sensitivity = 'internal' AND manifest_version = 1 FROM resources WHERE id = ?1",
          [](sqlite::Statement& s) { return s.get<bool>(0); }, file.id),
      true);
  // Nothing may follow the last bar: the four remaining text columns are empty strings, since one
  // NULL among them would turn the whole result into NULL.
  EXPECT_EQ(conn.query_row(
                "SELECT name || '|' || rel_path || '|' || tags || description || summary || "
                "structured_text "
                "FROM resources_fts WHERE resource_id = ?1",
                [](sqlite::Statement& s) { return s.get<std::string>(0); }, file.id),
            " 合同:终稿?.docx |Docs/ 合同:终稿?.docx |");

  const json::Value m = json::parse(
      read_file(profile / "workspaces" / ws / ".velko/manifests/resources" / (file.id + ".json")));
  // The exact key count catches a key added to or dropped from the manifest, which the spot checks
  // below would miss.
  ASSERT_EQ(m.as_object().size(), 24u);
  // The stored file's name is not the resource's name: ':' and '?' each become '_', while the
  // spaces at both ends stay.
  EXPECT_EQ(m.find("storage_path")->as_string(), ".velko/blobs/" + file.id + "/ 合同_终稿_.docx ");
  EXPECT_EQ(m.find("parent_id")->as_string(), docs.id);
  EXPECT_EQ(m.find("lifecycle")->as_string(), "draft");
  EXPECT_EQ(m.find("summary_version")->as_uint(), 0u);
  EXPECT_TRUE(m.find("size")->is_null());
  EXPECT_EQ(json::write(*m.find("ai")), R"({"state":"none"})");
  // A folder has no content to store, so its manifest keeps the key with a null value.
  EXPECT_TRUE(json::parse(read_file(profile / "workspaces" / ws / ".velko/manifests/resources" /
                                    (docs.id + ".json")))
                  .find("storage_path")
                  ->is_null());
  EXPECT_FALSE(fs::exists(profile / "workspaces" / ws / ".velko" / "blobs"))
      << "no file content is written";

  // A second workspace lets a case below name a parent that does exist, but in a different
  // workspace.
  const std::string other =
      create_workspace_record(conn, profile, {"Other", "personal", {}, {}, {}}).id;
  const std::int64_t before = rows();
  struct Bad {
    CreateResourceParams params;
    std::string error;
  };
  // "File" is refused because the kind is matched with its case. `docs` is reported as not found
  // when asked for through `other`, so the parent lookup is bound to the workspace, and a file as
  // parent gets an error of its own.
  const std::vector<Bad> bad = {
      {{ws, std::nullopt, "   ", "file", {}, {}}, "validation: name must not be empty"},
      {{ws, std::nullopt, "a/b", "file", {}, {}},
       "validation: name must not contain '/', '\\' or control characters"},
      {{ws, std::nullopt, "a\nb", "file", {}, {}},
       "validation: name must not contain '/', '\\' or control characters"},
      {{ws, std::nullopt, "a", "File", {}, {}},
       "validation: kind must be 'folder' or 'file', got 'File'"},
      {{"workspace-nope", std::nullopt, "a", "file", {}, {}},
       "workspace not found: workspace-nope"},
      {{other, docs.id, "a", "file", {}, {}}, "parent resource not found: " + docs.id},
      {{ws, file.id, "a", "file", {}, {}}, "parent must be a folder, got kind=file"},
  };
  for (const Bad& b : bad) {
    try {
      insert_resource_node(conn, profile, b.params);
      ADD_FAILURE() << b.error;
    } catch (const CatalogError& e) {
      EXPECT_EQ(e.text(), b.error);
    }
  }
  // Compared once after all the cases, so none of the refused calls may leave a resource or
  // full-text row.
  EXPECT_EQ(rows(), before);
}

TEST(ResourceKindTest, FirstMatchingRuleWins) {
  struct Case {
    const char* name;
    std::optional<std::string> mime;
    const char* kind;
    const char* expected;
  };
  // The kind "folder" comes before any rule on the name, so "a.md" as a folder stays "folder";
  // "Folder" is not that exact word, and the name then gives "markdown". Extensions and MIME types
  // match in any case, a generic MIME type does not hide the ".pdf" ending, and ".md" counts as an
  // extension with nothing before it.
  const Case cases[] = {
      {"readme.MD", std::nullopt, "file", "markdown"},
      {"notes", "text/x-markdown", "file", "markdown"},
      {"report.pdf", "application/octet-stream", "file", "pdf"},
      {"deck", "application/vnd.openxmlformats-officedocument.presentationml.presentation", "file",
       "presentation"},
      {"sheet", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "file",
       "spreadsheet"},
      {"doc", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "file",
       "document"},
      {"x", "application/msword", "file", "document"},
      {"notes.TXT", std::nullopt, "file", "document"},
      {"scan.TIFF", std::nullopt, "file", "image"},
      {"logo", "IMAGE/SVG+XML", "file", "image"},
      {"data.xlsm", std::nullopt, "file", "other"},
      {"archive.tar.gz", std::nullopt, "file", "other"},
      {"README", std::nullopt, "file", "other"},
      {".md", std::nullopt, "file", "markdown"},
      {"a.md", std::nullopt, "folder", "folder"},
      {"a.md", std::nullopt, "Folder", "markdown"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(infer_resource_kind(c.name, c.mime, c.kind), c.expected) << c.name;
}

}  // namespace
}  // namespace tallow::mutations
