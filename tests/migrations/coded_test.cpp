// The migrations whose bodies are code.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/connection.h"
#include "migrations/entries.h"
#include "migrations/mod.h"
#include "migrations/tables.h"
#include "support/association_fixture.h"
#include "support/storage_testing.h"

namespace tallow {
namespace {

using sqlite::Connection;
namespace entries = migrations::entries;

using testing::query_count;

// Reads column 0 of the query's first row and gives nullopt when no row matches, so a test can
// assert that a row is absent. Callers that dereference the result directly rely on the query
// yielding a row.
std::optional<std::string> text(Connection& c, const std::string& sql) {
  return c.query_optional(sql, [](sqlite::Statement& s) { return s.get<std::string>(0); });
}

// The extra strings are spliced in straight after the last fixed column and value, so each must
// start with a comma, list the same number of items in the same order, and carry its own SQL
// quotes: ", summary_version" goes with ", 5". The id is not escaped and also forms the name and
// path, so "r1" becomes "r1.txt".
void add_resource(Connection& c, const std::string& id, const std::string& extra_columns = "",
                  const std::string& extra_values = "") {
  c.execute_batch(
      "INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at,"
      " updated_at, manifest_path" +
      extra_columns + ") VALUES ('" + id + "', 'ws', 'file', 'document', '" + id + ".txt', '" + id +
      ".txt', 't', 't', 'm'" + extra_values + ")");
}

// Runs V017 and V018 as a pair, since what remains depends on both: the first sets the table aside
// under the backup name, the second removes a backup without rows. Each case gets its own
// in-memory database.
TEST(V017V018, RetiredEmbeddingsTableIsSetAsideAndDroppedOnlyWhenEmpty) {
  struct Case {
    const char* name;
    const char* setup;
    // Both flags describe the state after the two entries have run, not between them.
    bool table_after;
    bool backup_after;
  };
  // The cases vary what the table and an earlier backup hold. When both have rows, neither may be
  // lost, so both names must still exist afterwards; an empty table beside a filled backup can go.
  const Case cases[] = {
      {"new database", "", false, false},
      {"empty table: renamed, then the empty backup dropped",
       "CREATE TABLE resource_embeddings (v);", false, false},
      {"table with rows: renamed and kept",
       "CREATE TABLE resource_embeddings (v); INSERT INTO resource_embeddings VALUES (1);", false,
       true},
      {"empty table beside a backup with rows",
       "CREATE TABLE resource_embeddings (v); CREATE TABLE resource_embeddings_bak_v017 (v);"
       " INSERT INTO resource_embeddings_bak_v017 VALUES (1);",
       false, true},
      {"table with rows beside a backup with rows",
       "CREATE TABLE resource_embeddings (v); INSERT INTO resource_embeddings VALUES (1);"
       " CREATE TABLE resource_embeddings_bak_v017 (v); INSERT INTO resource_embeddings_bak_v017 "
       "VALUES (2);",
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn = db::open_in_memory_database();
    conn.execute_batch(c.setup);
    // The second round starts from what the first left behind. In the third case that is a backup
    // with one row and no original table, and the same expectations must hold.
    for (int round = 0; round < 2; ++round) {  // and once more: nothing further happens
      entries::v017_drop_resource_embeddings(conn);
      entries::v018_drop_resource_embeddings_final(conn);
      EXPECT_EQ(conn.table_exists("resource_embeddings"), c.table_after);
      EXPECT_EQ(conn.table_exists("resource_embeddings_bak_v017"), c.backup_after);
    }
    // Each case that expects a backup puts one row in it. In the last case, where the original
    // table has a row too, a count of 1 also shows that the two were not merged.
    if (c.backup_after) {
      EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM resource_embeddings_bak_v017"), 1);
    }
  }
}

TEST(V019, MovesTitleAndFooterOutOfTheFieldMetadata) {
  struct Case {
    const char* name;
    const char* meta;
    // nullopt means the migration must create no row at all, which differs from a row with empty
    // texts.
    std::optional<std::string> row;  // header_center|footer_center|created_at|updated_at
  };
  // One usable text is enough for a row, and the missing side is then stored as empty text. Empty
  // strings, values of another type and metadata that is no JSON object count as nothing to move,
  // and must not make the migration fail.
  const Case cases[] = {
      {"both", R"({"title_html":"<b>T</b>","footer_html":"F"})",
       "<b>T</b>|F|2026-06-23T00:00:00Z|2026-06-23T00:00:00Z"},
      {"title only", R"({"title_html":"T","fields":[]})",
       "T||2026-06-23T00:00:00Z|2026-06-23T00:00:00Z"},
      {"footer only", R"({"footer_html":"F"})", "|F|2026-06-23T00:00:00Z|2026-06-23T00:00:00Z"},
      {"neither", R"({"fields":[]})", std::nullopt},
      {"both empty", R"({"title_html":"","footer_html":""})", std::nullopt},
      {"not strings", R"({"title_html":5,"footer_html":null})", std::nullopt},
      {"not JSON", "{title", std::nullopt},
      {"not an object", R"(["title_html"])", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection conn = db::open_in_memory_database();
    // The recognition row refers to a resource, so the resource has to be inserted first while
    // foreign keys are enforced.
    add_resource(conn, "t1");
    // The source row's time stamps are 'x', so the 2026 stamps expected below can't have been
    // copied from it.
    conn.execute(
        "INSERT INTO file_recognition_results (file_id, data_table_meta, created_at, updated_at)"
        " VALUES ('t1', ?1, 'x', 'x')",
        std::string(c.meta));
    entries::v019_header_footer_data_migration(conn);
    // In SQL, joining with || gives NULL as soon as one operand is NULL, so a match here also
    // proves that none of the four columns is NULL.
    EXPECT_EQ(text(conn,
                   "SELECT header_center || '|' || footer_center || '|' || created_at || '|' ||"
                   " updated_at FROM data_table_header_footer WHERE file_id = 't1'"),
              c.row);
    // The four remaining text columns must be empty and the two flags 0, which joins to "00".
    if (c.row) {
      EXPECT_EQ(*text(conn,
                      "SELECT header_left || header_right || footer_left || footer_right ||"
                      " different_first || different_odd_even FROM data_table_header_footer"),
                "00");
    }
    // The field metadata keeps its keys.
    EXPECT_EQ(*text(conn, "SELECT data_table_meta FROM file_recognition_results"), c.meta);
  }
}

// The two situations in which V019 must not write: a header row that is already there, and a
// recognition row whose resource is missing.
TEST(V019, KeepsAnExistingRowAndPassesOverFilesWithoutResource) {
  Connection conn = db::open_in_memory_database();
  add_resource(conn, "t1");
  conn.execute_batch(
      "INSERT INTO file_recognition_results (file_id, data_table_meta, created_at, updated_at)"
      " VALUES ('t1', '{\"title_html\":\"New\"}', 'x', 'x');"
      "INSERT INTO data_table_header_footer (file_id, header_center, created_at, updated_at)"
      " VALUES ('t1', 'Old', 'c', 'u');"
      // Written without foreign keys by some other connection: its resource row is gone.
      "PRAGMA foreign_keys = OFF;"
      "INSERT INTO file_recognition_results (file_id, data_table_meta, created_at, updated_at)"
      " VALUES ('gone', '{\"title_html\":\"X\"}', 'x', 'x');"
      "PRAGMA foreign_keys = ON;");
  entries::v019_header_footer_data_migration(conn);
  // "Old", "c" and "u" joined: neither the title "New" nor fresh time stamps replaced what the row
  // held.
  EXPECT_EQ(
      *text(conn, "SELECT header_center || created_at || updated_at FROM data_table_header_footer"),
      "Oldcu");
  // The single row belongs to 't1'; the orphan 'gone' got none.
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM data_table_header_footer"), 1);
}

TEST(V020, MovesTemplateLibrariesOnceAndASecondRunChangesNothing) {
  Connection conn = db::open_in_memory_database();
  // As before V020 first ran.
  conn.execute_batch("DROP TABLE workspaces_bak_v02213");
  // The library's values differ from column to column, so a value copied into the wrong column
  // shows up in the joined text checked below.
  conn.execute_batch(
      "INSERT INTO workspaces (id, name, type, icon, description, section, locked, manifest_path,"
      " created_at, updated_at) VALUES"
      " ('ws', 'W', 'personal', 'folder', '', 'workspaces', 0, 'm', 'c', 'u'),"
      " ('lib', 'L', 'template_library', 'tl', 'd', 'workspaces', 1, 'lm', 'lc', 'lu');"
      "INSERT INTO extraction_templates (id, workspace_id, name, schema_json, created_at, "
      "updated_at)"
      " VALUES ('tpl', 'lib', 'T', '{}', 'c', 'u');");
  add_resource(conn, "in-lib");
  add_resource(conn, "in-ws");
  // add_resource puts each resource in workspace 'ws', so the library's own resource is moved by
  // hand.
  conn.execute_batch("UPDATE resources SET workspace_id = 'lib' WHERE id = 'in-lib'");

  entries::v020_template_libraries_migration(conn);
  // Reads as lib, L, tl, d, 1, lm, lc, lu: each column arrives unchanged, including the lock flag
  // and both time stamps.
  EXPECT_EQ(*text(conn,
                  "SELECT id || name || icon || description || locked || manifest_path ||"
                  " created_at || updated_at FROM template_libraries"),
            "libLtld1lmlclu");
  EXPECT_EQ(*text(conn, "SELECT group_concat(id) FROM workspaces"), "ws");
  EXPECT_EQ(*text(conn, "SELECT library_id FROM resources WHERE id = 'in-lib'"), "lib");
  // The filter turns a NULL library_id into "no row", so nullopt proves that a resource of an
  // ordinary workspace was not linked to a library.
  EXPECT_EQ(
      text(conn, "SELECT library_id FROM resources WHERE id = 'in-ws' AND library_id IS NOT NULL"),
      std::nullopt);
  EXPECT_EQ(*text(conn, "SELECT library_id FROM extraction_templates"), "lib");
  // Both original rows are in the snapshot, so it was taken before the library's row left
  // workspaces.
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM workspaces_bak_v02213"), 2);

  // A later workspace row does not reach the snapshot taken the first time.
  conn.execute_batch(
      "INSERT INTO workspaces (id, name, type, section, manifest_path, created_at, updated_at)"
      " VALUES ('ws2', 'W2', 'shared', 'shares', 'm', 'c', 'u')");
  entries::v020_template_libraries_migration(conn);
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM workspaces_bak_v02213"), 2);
  // The first run removed the library from workspaces, so the second finds nothing to move and
  // must not duplicate it.
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM template_libraries"), 1);
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM workspaces"), 2);
}

TEST(V005V024, RebuildTheFullTextTableFromLiveResources) {
  Connection conn = db::open_in_memory_database();
  // Points at summary version 2, which decides which of the summaries inserted below is indexed.
  add_resource(conn, "r1", ", tags_json, description, summary_version",
               ", '[\"a\",\"b\"]', 'desc', 2");
  add_resource(conn, "r2", ", summary_version", ", 5");  // names a summary that does not exist
  add_resource(conn, "r3");
  add_resource(conn, "gone", ", deleted_at", ", 'd'");
  add_resource(conn, "orphan-free");
  // Two file summaries and a chunk summary compete for r1, and the index already holds a stale r1
  // row with empty tags, which the rebuild has to replace and not add to.
  conn.execute_batch(
      "INSERT INTO file_summaries (resource_id, version, summary_kind, summary_text, created_at) "
      "VALUES"
      " ('r1', 1, 'file', 'old summary', 't'), ('r1', 2, 'file', 'current summary', 't'),"
      " ('r1', 2, 'chunk', 'chunk text', 't');"
      "INSERT INTO resources_fts (resource_id, name, rel_path, tags) VALUES ('r1', 'r1.txt', "
      "'r1.txt', '');"
      "INSERT INTO resource_metadata (resource_id, metadata_kind, content_json, created_at, "
      "updated_at)"
      " VALUES ('r1', 'subjects', '[\"合同\"]', 't', 't'), ('r1', 'full', '{}', 't', 't');"
      "INSERT INTO file_recognition_results (file_id, structured_data, created_at, updated_at) "
      "VALUES"
      " ('r1', '{\"extracted_fields\":[{\"field_name\":\"金额\",\"value\":\"12.5\"}]}', 't', 't'),"
      " ('r2', '{\"fields\":[]}', 't', 't'), ('r3', '', 't', 't');"
      "PRAGMA foreign_keys = OFF;"
      "INSERT INTO file_recognition_results (file_id, structured_data, created_at, updated_at) "
      "VALUES"
      " ('nobody', '{\"extracted_fields\":[{\"field_name\":\"x\",\"value\":\"y\"}]}', 't', 't');"
      "PRAGMA foreign_keys = ON;");

  // Joins the four derived columns of one indexed resource; nullopt means the resource is not in
  // the index.
  const auto row = [&](const char* id) {
    return text(conn, std::string("SELECT tags || '|' || description || '|' || summary || '|' ||"
                                  " structured_text FROM resources_fts WHERE resource_id = '") +
                          id + "'");
  };

  entries::v024_fts5_structured_text(conn);
  // r1, r2, r3 and orphan-free. The deleted 'gone' is left out, and 'nobody' has a recognition
  // result but no resource.
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM resources_fts"), 4);
  // Tags are the resource's tags_json, a space, then the 'subjects' metadata; the 'full' metadata
  // is not added. Each extracted field becomes one "name: value" line.
  EXPECT_EQ(row("r1"), "[\"a\",\"b\"] [\"合同\"]|desc|current summary|金额: 12.5\n");
  // A summary version without a summary and data without extracted fields give empty text. A NULL
  // in one column would have made the whole joined value NULL.
  EXPECT_EQ(row("r2"), "|||");
  EXPECT_EQ(row("r3"), "|||");
  EXPECT_EQ(row("gone"), std::nullopt);
  EXPECT_EQ(row("nobody"), std::nullopt);
  // Pins how search behaves: this two-character term finds nothing although r1's tags contain it,
  // while the word 'current' is found in r1's summary.
  EXPECT_EQ(
      query_count(conn, "SELECT COUNT(*) FROM resources_fts WHERE resources_fts MATCH '合同'"), 0);
  EXPECT_EQ(
      query_count(conn, "SELECT COUNT(*) FROM resources_fts WHERE resources_fts MATCH 'current'"),
      1);

  // The earlier rebuild leaves six columns; running V024 again gives the same rows as before.
  entries::v005_fts5_description(conn);
  // The column that V005 leaves out is structured_text, so the next V024 run can't copy it from
  // the old index and must derive it again from the recognition results.
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM pragma_table_info('resources_fts')"), 6);
  EXPECT_EQ(*text(conn, "SELECT summary FROM resources_fts WHERE resource_id = 'r1'"),
            "current summary");
  entries::v024_fts5_structured_text(conn);
  EXPECT_EQ(row("r1"), "[\"a\",\"b\"] [\"合同\"]|desc|current summary|金额: 12.5\n");
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM pragma_table_info('resources_fts')"), 7);
}

// The entry's own sweep: what points at a missing resource goes, the rest stays, and a second run
// finds nothing more.
TEST(V030, SweepsOrphanedDataTableAssociations) {
  Connection conn = testing::swept_fixture();
  // Sorted and joined, so a row that wrongly survives is named in the failure message. Needs a
  // table with at least one row left, because group_concat over no rows is NULL.
  const auto ids = [&](const std::string& table) {
    return *text(conn, "SELECT group_concat(id) FROM (SELECT id FROM " + table + " ORDER BY id)");
  };
  // One count per table in the order listed, each followed by a space, which is why the expected
  // text ends in one.
  const auto counts = [&] {
    std::string out;
    for (const char* table : {"data_table_field_mappings", "data_table_sync_meta",
                              "data_table_header_footer", "file_recognition_results"}) {
      out += std::to_string(query_count(conn, std::string("SELECT COUNT(*) FROM ") + table)) + " ";
    }
    return out;
  };
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    entries::v030_data_table_association_consistency(conn);
    EXPECT_EQ(ids("data_table_commit_journals"), "cj-live");
    EXPECT_EQ(ids("data_table_confirmation_requests"), "cr-live");
    EXPECT_EQ(ids("data_table_extraction_runs"), "run-live");
    EXPECT_EQ(ids("data_table_file_rows"), "fr-live");
    EXPECT_EQ(ids("folder_data_table_bindings"), "b-live");
    EXPECT_EQ(ids("data_table_views"), "v-live");
    EXPECT_EQ(counts(), "1 1 1 3 ");
    // The view's name contains double quotes, so dropping it works only if the name is escaped as
    // an SQL identifier.
    EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'view_\"q\"'"), 0);
    EXPECT_TRUE(conn.table_exists("data_tbl"));
    EXPECT_FALSE(conn.table_exists("data_gone"));
    // The recognition row of 'src' stays but has no structured data, and the index must agree by
    // holding empty structured text for it.
    EXPECT_EQ(*text(conn,
                    "SELECT file_id FROM file_recognition_results"
                    " WHERE structured_data IS NULL"),
              "src");
    EXPECT_EQ(*text(conn, "SELECT structured_text FROM resources_fts WHERE resource_id = 'src'"),
              "");
  }
}

}  // namespace
}  // namespace tallow
