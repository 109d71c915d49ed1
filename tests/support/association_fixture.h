/*
 * Builds an in-memory database in one SQL batch and hands over the open connection, so a test can
 * run a sweep and compare which rows survive. Valid resources go in first, then the association
 * rows with enforcement suspended, then enforcement returns. Orphans point at ids with no
 * resources row, while a few rows with valid references carry odd ranges or JSON instead.
 */
#pragma once
// A database with data table associations beside orphans of each kind, for the association sweeps.
#include "db/connection.h"
#include "sqlite/sqlite.h"

namespace tallow::testing {

// Live rows for the data table 'tbl', its source 'src' and folder 'dir', and beside each of them an
// orphan written without foreign keys (resource 'gone' does not exist).
inline sqlite::Connection swept_fixture() {
  // The schema must already be in place here: the batch creates just two views and two data
  // tables, and every other table it fills has to exist.
  sqlite::Connection conn = db::open_in_memory_database();
  conn.execute_batch(R"sql(
INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at, updated_at,
                       manifest_path) VALUES
  ('dir', 'ws', 'folder', 'folder', 'in', 'in', 't', 't', 'm'),
  ('tbl', 'ws', 'file', 'spreadsheet', 't.xlsx', 't.xlsx', 't', 't', 'm'),
  ('src', 'ws', 'file', 'pdf', 'a.pdf', 'in/a.pdf', 't', 't', 'm');
PRAGMA foreign_keys = OFF;
INSERT INTO data_table_extraction_runs (id, workspace_id, source_file_resource_id, data_table_resource_id,
    file_hash, meta_signature, recognition_signature, strategy_signature, pipeline_version, started_at,
    updated_at) VALUES
  ('run-live', 'ws', 'src', 'tbl', 'h', 'm', 'r', 's', 'p', 't', 't'),
  ('run-orphan', 'ws', 'gone', 'tbl', 'h', 'm', 'r', 's', 'p', 't', 't');
INSERT INTO data_table_confirmation_requests (id, workspace_id, extraction_run_id, attempt_id,
    source_file_resource_id, data_table_resource_id, draft_json, created_at, updated_at) VALUES
  ('cr-live', 'ws', 'run-live', 'a', 'src', 'tbl', '{}', 't', 't'),
  ('cr-orphan', 'ws', 'run-live', 'b', 'src', 'gone', '{}', 't', 't');
INSERT INTO data_table_commit_journals (id, confirmation_request_id, extraction_run_id, attempt_id,
    data_table_resource_id, source_file_resource_id, backup_path, created_at, updated_at) VALUES
  ('cj-live', 'cr-live', 'run-live', 'a', 'tbl', 'src', NULL, 't', 't'),
  ('cj-orphan', 'cr-orphan', 'run-live', 'b', 'gone', 'src', '/backups/x.xlsx', 't', 't');
INSERT INTO data_table_file_rows VALUES
  ('fr-live', 'tbl', 'src', 'a.pdf', 2, 3, 2, 't'),
  ('fr-orphan', 'tbl', 'gone', 'g.pdf', 4, 4, 1, 't'),
  ('fr-empty', 'tbl', 'src', 'a.pdf', 5, 5, 0, 't'),
  ('fr-inverted', 'tbl', 'src', 'a.pdf', 7, 6, 1, 't');
INSERT INTO data_table_field_mappings (workspace_id, data_table_resource_id, data_table_field_key,
    data_table_field_name, source_label) VALUES ('ws', 'tbl', 'k', 'n', 'l'), ('ws', 'gone', 'k', 'n', 'l');
INSERT INTO folder_data_table_bindings (id, workspace_id, folder_resource_id, data_table_resource_id,
    created_at, updated_at) VALUES ('b-live', 'ws', 'dir', 'tbl', 't', 't'), ('b-orphan', 'ws', 'gone', 'tbl', 't', 't');
INSERT INTO data_table_views (id, file_id, view_name, query_sql, created_at) VALUES
  ('v-live', 'tbl', 'view_live', 'SELECT 1', 't'),
  ('v-orphan', 'gone', 'view_"q"', 'SELECT 2', 't');
CREATE VIEW view_live AS SELECT 1 AS a;
CREATE VIEW "view_""q""" AS SELECT 2 AS a;
INSERT INTO data_table_sync_meta (file_id, last_synced_at) VALUES ('tbl', 't'), ('gone', 't'), ('gone-2', 't');
CREATE TABLE data_tbl (a TEXT);
CREATE TABLE data_gone (a TEXT);
INSERT INTO data_table_header_footer (file_id, created_at, updated_at) VALUES ('tbl', 't', 't'), ('gone', 't', 't');
INSERT INTO file_recognition_results (file_id, structured_data, created_at, updated_at) VALUES
  ('src', '{"type":"data_table_extraction","data_table_resource_id":"gone","extracted_fields":[]}', 't', 't'),
  ('dir', '{"type":"data_table_extraction","data_table_resource_id":"tbl"}', 't', 't'),
  ('tbl', '{"type":"other","data_table_resource_id":"gone"}', 't', 't'),
  ('gone', 'not json', 't', 't');
INSERT INTO resources_fts (resource_id, name, rel_path, tags, description, summary, structured_text)
  VALUES ('src', 'a.pdf', 'in/a.pdf', '', '', '', 'old text');
PRAGMA foreign_keys = ON;
)sql");
  // Turning enforcement back on does not recheck existing rows, so the orphans remain, while later
  // writes on this connection are checked.
  return conn;
}

}  // namespace tallow::testing
