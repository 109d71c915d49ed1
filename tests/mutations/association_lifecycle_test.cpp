// The associations of data tables as their resources are recycled, restored and removed for good.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time.h"
#include "db/connection.h"
#include "mutations/association_cleanup.h"
#include "support/storage_testing.h"

namespace tallow {
namespace {

using sqlite::Connection;
using testing::query_count;
using testing::query_text;

// The data table 'tbl' fed by the sources 'src' and 'keep', with the folder 'dir' bound to it.
Connection lifecycle_fixture() {
  // The opened database already has the application's tables, since the batch inserts into them
  // without creating them. Just the view and the mirror table data_tbl are made here.
  Connection conn = db::open_in_memory_database();
  // Most rows come in pairs, one for 'src' and one for 'keep', so a test can act on one source and
  // see the other untouched. The source row of 'src' holds old.pdf while its resource is now.pdf,
  // which makes a refresh of the name visible. The quotes in the view's name force the code that
  // drops it to escape them.
  conn.execute_batch(R"sql(
INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at, updated_at,
                       manifest_path) VALUES
  ('dir', 'ws', 'folder', 'folder', 'in', 'in', 't', 't', 'm'),
  ('tbl', 'ws', 'file', 'spreadsheet', 't.xlsx', 't.xlsx', 't', 't', 'm'),
  ('src', 'ws', 'file', 'pdf', 'now.pdf', 'in/now.pdf', 't', 't', 'm'),
  ('keep', 'ws', 'file', 'pdf', 'k.pdf', 'in/k.pdf', 't', 't', 'm');
INSERT INTO data_table_file_sources (data_table_resource_id, file_resource_id, source_status,
    last_known_file_name, last_known_file_path, created_at, updated_at) VALUES
  ('tbl', 'src', 'active', 'old.pdf', 'old/old.pdf', 't', 't'),
  ('tbl', 'keep', 'active', 'k.pdf', 'in/k.pdf', 't', 't');
INSERT INTO folder_data_table_bindings (id, workspace_id, folder_resource_id, data_table_resource_id,
    created_at, updated_at) VALUES ('bind', 'ws', 'dir', 'tbl', 't', 't');
INSERT INTO data_table_auto_extraction_tasks (id, workspace_id, binding_id, data_table_resource_id,
    source_file_resource_id, strategy_revision, strategy_mode, status, stage, lease_owner,
    created_at, updated_at) VALUES
  ('t-queued', 'ws', 'bind', 'tbl', 'src', 'r1', 'generic', 'queued', 'queued', NULL, 't', 't'),
  ('t-running', 'ws', 'bind', 'tbl', 'src', 'r2', 'generic', 'running', 'llm', 'worker', 't', 't'),
  ('t-done', 'ws', 'bind', 'tbl', 'src', 'r3', 'generic', 'succeeded', 'done', NULL, 't', 't'),
  ('t-other', 'ws', 'bind', 'tbl', 'keep', 'r1', 'generic', 'queued', 'queued', NULL, 't', 't');
INSERT INTO data_table_extraction_runs (id, workspace_id, source_file_resource_id, data_table_resource_id,
    file_hash, meta_signature, recognition_signature, strategy_signature, pipeline_version, started_at,
    updated_at) VALUES
  ('run-src', 'ws', 'src', 'tbl', 'h', 'm', 'r', 's', 'p', 't', 't'),
  ('run-keep', 'ws', 'keep', 'tbl', 'h', 'm', 'r', 's', 'p', 't', 't');
INSERT INTO data_table_confirmation_requests (id, workspace_id, extraction_run_id, attempt_id,
    source_file_resource_id, data_table_resource_id, draft_json, created_at, updated_at) VALUES
  ('cr-src', 'ws', 'run-src', 'a', 'src', 'tbl', '{}', 't', 't'),
  ('cr-keep', 'ws', 'run-keep', 'b', 'keep', 'tbl', '{}', 't', 't');
INSERT INTO data_table_commit_journals (id, confirmation_request_id, extraction_run_id, attempt_id,
    data_table_resource_id, source_file_resource_id, backup_path, created_at, updated_at) VALUES
  ('cj-src', 'cr-src', 'run-src', 'a', 'tbl', 'src', '/backups/src.xlsx', 't', 't'),
  ('cj-keep', 'cr-keep', 'run-keep', 'b', 'tbl', 'keep', NULL, 't', 't');
INSERT INTO data_table_file_rows VALUES
  ('fr-src', 'tbl', 'src', 'now.pdf', 2, 3, 2, 't'),
  ('fr-keep', 'tbl', 'keep', 'k.pdf', 4, 4, 1, 't');
INSERT INTO data_table_views (id, file_id, view_name, query_sql, created_at) VALUES
  ('v', 'tbl', 'view "t"', 'SELECT 1', 't');
CREATE VIEW "view ""t""" AS SELECT 1 AS a;
INSERT INTO data_table_sync_meta (file_id, last_synced_at) VALUES ('tbl', 't');
CREATE TABLE data_tbl (a TEXT);
INSERT INTO data_table_header_footer (file_id, created_at, updated_at) VALUES ('tbl', 't', 't');
INSERT INTO file_recognition_results (file_id, structured_data, created_at, updated_at) VALUES
  ('src', '{"type":"data_table_extraction","data_table_resource_id":"tbl"}', 't', 't');
INSERT INTO resources_fts (resource_id, name, rel_path, tags, description, summary, structured_text)
  VALUES ('src', 'now.pdf', 'in/now.pdf', '', '', '', 'fields');
)sql");
  return conn;
}

struct AssociationLifecycleTest : ::testing::Test {
  base::ManualClock clock{base::Timestamp{1741340465, 0}};  // 2025-03-07T09:41:05Z
  // Declared after the clock it refers to: members are destroyed in reverse order, so the override
  // ends while the clock still exists.
  base::ScopedClockOverride fixed{clock};
  Connection conn = lifecycle_fixture();

  // Columns of the row come back joined by '|' with NULL spelt out, as in "lost|NULL", so one
  // comparison covers several columns.
  std::string text(const std::string& sql) { return query_text(conn, sql); }
};

TEST_F(AssociationLifecycleTest, RecycleMarksSourcesAndCancelsTasksRestoreReactivates) {
  // Makes 'keep' lost before the recycle, to show that neither the recycle nor the restore changes
  // a lost source.
  conn.execute(
      "UPDATE data_table_file_sources SET source_status = 'lost' WHERE file_resource_id = "
      "'keep'");
  // 'missing' has no row in any table; the call must pass over it and still handle the other ids.
  tallow::mutations::mark_data_table_sources_recoverable(conn, {"src", "keep", "missing"});

  // The last known name and path are taken from the resource as it is now, replacing old.pdf and
  // old/old.pdf. Both times come from the fixed clock.
  EXPECT_EQ(
      text("SELECT source_status, source_deleted_at, updated_at, last_known_file_name, "
           "last_known_file_path FROM data_table_file_sources WHERE file_resource_id = 'src'"),
      "recoverable|2025-03-07T09:41:05Z|2025-03-07T09:41:05Z|now.pdf|in/now.pdf");
  EXPECT_EQ(text("SELECT source_status, source_deleted_at FROM data_table_file_sources "
                 "WHERE file_resource_id = 'keep'"),
            "lost|NULL");
  // The ordered subquery gives the joined text a fixed order. COALESCE is needed because joining
  // with NULL yields NULL, which group_concat skips, so a row without a lease or error would
  // vanish from the text. The finished task is left alone; the queued and running ones are
  // cancelled, and the running one loses its lease owner.
  EXPECT_EQ(text("SELECT group_concat(id || ':' || status || ':' || stage || ':' || "
                 "COALESCE(lease_owner, '-') || ':' || COALESCE(error_code, '-'), ' ') FROM "
                 "(SELECT * FROM data_table_auto_extraction_tasks ORDER BY id)"),
            "t-done:succeeded:done:-:- "
            "t-other:cancelled:cancelled:-:source_recoverable "  // 'lost' sources still cancel
            "t-queued:cancelled:cancelled:-:source_recoverable "
            "t-running:cancelled:cancelled:-:source_recoverable");
  EXPECT_EQ(text("SELECT error_message, finished_at FROM data_table_auto_extraction_tasks "
                 "WHERE id = 't-running'"),
            "来源文件已移入回收站|2025-03-07T09:41:05Z");

  // Five seconds later, 09:41:10, so that a time written by the restore can be told from one
  // written by the recycle.
  clock.set(base::Timestamp{1741340470, 0});
  tallow::mutations::reactivate_data_table_sources(conn, {"src", "keep"});
  // 'src' is active again with its deletion time cleared. 'keep' still has the fixture's 't' as
  // updated_at, which shows that neither call wrote to its row.
  EXPECT_EQ(text("SELECT group_concat(file_resource_id || ':' || source_status || ':' || "
                 "COALESCE(source_deleted_at, '-') || ':' || updated_at, ' ') FROM (SELECT * FROM "
                 "data_table_file_sources ORDER BY file_resource_id)"),
            "keep:lost:-:t src:active:-:2025-03-07T09:41:10Z");
  // Restoring a source does not revive its tasks: t-queued, t-running and t-other stay cancelled.
  EXPECT_EQ(query_count(conn,
                        "SELECT COUNT(*) FROM data_table_auto_extraction_tasks "
                        "WHERE status = 'cancelled'"),
            3);
}

TEST_F(AssociationLifecycleTest, PurgeOfTableAndSourceRemovesTheirAssociationsOnly) {
  // The source named twice: marked lost for each mention, purged once.
  const tallow::mutations::AssociationCleanupReport report =
      tallow::mutations::purge_data_table_associations(conn, {"src", "src"});
  // The journal of 'src' has a backup path and is reported by id, once, although the source was
  // named twice. The caller learns of it here, as the row itself is gone.
  EXPECT_EQ(report.backup_journal_ids, std::vector<std::string>{"cj-src"});
  EXPECT_EQ(report.mirror_tables, 0u);
  // The result of 'src' names 'tbl', which is not being purged, so it is not cleared yet.
  EXPECT_EQ(report.structured_results, 0u);
  // The source row is kept and marked lost, not deleted.
  EXPECT_EQ(text("SELECT group_concat(file_resource_id || ':' || source_status, ' ') FROM (SELECT "
                 "* FROM data_table_file_sources ORDER BY file_resource_id)"),
            "keep:active src:lost");
  // The binding joins 'dir' to 'tbl' and does not mention 'src', so it survives along with the
  // rows of 'keep'.
  const struct {
    const char* table;
    const char* survivors;
  } kept[] = {
      {"data_table_commit_journals", "cj-keep"},  {"data_table_confirmation_requests", "cr-keep"},
      {"data_table_extraction_runs", "run-keep"}, {"data_table_file_rows", "fr-keep"},
      {"folder_data_table_bindings", "bind"},
  };
  for (const auto& k : kept) {
    EXPECT_EQ(text(std::string("SELECT group_concat(id) FROM ") + k.table), k.survivors) << k.table;
  }

  // Works on what the first purge left. The test does not delete the resource 'tbl' beforehand, so
  // the rows are chosen by the ids passed in, not by a search for missing resources as in the
  // sweep.
  const auto table = tallow::mutations::purge_data_table_associations(conn, {"tbl"});
  EXPECT_EQ(table.mirror_tables, 1u);
  EXPECT_EQ(table.structured_results, 1u);
  EXPECT_FALSE(conn.table_exists("data_tbl"));
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'view'"), 0);
  // The rows of 'keep' go too, because they name 'tbl' as their data table.
  for (const char* table_name :
       {"data_table_commit_journals", "data_table_confirmation_requests",
        "data_table_extraction_runs", "data_table_file_rows", "folder_data_table_bindings",
        "data_table_views", "data_table_sync_meta", "data_table_header_footer"}) {
    EXPECT_EQ(query_count(conn, std::string("SELECT COUNT(*) FROM ") + table_name), 0)
        << table_name;
  }
  // One row with the value 1: the result row is still there with its data set to NULL.
  EXPECT_EQ(text("SELECT structured_data IS NULL FROM file_recognition_results"), "1");
  EXPECT_EQ(text("SELECT structured_text FROM resources_fts WHERE resource_id = 'src'"), "");

  // An empty list of ids is accepted and reports no journals.
  EXPECT_TRUE(tallow::mutations::purge_data_table_associations(conn, {}).backup_journal_ids.empty());
}

// With nothing but a resources table, each of the three calls must return without an SQL error; a
// throw would fail the test.
TEST(AssociationLifecycle, TablesThatDoNotExistAreSkipped) {
  Connection conn = Connection::open_in_memory();
  conn.execute_batch("CREATE TABLE resources (id TEXT PRIMARY KEY, name TEXT, rel_path TEXT)");
  tallow::mutations::mark_data_table_sources_recoverable(conn, {"a"});
  tallow::mutations::reactivate_data_table_sources(conn, {"a"});
  const auto report = tallow::mutations::purge_data_table_associations(conn, {"a"});
  EXPECT_EQ(report.normalized_rows + report.mirror_tables + report.structured_results, 0u);
}

}  // namespace
}  // namespace tallow
