// Every older version upgrades to the same schema as a new database, keeping its rows.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.h"
#include "db/schema.h"
#include "migrations/mod.h"
#include "migrations/schema_dump.h"
#include "migrations/tables.h"
#include "support/storage_testing.h"

namespace tallow {
namespace {

using sqlite::Connection;
using testing::query_count;

// Carries its own SQL quotes, so the statements write {t} without quotes around it.
constexpr const char* kT = "'2025-01-01T00:00:00+00:00'";

// A database as an older build left it at version k: only the entries up to k ran (no bootstrap of
// this build), so every table and column has the form its own entry gave it.
Connection database_at(int k) {
  // Opened without the schema set-up that db::open_in_memory_database performs, since a database
  // that starts out current could not stand for an old one. SQLite leaves foreign keys off unless
  // a connection turns them on, which lets populate write orphans.
  Connection conn = Connection::open_in_memory();
  conn.execute_batch(migrations::tables::kSchemaMeta);
  // Starts at version 0 with a recognisable date. The matrix test checks later that the upgrade
  // keeps this date.
  conn.execute(
      "INSERT INTO schema_meta (id, version, initialized_at) VALUES (1, 0, "
      "'2020-01-01T00:00:00+00:00')");
  // With k = 0 there is no entry to run, and schema_meta stays the sole table.
  migrations::run_schema_migrations(conn, 0, k);
  return conn;
}

void exec(Connection& c, const std::string& sql) { c.execute_batch(sql); }

constexpr int kOn = std::numeric_limits<int>::max();  // still written at the latest version

// Rows that a database holds when it stopped at a version in [since, until), written with the
// columns that version's tables had; "{t}" is a fixed time stamp. In writing order. Written with no
// foreign keys on (as an old build's worker connection might), so the orphans that V019 and V030
// must cope with can be written too.
struct Rows {
  // The range is half open: {14, 30} is written when the database stopped at 14 to 29.
  // Neighbouring ranges that share a bound, such as {1, 20} and {20, kOn} for the template
  // library, therefore give exactly one form of the row at each version.
  int since;
  int until;
  // A format string, not plain SQL: literal braces must be doubled, as in '{{}}' for an empty JSON
  // object. One item may hold several statements.
  std::string sql;
};

// The result is formatted a second time in populate, so "{{t}}" comes out of here as "{t}" and is
// filled in there. The parent and tags go in raw, so a caller passes NULL or a literal with its
// own quotes; the other arguments are quoted here and must contain no quote. The index row is
// written with empty tags, so tags found in it after an upgrade did not come from this insert.
std::string resource(const char* id, const char* ws, const char* parent, const char* kind,
                     const char* name, const char* path, const char* tags) {
  return fmt::format(
      "INSERT INTO resources (id, workspace_id, parent_id, kind, resource_kind, name, rel_path,"
      " tags_json, created_at, updated_at, manifest_path) VALUES ('{0}', '{1}', {2}, '{3}',"
      " 'document', '{4}', '{5}', {6}, {{t}}, {{t}}, 'm.json');"
      "INSERT INTO resources_fts (resource_id, name, rel_path, tags) VALUES"
      " ('{0}', '{4}', '{5}', '');",
      id, ws, parent, kind, name, path, tags);
}

// The order of the list is the order of writing, so a row must come after those it builds on: the
// updates of r-file would silently change nothing if they stood before its insert. When a table
// gains a column or changes meaning, end the old item's range at that version and add a new item,
// because each statement has to run on the table as it was at every version in its range.
const std::vector<Rows>& rows_by_version() {
  static const std::vector<Rows> rows = {
      {1, kOn,
       "INSERT INTO workspaces (id, name, type, icon, description, section, star, manifest_path,"
       " created_at, updated_at) VALUES ('ws-1', 'Personal', 'personal', 'folder', '',"
       " 'workspaces', 0, '.velko/workspace.json', {t}, {t})"},
      {1, kOn,
       resource("r-folder", "ws-1", "NULL", "folder", "docs", "docs", "NULL") +
           resource("r-file", "ws-1", "'r-folder'", "file", "a.txt", "docs/a.txt", "'[\"x\"]'") +
           resource("r-table", "ws-1", "'r-folder'", "file", "t.xlsx", "docs/t.xlsx", "NULL")},
      // Before V020 a template library is a row of workspaces.
      {1, 20,
       "INSERT INTO workspaces (id, name, type, icon, description, section, star, manifest_path,"
       " created_at, updated_at) VALUES ('lib-1', 'Library', 'template_library',"
       " 'template_library', 'd', 'workspaces', 0, '.velko/template_library.json', {t}, {t});" +
           resource("r-lib", "lib-1", "NULL", "file", "tpl.docx", "tpl.docx", "NULL")},
      {20, kOn,
       "INSERT INTO template_libraries (id, name, icon, description, locked, manifest_path,"
       " created_at, updated_at) VALUES ('lib-1', 'Library', 'template_library', 'd', 0,"
       " '.velko/template_library.json', {t}, {t});" +
           resource("r-lib", "lib-1", "NULL", "file", "tpl.docx", "tpl.docx", "NULL") +
           "UPDATE resources SET library_id = 'lib-1' WHERE id = 'r-lib';"},
      {10, kOn,
       "INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at,"
       " updated_at, manifest_path, deleted_at, previous_lifecycle, lifecycle) VALUES"
       " ('r-recycled', 'ws-1', 'file', 'document', 'old.txt', 'old.txt', {t}, {t}, 'm.json', {t},"
       " 'draft', 'ephemeral')"},
      {2, kOn, "UPDATE resources SET description = 'about a' WHERE id = 'r-file'"},
      {3, kOn,
       "INSERT INTO file_summaries (resource_id, version, summary_kind, summary_text, created_at)"
       " VALUES ('r-file', 1, 'file', 'summary of a', {t});"
       "UPDATE resources SET summary_version = 1 WHERE id = 'r-file';"},
      {1, kOn,
       "INSERT INTO path_history (resource_id, from_rel_path, to_rel_path, moved_by, moved_at)"
       " VALUES ('r-file', 'a.txt', 'docs/a.txt', 'ai', {t});"
       "INSERT INTO ai_jobs (id, workspace_id, resource_id, job_kind, state, created_at,"
       " updated_at) VALUES ('job-1', 'ws-1', 'r-file', 'summary', 'running', {t}, {t});"
       "INSERT INTO cross_space_refs VALUES ('x-1', 'ws-1', 'r-file', 'ws-2', 'r-9', 'link', "
       "{t});"},
      {6, kOn,
       "INSERT INTO extraction_templates (id, workspace_id, name, schema_json, created_at,"
       " updated_at) VALUES ('tpl-1', 'ws-1', 'Invoice', '{{}}', {t}, {t});"
       "INSERT INTO ext_generic (id, resource_id, template_id, workspace_id, fields_json,"
       " extracted_at) VALUES ('eg-1', 'r-file', 'tpl-1', 'ws-1', '{{}}', {t});"},
      {6, 20,
       "INSERT INTO extraction_templates (id, workspace_id, name, schema_json, created_at,"
       " updated_at) VALUES ('tpl-lib', 'lib-1', 'Lib', '{{}}', {t}, {t})"},
      {7, kOn,
       "INSERT INTO editor_command_history (workspace_id, resource_id, command_name, invoked_at)"
       " VALUES ('ws-1', 'r-file', 'toggleBold', {t})"},
      {8, kOn,
       "INSERT INTO resource_metadata (resource_id, metadata_kind, content_json, created_at,"
       " updated_at) VALUES ('r-file', 'subjects', '[\"财务报表\"]', {t}, {t})"},
      {9, kOn,
       "INSERT INTO meta_operations (workspace_id, operation_kind, created_at) VALUES ('ws-1',"
       " 'filter', {t})"},
      {11, kOn,
       "INSERT INTO tool_call_events (workspace_id, conversation_id, sequence_id, step_index,"
       " tool_name, success, created_at) VALUES ('ws-1', 'c', 's', 0, 'grep', 1, {t})"},
      {14, kOn,
       "INSERT INTO file_recognition_results (file_id, data_table_meta, created_at, updated_at)"
       " VALUES ('r-table', '{{\"title_html\":\"<b>T</b>\",\"footer_html\":\"F\"}}', {t}, {t});"
       "INSERT INTO file_recognition_results (file_id, structured_data, created_at, updated_at)"
       " VALUES ('r-file', '{{\"type\":\"data_table_extraction\",\"data_table_resource_id\":"
       "\"r-table\",\"extracted_fields\":[{{\"field_name\":\"金额\",\"value\":\"12.5\"}}]}}', {t},"
       " {t});"
       "INSERT INTO data_table_sync_meta (file_id, last_synced_at) VALUES ('r-table', {t});"
       "INSERT INTO data_table_views (id, file_id, view_name, query_sql, created_at) VALUES"
       " ('v-1', 'r-table', 'view_x', 'SELECT 1', {t});"},
      // Orphans of a data table whose resource row is gone.
      {14, 30,
       "INSERT INTO data_table_sync_meta (file_id, last_synced_at) VALUES ('gone-table', {t});"
       "CREATE TABLE data_gone_table (a TEXT);"
       "INSERT INTO data_table_views (id, file_id, view_name, query_sql, created_at) VALUES"
       " ('v-gone', 'gone-table', 'view_gone', 'SELECT 1', {t});"
       "CREATE VIEW view_gone AS SELECT 1;"
       "INSERT INTO file_recognition_results (file_id, data_table_meta, created_at, updated_at)"
       " VALUES ('gone-file', '{{\"title_html\":\"X\"}}', {t}, {t});"},
      {15, kOn,
       "INSERT INTO folder_data_table_bindings (id, workspace_id, folder_resource_id,"
       " data_table_resource_id, created_at, updated_at) VALUES ('b-1', 'ws-1', 'r-folder',"
       " 'r-table', {t}, {t})"},
      {19, kOn,
       "INSERT INTO data_table_header_footer (file_id, header_center, created_at, updated_at)"
       " VALUES ('r-table', 'H', {t}, {t})"},
      {21, kOn,
       "INSERT INTO directory_templates (id, name, structure_json, created_at, updated_at) VALUES"
       " ('dt-1', 'Tree', '{{}}', {t}, {t})"},
      {23, kOn,
       "INSERT INTO data_table_file_rows VALUES ('fr-1', 'r-table', 'r-file', 'a.txt', 2, 4, 3,"
       " {t})"},
      {25, kOn,
       "INSERT INTO data_table_field_mappings (workspace_id, data_table_resource_id,"
       " data_table_field_key, data_table_field_name, source_label, updated_at) VALUES ('ws-1',"
       " 'r-table', 'Amount', 'Amount', '金额', '2025-02-02T00:00:00Z')"},
      {27, kOn,
       "INSERT INTO file_metadata (resource_id, file_hash, extracted_at) VALUES ('r-file', 'abc',"
       " {t})"},
      {28, kOn,
       "INSERT INTO data_table_extraction_runs (id, workspace_id, source_file_resource_id,"
       " data_table_resource_id, file_hash, meta_signature, recognition_signature,"
       " strategy_signature, pipeline_version, attempt_id, status, row_count, started_at,"
       " completed_at, updated_at) VALUES ('run-1', 'ws-1', 'r-file', 'r-table', 'h', 'm', 'r',"
       " 's', 'p1', 'a1', 'succeeded', 3, {t}, '2025-03-01T00:00:00Z', {t})"},
      {29, kOn,
       "INSERT INTO data_table_confirmation_requests (id, workspace_id, extraction_run_id,"
       " attempt_id, source_file_resource_id, data_table_resource_id, draft_json, created_at,"
       " updated_at) VALUES ('cr-1', 'ws-1', 'run-1', 'a1', 'r-file', 'r-table', '{{}}', {t},"
       " {t});"
       "INSERT INTO data_table_commit_journals (id, confirmation_request_id, extraction_run_id,"
       " attempt_id, data_table_resource_id, source_file_resource_id, created_at, updated_at)"
       " VALUES ('cj-1', 'cr-1', 'run-1', 'a1', 'r-table', 'r-file', {t}, {t});"},
      {31, kOn,
       "INSERT INTO data_table_auto_extraction_tasks (id, workspace_id, binding_id,"
       " data_table_resource_id, source_file_resource_id, strategy_revision, strategy_mode,"
       " created_at, updated_at) VALUES ('task-1', 'ws-1', 'b-1', 'r-table', 'r-file', 'rev1',"
       " 'configured', {t}, {t})"},
      {32, kOn,
       "INSERT INTO data_table_auto_extraction_task_usage (id, task_id, attempt_count, phase,"
       " created_at) VALUES ('u-1', 'task-1', 1, 'structuring', {t})"},
      {35, kOn,
       "INSERT INTO data_table_field_registry VALUES ('r-table', 'fld_x', 'Amount', NULL,"
       " 'Amount', 0, 1, {t}, {t})"},
      {36, kOn,
       "UPDATE data_table_auto_extraction_tasks SET next_attempt_at = '2025-04-01T00:00:00Z'"},
  };
  return rows;
}

// Writes the rows whose range contains k. At 19 the template library goes in as a row of
// workspaces, at 20 as a row of template_libraries. k must be at least 1, because before the first
// entry the catalogue tables do not exist.
void populate(Connection& c, int k) {
  for (const Rows& r : rows_by_version()) {
    // The SQL is chosen at run time, so fmt::runtime is needed to pass it where fmt would
    // otherwise want a format string it can check while compiling.
    if (k >= r.since && k < r.until) exec(c, fmt::format(fmt::runtime(r.sql), fmt::arg("t", kT)));
  }
}

// What an upgraded database holds of the rows above when it stopped at a version in
// [since, until): the query's first row, columns joined by "|".
struct Kept {
  // The bounds refer to the version at which the database stopped, not to the one it was upgraded
  // to. They tell which entries still had to run over the rows, and so which result to expect.
  int since;
  int until;
  std::string_view query;
  // Compared as text, so numbers are written as strings, and a query whose column may be NULL
  // turns it into a visible value with ifnull or COALESCE.
  std::string_view expected;
};

// Several queries appear twice with different ranges because an entry converts only rows that
// exist when it runs. A field mapping written at 25 to 27 gets its confirmed_at from V028; one
// written at 28 or later has already passed that step and keeps NULL, shown as "-". In the same
// way the header is "<b>T</b>" when V019 still had to run, but "H" when populate wrote the row
// itself. Resources number 4 below version 10 and 5 from there on, as the recycled one is added.
constexpr Kept kKept[] = {
    // Catalogue rows survive; the template library has moved out of workspaces (V020) and its
    // resource points at it (V020, V022).
    {1, kOn, "SELECT COUNT(*) FROM workspaces", "1"},
    {1, kOn, "SELECT COUNT(*) FROM template_libraries WHERE id = 'lib-1'", "1"},
    {1, 10, "SELECT COUNT(*) FROM resources", "4"},
    {10, kOn, "SELECT COUNT(*) FROM resources", "5"},
    {1, kOn, "SELECT workspace_id, library_id FROM resources WHERE id = 'r-lib'", "lib-1|lib-1"},
    {1, kOn,
     "SELECT (SELECT COUNT(*) FROM path_history), (SELECT COUNT(*) FROM ai_jobs),"
     " (SELECT COUNT(*) FROM cross_space_refs)",
     "1|1|1"},
    // The full-text rows: live resources only; a rebuild (V005, V024) takes description, summary
    // and structured text from the catalogue and keeps the metadata subjects.
    {1, kOn, "SELECT COUNT(*) FROM resources_fts", "4"},
    {1, kOn, "SELECT COUNT(*) FROM resources_fts WHERE resource_id = 'r-recycled'", "0"},
    {8, kOn, "SELECT instr(tags, '财务报表') > 0 FROM resources_fts WHERE resource_id = 'r-file'",
     "1"},
    {1, 24, "SELECT substr(tags, 1, 5) FROM resources_fts WHERE resource_id = 'r-file'", "[\"x\"]"},
    {1, 2, "SELECT description FROM resources_fts WHERE resource_id = 'r-file'", ""},
    {2, 24, "SELECT description FROM resources_fts WHERE resource_id = 'r-file'", "about a"},
    {1, 3, "SELECT summary FROM resources_fts WHERE resource_id = 'r-file'", ""},
    {3, 24, "SELECT summary FROM resources_fts WHERE resource_id = 'r-file'", "summary of a"},
    {1, 14, "SELECT structured_text FROM resources_fts WHERE resource_id = 'r-file'", ""},
    {14, 24, "SELECT structured_text FROM resources_fts WHERE resource_id = 'r-file'",
     "金额: 12.5\n"},

    {6, kOn, "SELECT COUNT(*) FROM ext_generic", "1"},
    {6, kOn, "SELECT template_type FROM extraction_templates WHERE id = 'tpl-1'", "data_table"},
    {6, 20, "SELECT library_id FROM extraction_templates WHERE id = 'tpl-lib'", "lib-1"},
    {8, kOn, "SELECT COUNT(*) FROM resource_metadata", "1"},

    // V019 moved the title and footer out of the field metadata unless a row existed already.
    {14, 19,
     "SELECT header_center, footer_center, created_at FROM data_table_header_footer"
     " WHERE file_id = 'r-table'",
     "<b>T</b>|F|2026-06-23T00:00:00Z"},
    {19, kOn,
     "SELECT header_center, ifnull(footer_center, ''), created_at FROM data_table_header_footer"
     " WHERE file_id = 'r-table'",
     "H||2025-01-01T00:00:00+00:00"},
    // V030 swept the orphans: rows, the mirror table and the saved view.
    {14, kOn,
     "SELECT (SELECT COUNT(*) FROM data_table_sync_meta), (SELECT COUNT(*) FROM"
     " data_table_views), (SELECT COUNT(*) FROM file_recognition_results), (SELECT COUNT(*) FROM"
     " data_table_header_footer), (SELECT COUNT(*) FROM sqlite_master WHERE name IN"
     " ('data_gone_table', 'view_gone'))",
     "1|1|2|1|0"},
    {15, kOn, "SELECT COUNT(*) FROM folder_data_table_bindings", "1"},
    {23, kOn, "SELECT COUNT(*) FROM data_table_file_rows", "1"},
    // Back-filled by V034 or written by its trigger.
    {23, kOn,
     "SELECT source_status, last_known_file_path FROM data_table_file_sources"
     " WHERE file_resource_id = 'r-file'",
     "active|docs/a.txt"},
    {25, 28, "SELECT status, COALESCE(confirmed_at, '-') FROM data_table_field_mappings",
     "confirmed|2025-02-02T00:00:00Z"},
    {28, kOn, "SELECT status, COALESCE(confirmed_at, '-') FROM data_table_field_mappings",
     "confirmed|-"},
    // Back-filled by V035 from the run that had already succeeded.
    {28, 35,
     "SELECT extraction_run_id, version_number, is_current, created_at"
     " FROM data_table_extraction_result_versions",
     "run-1|1|1|2025-03-01T00:00:00Z"},
    {29, kOn, "SELECT COUNT(*) FROM data_table_commit_journals", "1"},
    {32, kOn, "SELECT COUNT(*) FROM data_table_auto_extraction_task_usage", "1"},
    {36, kOn, "SELECT next_attempt_at FROM data_table_auto_extraction_tasks",
     "2025-04-01T00:00:00Z"},
    // A mirror's stamp from before V038 has no content hash: unknown, so the mirror resyncs.
    {14, kOn, "SELECT COUNT(*) FROM data_table_sync_meta WHERE xlsx_sha256 IS NULL", "1"},
};

// For queries that yield a row: nullopt here means that the column is NULL, not that the row is
// missing.
std::optional<std::string> text(Connection& c, const std::string& sql) {
  return c.query_row(sql,
                     [](sqlite::Statement& s) { return s.get<std::optional<std::string>>(0); });
}

// The schema that each upgrade is measured against, taken from a new database. It is built on
// first use and kept as text, so the loop over versions does not create a new database each time
// and no connection stays open.
const std::string& fresh_schema() {
  static const std::string schema = [] {
    Connection fresh = db::open_in_memory_database();
    return testing::normalized_schema(fresh);
  }();
  return schema;
}

// For each older version: build the database as it stood, fill it with that version's rows,
// upgrade it, then compare the schema and the surviving rows. A new entry is covered as soon as
// LATEST_SCHEMA_VERSION grows; the rows it affects need their own items in rows_by_version and
// kKept.
TEST(MigrationMatrix, EveryOlderVersionUpgradesToTheNewSchemaAndKeepsItsRows) {
  // Ends one below the latest version, so each database has at least one entry left to run.
  for (int k = 0; k < migrations::LATEST_SCHEMA_VERSION; ++k) {
    SCOPED_TRACE(fmt::format("stopped at version {}", k));
    Connection conn = database_at(k);
    // Checks that the chain really stopped at k. Otherwise the rows and expectations picked by k
    // would belong to another version.
    ASSERT_EQ(query_count(conn, "SELECT version FROM schema_meta"), k);
    // At version 0 there is no table yet to hold the rows.
    if (k > 0) populate(conn, k);

    // Picks up from the version stored in schema_meta, with the rows already in place, so the
    // remaining entries meet data and not just empty tables.
    db::init_schema(conn);

    EXPECT_EQ(db::read_schema_version(conn), migrations::LATEST_SCHEMA_VERSION);
    // The date seeded by database_at survives, so the upgrade did not replace the schema_meta row.
    EXPECT_EQ(*text(conn, "SELECT initialized_at FROM schema_meta"), "2020-01-01T00:00:00+00:00");
    // An ASSERT, because the queries below may name tables or columns that a wrong schema lacks.
    // It leaves the whole test, so later versions are not tried after the first mismatch.
    ASSERT_EQ(testing::normalized_schema(conn), fresh_schema());
    if (k == 0) continue;
    for (const Kept& kept : kKept) {
      // The same half-open test as in populate, so an expectation applies to the versions at which
      // its rows were written.
      if (k >= kept.since && k < kept.until) {
        // An EXPECT, so one lost row does not hide the others; the query is printed because the
        // trace names just the version.
        EXPECT_EQ(testing::query_text(conn, kept.query), kept.expected) << kept.query;
      }
    }
  }
}

// The whole chain applied again to a populated current database changes nothing further, and an
// ordinary open runs no entry at all.
TEST(MigrationMatrix, RunningTheWholeChainAgainIsHarmless) {
  // At version 23 the database already holds recognition results, file rows and the orphans of a
  // missing data table, while the full-text rebuild of V024 and the sweep of V030 are still to
  // come. The upgrade therefore has real work to do before the chain is repeated.
  Connection conn = database_at(23);
  populate(conn, 23);
  db::init_schema(conn);
  // Rows written through the current schema's triggers as well.
  exec(conn,
       fmt::format(
           "INSERT INTO data_table_file_rows VALUES ('fr-2', 'r-table', 'r-file', 'a.txt', 5,"
           " 6, 2, {0});"
           "INSERT INTO data_table_extraction_runs (id, workspace_id, source_file_resource_id,"
           " data_table_resource_id, file_hash, meta_signature, recognition_signature,"
           " strategy_signature, pipeline_version, started_at, updated_at) VALUES ('run-2',"
           " 'ws-1', 'r-file', 'r-table', 'h', 'm', 'r', 's', 'p2', {0}, {0});"
           "UPDATE data_table_extraction_runs SET status = 'succeeded',"
           " completed_at = '2025-05-01T00:00:00Z' WHERE id = 'run-2';",
           kT));

  // Passing 0 replays the chain from the start, whatever version the database has recorded. The
  // schema and rows to compare with are taken after this replay.
  migrations::run_schema_migrations(conn, 0, migrations::LATEST_SCHEMA_VERSION);
  const std::string schema = testing::normalized_schema(conn);
  const std::string rows = testing::dump_rows(conn);
  // Even the older entries, run over a current database, must not undo what later ones built: V005
  // alone would leave the full-text table with six columns, and V024 has to restore the seventh.
  ASSERT_EQ(schema, fresh_schema());

  // The second replay starts from the first one's result and must reproduce it exactly. An entry
  // that inserts without checking for an existing row, or stamps rows with the current time, would
  // show up as a difference in the dump.
  migrations::run_schema_migrations(conn, 0, migrations::LATEST_SCHEMA_VERSION);
  EXPECT_EQ(testing::normalized_schema(conn), schema);
  EXPECT_EQ(testing::dump_rows(conn), rows);

  // The database is now at the latest version, so this is the ordinary open: no row may change and
  // the recorded version stays the latest.
  db::init_schema(conn);
  EXPECT_EQ(testing::dump_rows(conn), rows);
  EXPECT_EQ(db::read_schema_version(conn), migrations::LATEST_SCHEMA_VERSION);
}

}  // namespace
}  // namespace tallow
