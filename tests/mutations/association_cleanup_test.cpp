// The sweep of data table associations whose resources are gone, and the mirror names it uses.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "db/connection.h"
#include "db/data_table_names.h"
#include "mutations/association_cleanup.h"
#include "support/association_fixture.h"
#include "support/storage_testing.h"

namespace tallow {
namespace {

using sqlite::Connection;
using testing::query_count;
using testing::swept_fixture;

// Runs the orphan sweep on a prepared database, then reads the tables back with SQL to see what
// went and what stayed. The sweep's report is checked against those tables, and a second run must
// report zero. Another test gives the same sweep a nearly empty database. The last two tests take
// the pure helpers alone: one reads a data table id out of a result's JSON, the other turns an id
// into a mirror table name.
TEST(CleanupOrphanAssociations, RemovesWhatPointsAtMissingResourcesAndNothingElse) {
  Connection conn = swept_fixture();
  const tallow::mutations::AssociationCleanupReport report =
      tallow::mutations::cleanup_orphan_data_table_associations(conn);

  // Journals, requests, runs, three ranges, a mapping, a binding, a view row, two sync rows, a
  // header row and a recognition row.
  EXPECT_EQ(report.normalized_rows, 13u);
  // Dropped mirror tables and cleared results have counters of their own and are not part of the
  // 13: 1+1+1+3+1+1+1+2+1+1.
  EXPECT_EQ(report.mirror_tables, 1u);
  EXPECT_EQ(report.structured_results, 1u);
  EXPECT_TRUE(report.backup_journal_ids.empty());

  // Each query joins the ids of the whole table, so equality with a single id proves both that the
  // live row stayed and that no other row did. A leftover row would add a comma and a second id.
  const struct {
    const char* table;
    const char* live_ids;
  } survivors[] = {
      {"data_table_commit_journals", "cj-live"},  {"data_table_confirmation_requests", "cr-live"},
      {"data_table_extraction_runs", "run-live"}, {"data_table_file_rows", "fr-live"},
      {"folder_data_table_bindings", "b-live"},   {"data_table_views", "v-live"},
  };
  for (const auto& s : survivors) {
    EXPECT_EQ(conn.query_row(std::string("SELECT group_concat(id) FROM ") + s.table,
                             [](sqlite::Statement& st) { return st.get<std::string>(0); }),
              s.live_ids)
        << s.table;
  }
  EXPECT_EQ(
      query_count(
          conn,
          "SELECT COUNT(*) FROM data_table_field_mappings WHERE data_table_resource_id = 'tbl'"),
      1);
  // With the count above, this shows that the one mapping left is the one of 'tbl'.
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM data_table_field_mappings"), 1);
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM data_table_sync_meta"), 1);
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM data_table_header_footer"), 1);

  // The orphan's saved view (a quote in its name) and mirror table are gone; the live ones stay.
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'view_\"q\"'"), 0);
  EXPECT_TRUE(conn.table_exists("data_tbl"));
  EXPECT_FALSE(conn.table_exists("data_gone"));
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'view_live'"), 1);

  // Only the result naming a missing data table is cleared, with its full-text text.
  EXPECT_EQ(
      query_count(conn,
                  "SELECT COUNT(*) FROM file_recognition_results WHERE structured_data IS NULL"),
      1);
  // The filter pins the cleared result to 'src'. The test fixes no clock, so the time is checked
  // by its form alone: whole seconds with a closing Z, such as 2025-03-07T09:41:05Z.
  const std::string updated = conn.query_row(
      "SELECT updated_at FROM file_recognition_results WHERE file_id = 'src' AND structured_data "
      "IS NULL",
      [](sqlite::Statement& s) { return s.get<std::string>(0); });
  EXPECT_TRUE(std::regex_match(updated, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << updated;
  // The indexed text becomes an empty string, not NULL; a NULL would fail this comparison and give
  // a count of 0.
  EXPECT_EQ(
      query_count(
          conn,
          "SELECT COUNT(*) FROM resources_fts WHERE resource_id = 'src' AND structured_text = ''"),
      1);
  // Clearing empties a column and keeps the row, so the cleared result is still among these three.
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM file_recognition_results"), 3);

  // Nothing is left for a second sweep.
  const auto again = tallow::mutations::cleanup_orphan_data_table_associations(conn);
  // Counts cannot be negative, so a zero sum means that each of the three is zero.
  EXPECT_EQ(again.normalized_rows + again.structured_results + again.mirror_tables, 0u);
}

TEST(CleanupOrphanAssociations, SkipsTablesThatDoNotExist) {
  Connection conn = Connection::open_in_memory();
  conn.execute_batch("CREATE TABLE resources (id TEXT PRIMARY KEY, name TEXT, rel_path TEXT)");
  const auto report = tallow::mutations::cleanup_orphan_data_table_associations(conn);
  EXPECT_EQ(report.normalized_rows + report.structured_results + report.mirror_tables, 0u);

  // A full-text table without structured_text does not stop the clearing of a result.
  conn.execute_batch(
      "CREATE TABLE file_recognition_results (file_id TEXT PRIMARY KEY, structured_data TEXT, "
      "updated_at TEXT);"
      "INSERT INTO resources VALUES ('f', 'f', 'f');"
      "INSERT INTO file_recognition_results VALUES ('f', '{\"type\":\"data_table_extraction\","
      "\"data_table_resource_id\":\"gone\"}', 'x');"
      "CREATE VIRTUAL TABLE resources_fts USING fts5(resource_id UNINDEXED, name, tokenize = "
      "'trigram');");
  // 'f' is a resource, so its row stays and normalized_rows is 0. The id 'gone' inside its JSON is
  // not in resources, so the result itself is cleared.
  const auto cleared = tallow::mutations::cleanup_orphan_data_table_associations(conn);
  EXPECT_EQ(cleared.structured_results, 1u);
  EXPECT_EQ(cleared.normalized_rows, 0u);
}

TEST(StructuredResultTableId, NamesTheDataTableOfADataTableExtraction) {
  struct Case {
    const char* input;
    std::optional<std::string> expected;
  };
  // An empty id is still an id and comes back as "", apart from nullopt. A number, a missing key,
  // another type, an array or text that is not JSON gives nullopt without throwing.
  const Case cases[] = {
      {R"({"type":"data_table_extraction","data_table_resource_id":"t1"})", "t1"},
      {R"({"type":"data_table_extraction","data_table_resource_id":""})", ""},
      {R"({"type":"data_table_extraction","data_table_resource_id":5})", std::nullopt},
      {R"({"type":"data_table_extraction"})", std::nullopt},
      {R"({"type":"other","data_table_resource_id":"t1"})", std::nullopt},
      {R"(["data_table_extraction"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tallow::mutations::structured_result_table_id(c.input), c.expected) << c.input;
  }
}

TEST(MirrorTableName, KeepsLettersAndDigitsOfAnyScript) {
  // Replacement goes by character, not byte: 'é' stays whole while the quote after it becomes one
  // underscore. Case is kept, and so are numerals such as ① and ². An empty id leaves the bare
  // prefix.
  const struct {
    const char* id;
    const char* table;
  } cases[] = {
      {"0b6f-41c2", "data_0b6f_41c2"},
      {"abcDEF123", "data_abcDEF123"},
      {"a.b c", "data_a_b_c"},
      {"a_b", "data_a_b"},
      {"表格-①²", "data_表格_①²"},
      {"é\"x", "data_é_x"},
      {"", "data_"},
  };
  for (const auto& c : cases) EXPECT_EQ(tallow::db::mirror_table_name(c.id), c.table) << c.id;
}

}  // namespace
}  // namespace tallow
