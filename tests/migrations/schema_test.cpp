// What the current schema enforces: keys, checks, foreign keys, defaults and triggers.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "db/connection.h"
#include "support/storage_testing.h"

namespace tallow {
namespace {

using sqlite::Connection;
using testing::query_count;
using testing::query_text;

// A new database with a workspace, a data table, a source file and a folder.
Connection fixture() {
  Connection conn = db::open_in_memory_database();
  // Parents come before their children, because the foreign keys are checked as each statement
  // runs. 'src' lies in 'dir', b1 ties 'dir' to 'tbl', run1 joins 'src' and 'tbl', cr1 hangs on
  // run1, cj1 on both, and task1 on b1. The tests below use these ids and values directly: 'src'
  // has the tag 'a' while 'tbl' has NULL tags, and run1 has not succeeded yet. The full-text rows
  // are written by hand, since inserting a resource does not have to create them.
  conn.execute_batch(R"sql(
INSERT INTO resources (id, workspace_id, parent_id, kind, resource_kind, name, rel_path, tags_json,
                       created_at, updated_at, manifest_path) VALUES
  ('dir', 'ws', NULL, 'folder', 'folder', 'in', 'in', NULL, 't', 't', 'm'),
  ('tbl', 'ws', NULL, 'file', 'spreadsheet', 't.xlsx', 't.xlsx', NULL, 't', 't', 'm'),
  ('src', 'ws', 'dir', 'file', 'pdf', 'a.pdf', 'in/a.pdf', 'a', 't', 't', 'm');
INSERT INTO resources_fts (resource_id, name, rel_path, tags, description, summary, structured_text)
  VALUES ('src', 'a.pdf', 'in/a.pdf', 'a', '', '', ''), ('tbl', 't.xlsx', 't.xlsx', NULL, '', '', '');
INSERT INTO extraction_templates (id, workspace_id, name, schema_json, created_at, updated_at)
  VALUES ('tpl', 'ws', 'Invoice', '{}', 't', 't');
INSERT INTO folder_data_table_bindings (id, workspace_id, folder_resource_id, data_table_resource_id,
                                        created_at, updated_at) VALUES ('b1', 'ws', 'dir', 'tbl', 't', 't');
INSERT INTO data_table_extraction_runs (id, workspace_id, source_file_resource_id, data_table_resource_id,
    file_hash, meta_signature, recognition_signature, strategy_signature, pipeline_version, started_at,
    updated_at) VALUES ('run1', 'ws', 'src', 'tbl', 'h', 'm', 'r', 's', 'p1', 't', 't');
INSERT INTO data_table_confirmation_requests (id, workspace_id, extraction_run_id, attempt_id,
    source_file_resource_id, data_table_resource_id, draft_json, created_at, updated_at)
  VALUES ('cr1', 'ws', 'run1', 'a', 'src', 'tbl', '{}', 't', 't');
INSERT INTO data_table_commit_journals (id, confirmation_request_id, extraction_run_id, attempt_id,
    data_table_resource_id, source_file_resource_id, created_at, updated_at)
  VALUES ('cj1', 'cr1', 'run1', 'a', 'tbl', 'src', 't', 't');
INSERT INTO data_table_auto_extraction_tasks (id, workspace_id, binding_id, data_table_resource_id,
    source_file_resource_id, strategy_revision, strategy_mode, created_at, updated_at)
  VALUES ('task1', 'ws', 'b1', 'tbl', 'src', 'rev', 'generic', 't', 't');
)sql");
  return conn;
}

// A migration that adds or drops a table or trigger changes these totals, and the test's name
// spells out the first one. In the LIKE pattern the underscore matches any character, so every
// name with "sqlite" and at least one more character is excluded.
TEST(Schema, NewDatabaseHasTheFortyThreeTables) {
  Connection conn = db::open_in_memory_database();
  // The system's tables (the full-text table among them), the full-text table's shadow tables and
  // the migration backups; SQLite's own sqlite_sequence aside.
  EXPECT_EQ(
      query_count(
          conn,
          "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'"),
      43);
  // These are the seven columns that the fixture fills: the resource id and six searchable texts.
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM pragma_table_info('resources_fts')"), 7);
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), 7);
  // Opening the database already writes the version row, which is why the first case of the next
  // test collides with it.
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM schema_meta"), 1);
}

// Each statement runs on the fixture inside a transaction that is rolled back afterwards.
TEST(Schema, ConstraintsRejectWhatTheyMust) {
  struct Case {
    const char* name;
    const char* sql;
    const char* error;  // expected error text, or nullptr for success
  };
  // The texts are SQLite's own and are compared whole. A CHECK failure quotes the expression as
  // the schema has it, so rewording a check in a migration changes the expected text here. A
  // UNIQUE failure lists the key columns in order. An UPDATE without WHERE relies on the fixture
  // having a row in that table: on an empty table no check would run and the statement would
  // succeed. The double-quoted case holds only while the connection turns off SQLite's fallback of
  // reading an unknown quoted name as a string.
  const Case cases[] = {
      {"second version row", "INSERT INTO schema_meta VALUES (1, 0, 't')",
       "UNIQUE constraint failed: schema_meta.id"},
      {"version row id 2", "INSERT INTO schema_meta VALUES (2, 0, 't')",
       "CHECK constraint failed: id = 1"},
      {"lifecycle outside the four", "UPDATE resources SET lifecycle = 'active' WHERE id = 'src'",
       "CHECK constraint failed: lifecycle IN ('draft', 'record', 'archive', 'ephemeral')"},
      {"resource without rel_path",
       "INSERT INTO resources (id, workspace_id, kind, resource_kind, name, created_at, updated_at,"
       " manifest_path) VALUES ('x', 'ws', 'file', 'pdf', 'x', 't', 't', 'm')",
       "NOT NULL constraint failed: resources.rel_path"},
      {"resource with only required columns",
       "INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at,"
       " updated_at, manifest_path) VALUES ('x', 'ws', 'file', 'pdf', 'x', 'x', 't', 't', 'm')",
       nullptr},
      {"unknown metadata kind",
       "INSERT INTO resource_metadata (resource_id, metadata_kind, content_json, created_at, "
       "updated_at)"
       " VALUES ('src', 'entities.person', '{}', 't', 't')",
       "CHECK constraint failed: metadata_kind IN ('full', 'subjects', 'key_phrases', 'ocr', "
       "'entities',"
       " 'entities.party', 'entities.amount', 'entities.date')"},
      {"metadata of a missing resource",
       "INSERT INTO resource_metadata (resource_id, metadata_kind, content_json, created_at, "
       "updated_at)"
       " VALUES ('nobody', 'entities.party', '{}', 't', 't')",
       "FOREIGN KEY constraint failed"},
      {"same template name in one workspace",
       "INSERT INTO extraction_templates (id, workspace_id, name, schema_json, created_at, "
       "updated_at)"
       " VALUES ('tpl2', 'ws', 'Invoice', '{}', 't', 't')",
       "UNIQUE constraint failed: extraction_templates.workspace_id, extraction_templates.name"},
      {"same template name in another workspace",
       "INSERT INTO extraction_templates (id, workspace_id, name, schema_json, created_at, "
       "updated_at)"
       " VALUES ('tpl2', 'ws2', 'Invoice', '{}', 't', 't')",
       nullptr},
      {"template type", "UPDATE extraction_templates SET template_type = 'other'",
       "CHECK constraint failed: template_type IN ('data_table', 'file_template')"},
      {"tool call success 2",
       "INSERT INTO tool_call_events (workspace_id, conversation_id, sequence_id, step_index, "
       "tool_name,"
       " success, created_at) VALUES ('ws', 'c', 's', 0, 'grep', 2, 't')",
       "CHECK constraint failed: success IN (0, 1)"},
      {"two file summaries of one version",
       "INSERT INTO file_summaries (resource_id, version, summary_text, created_at) VALUES"
       " ('src', 1, 'a', 't'), ('src', 1, 'b', 't')",
       "UNIQUE constraint failed: file_summaries.resource_id, file_summaries.summary_kind,"
       " file_summaries.version"},
      {"operation kind",
       "INSERT INTO meta_operations (workspace_id, operation_kind, created_at) VALUES ('ws', 'x', "
       "'t')",
       "CHECK constraint failed: operation_kind IN ('put_metadata', 'filter', 'find_similar', "
       "'hygiene_delete')"},
      {"editor command issuer",
       "INSERT INTO editor_command_history (workspace_id, command_name, invoked_by, invoked_at)"
       " VALUES ('ws', 'bold', 'robot', 't')",
       "CHECK constraint failed: invoked_by IN ('ai', 'user', 'sop')"},
      {"second binding of a pair",
       "INSERT INTO folder_data_table_bindings (id, workspace_id, folder_resource_id,"
       " data_table_resource_id, created_at, updated_at) VALUES ('b2', 'ws', 'dir', 'tbl', 't', "
       "'t')",
       "UNIQUE constraint failed: folder_data_table_bindings.folder_resource_id,"
       " folder_data_table_bindings.data_table_resource_id"},
      {"second run of one cache key",
       "INSERT INTO data_table_extraction_runs (id, workspace_id, source_file_resource_id,"
       " data_table_resource_id, file_hash, meta_signature, recognition_signature, "
       "strategy_signature,"
       " pipeline_version, started_at, updated_at) VALUES ('run2', 'ws', 'src', 'tbl', 'h', 'm', "
       "'r',"
       " 's', 'p1', 't', 't')",
       "UNIQUE constraint failed: data_table_extraction_runs.source_file_resource_id,"
       " data_table_extraction_runs.data_table_resource_id, data_table_extraction_runs.file_hash,"
       " data_table_extraction_runs.meta_signature, "
       "data_table_extraction_runs.recognition_signature,"
       " data_table_extraction_runs.strategy_signature, "
       "data_table_extraction_runs.pipeline_version"},
      {"another pipeline version is another run",
       "INSERT INTO data_table_extraction_runs (id, workspace_id, source_file_resource_id,"
       " data_table_resource_id, file_hash, meta_signature, recognition_signature, "
       "strategy_signature,"
       " pipeline_version, started_at, updated_at) VALUES ('run2', 'ws', 'src', 'tbl', 'h', 'm', "
       "'r',"
       " 's', 'p2', 't', 't')",
       nullptr},
      {"negative run row count", "UPDATE data_table_extraction_runs SET row_count = -1",
       "CHECK constraint failed: row_count >= 0"},
      {"run status 'done'", "UPDATE data_table_extraction_runs SET status = 'done'",
       "CHECK constraint failed: status IN ('running', 'succeeded', 'failed', 'cancelled', "
       "'invalidated')"},
      {"second journal of one request",
       "INSERT INTO data_table_commit_journals (id, confirmation_request_id, extraction_run_id,"
       " attempt_id, data_table_resource_id, source_file_resource_id, created_at, updated_at)"
       " VALUES ('cj2', 'cr1', 'run1', 'b', 'tbl', 'src', 't', 't')",
       "UNIQUE constraint failed: data_table_commit_journals.confirmation_request_id"},
      {"confirmation mode", "UPDATE data_table_confirmation_requests SET operation_mode = 'redo'",
       "CHECK constraint failed: operation_mode IN ('initial', 'reextract', 'rerecognize')"},
      {"task progress 101", "UPDATE data_table_auto_extraction_tasks SET progress = 101",
       "CHECK constraint failed: progress >= 0 AND progress <= 100"},
      {"task of a missing binding",
       "UPDATE data_table_auto_extraction_tasks SET binding_id = 'none'",
       "FOREIGN KEY constraint failed"},
      {"enqueue of the same file, table and revision is ignored",
       "INSERT OR IGNORE INTO data_table_auto_extraction_tasks (id, workspace_id, binding_id,"
       " data_table_resource_id, source_file_resource_id, strategy_revision, strategy_mode, "
       "created_at,"
       " updated_at) VALUES ('task2', 'ws', 'b1', 'tbl', 'src', 'rev', 'generic', 't', 't')",
       nullptr},
      {"outbox status",
       "INSERT INTO data_table_auto_extraction_enqueue_outbox (id, workspace_id, "
       "root_resource_ids_json,"
       " status, created_at, updated_at) VALUES ('e', 'ws', '[]', 'done', 't', 't')",
       "CHECK constraint failed: status IN ('pending', 'processing', 'completed', 'failed')"},
      {"source status",
       "INSERT INTO data_table_file_sources (data_table_resource_id, file_resource_id, "
       "source_status,"
       " last_known_file_name, created_at, updated_at) VALUES ('tbl', 'f', 'gone', 'n', 't', 't')",
       "CHECK constraint failed: source_status IN ('active', 'recoverable', 'lost')"},
      {"a source row for a file that no longer exists",
       "INSERT INTO data_table_file_sources (data_table_resource_id, file_resource_id,"
       " last_known_file_name, created_at, updated_at) VALUES ('tbl', 'long-gone', 'n', 't', 't')",
       nullptr},
      {"double-quoted word is an identifier", "SELECT \"nosuchcolumn\" FROM resources",
       "no such column: nosuchcolumn"},
  };
  // One fixture serves all the cases, so each has to leave it as it found it.
  Connection conn = fixture();
  for (const Case& c : cases) {
    // Declared inside the loop and never committed, so it ends with the case and takes along what
    // a succeeding statement wrote. A failed constraint undoes only its own statement, so the
    // transaction is still open when the exception is caught.
    sqlite::Transaction tx(conn);
    try {
      conn.execute_batch(c.sql);
      // Getting here means that the statement succeeded, which is right only for a null error;
      // this compares pointers, not texts.
      EXPECT_EQ(c.error, nullptr) << c.name << ": succeeded";
    } catch (const sqlite::SqliteError& e) {
      // Null has to be ruled out first, because a std::string cannot be compared with a null
      // pointer.
      if (c.error == nullptr) {
        ADD_FAILURE() << c.name << ": " << e.what();
      } else {
        EXPECT_EQ(std::string(e.what()), c.error) << c.name;
      }
    }
  }
}

// The deletes run from the template through the run to the source file, so each check follows from
// the delete just before it. The added rows give every reference under test something to lose.
TEST(Schema, DeletesCascadeOrClearTheirReferences) {
  Connection conn = fixture();
  conn.execute_batch(R"sql(
INSERT INTO ext_generic (id, resource_id, template_id, workspace_id, fields_json, extracted_at)
  VALUES ('g1', 'src', 'tpl', 'ws', '{}', 't');
INSERT INTO editor_command_history (workspace_id, resource_id, command_name, invoked_at)
  VALUES ('ws', 'src', 'bold', 't');
INSERT INTO file_recognition_results (file_id, created_at, updated_at) VALUES ('src', 't', 't');
INSERT INTO data_table_auto_extraction_task_usage (id, task_id, attempt_count, phase, created_at)
  VALUES ('u1', 'task1', 1, 'p', 't');
)sql");
  // g1 names both 'src' and 'tpl'; it goes with the template although its resource is still there.
  conn.execute_batch("DELETE FROM extraction_templates WHERE id = 'tpl'");
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM ext_generic"), 0);

  // cr1 names run1, while cj1 names both cr1 and run1. Both must go, whichever key reaches the
  // journal.
  conn.execute_batch("DELETE FROM data_table_extraction_runs WHERE id = 'run1'");
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM data_table_confirmation_requests"), 0);
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM data_table_commit_journals"), 0);

  conn.execute_batch("DELETE FROM resources WHERE id = 'src'");
  // The history row outlives its resource and only loses the reference; query_text shows a null
  // value as "NULL".
  EXPECT_EQ(query_text(conn, "SELECT resource_id FROM editor_command_history"), "NULL");
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM file_recognition_results"), 0);
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM data_table_auto_extraction_tasks"), 0);
  // u1 names only task1, so its removal shows the delete passing from 'src' to the task and on to
  // the task's usage.
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM data_table_auto_extraction_task_usage"), 0);
  // The full-text table has no key to resources: its writers keep it in step.
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM resources_fts WHERE resource_id = 'src'"), 1);
}

// The insert leaves out both times, the status, the mapping type and the confidence, so every
// value read back is a default of the schema.
TEST(Schema, FieldMappingTimesDefaultToTheSecondWithZ) {
  Connection conn = fixture();
  conn.execute_batch(
      "INSERT INTO data_table_field_mappings (workspace_id, data_table_resource_id,"
      " data_table_field_key, data_table_field_name, source_label) VALUES ('ws', 'tbl', 'k', 'n', "
      "'l')");
  const std::string created = query_text(conn, "SELECT created_at FROM data_table_field_mappings");
  // regex_match must cover the whole text, so fractions of a second or an offset in place of the Z
  // would fail.
  EXPECT_TRUE(std::regex_match(created, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << created;
  // SQLite keeps the current time fixed within a statement, so two defaults taken from it agree
  // even when the clock ticks over during the insert. The comparison yields the integer 1, read as
  // text.
  EXPECT_EQ(query_text(conn, "SELECT updated_at = created_at FROM data_table_field_mappings"), "1");
  // The three defaults are "confirmed", "direct" and 0.8. A null in any of them would turn the
  // whole concatenation into null, so one comparison covers all three.
  EXPECT_EQ(query_text(
                conn, "SELECT status || mapping_type || confidence FROM data_table_field_mappings"),
            "confirmeddirect0.8");
  // Only the field name differs from the first row, and that is not enough to make it a separate
  // mapping.
  try {
    conn.execute_batch(
        "INSERT INTO data_table_field_mappings (workspace_id, data_table_resource_id,"
        " data_table_field_key, data_table_field_name, source_label) VALUES ('ws', 'tbl', 'k', "
        "'n2', 'l')");
    ADD_FAILURE() << "second mapping of one key accepted";
  } catch (const sqlite::SqliteError& e) {
    // Only the kind of failure is checked here, not the columns of the key.
    EXPECT_NE(std::string(e.what()).find("UNIQUE constraint failed"), std::string::npos);
  }
}

TEST(Triggers, MetadataSubjectsBecomeSearchableOnce) {
  struct Case {
    const char* name;
    const char* resource;
    const char* kind;
    const char* content;
    const char* tags_after;
  };
  // The trigger joins the old tags, a space and the raw JSON text: "a" and ["kp"] become a ["kp"].
  // With NULL tags the old part is empty but the space stays, so the result for 'tbl' begins with
  // a space.
  const Case cases[] = {
      {"subjects appended", "src", "subjects", "[\"财务\"]", "a [\"财务\"]"},
      {"key phrases appended", "src", "key_phrases", "[\"kp\"]", "a [\"kp\"]"},
      {"other kinds leave the tags", "src", "full", "{}", "a"},
      {"missing tags count as empty", "tbl", "subjects", "[\"x\"]", " [\"x\"]"},
  };
  for (const Case& c : cases) {
    // These inserts are not rolled back, so each case gets its own fixture; otherwise the tags of
    // 'src' would grow from one case to the next.
    Connection conn = fixture();
    // The values are pasted between single quotes, so a case must not contain one itself.
    const std::string insert = std::string(
                                   "INSERT OR REPLACE INTO resource_metadata (resource_id, "
                                   "metadata_kind, content_json, created_at,"
                                   " updated_at) VALUES ('") +
                               c.resource + "', '" + c.kind + "', '" + c.content + "', 't', 't')";
    // The second run replaces the row, which inserts it anew and gives an insert trigger another
    // chance to append. The tags must still hold the content once.
    conn.execute_batch(insert);
    conn.execute_batch(insert);  // a replaced row with the same content adds nothing again
    EXPECT_EQ(query_text(conn, std::string("SELECT tags FROM resources_fts WHERE resource_id = '") +
                                   c.resource + "'"),
              c.tags_after)
        << c.name;
  }
}

// The protection covers the domain column of a row marked 'user', not the row as a whole: changing
// the domain fails, changing the content goes through.
TEST(Triggers, UserAuthoredMetadataKeepsItsDomain) {
  Connection conn = fixture();
  conn.execute_batch(
      "INSERT INTO resource_metadata (resource_id, metadata_kind, domain, content_json, created_at,"
      " updated_at) VALUES ('src', 'full', 'user', '{}', 't', 't')");
  try {
    // The table holds just the row inserted above, so no WHERE is needed.
    conn.execute_batch("UPDATE resource_metadata SET domain = 'ai-summary'");
    ADD_FAILURE() << "domain overwritten";
  } catch (const sqlite::SqliteError& e) {
    // The text is the schema's own message rather than a constraint error of SQLite, so it changes
    // with the trigger that raises it.
    EXPECT_STREQ(e.what(), "resource_metadata: cannot overwrite user-authored metadata");
  }
  // The domain is not assigned here, so the update is accepted, and the check after it finds
  // 'user' still in place beside the new content.
  conn.execute_batch("UPDATE resource_metadata SET content_json = '{\"a\":1}', updated_at = 'u'");
  EXPECT_EQ(query_text(conn, "SELECT domain || content_json FROM resource_metadata"),
            "user{\"a\":1}");
}

// Prints each identity as ordinal, physical row and current flag, so "1:6:0" is the second row of
// its range, at row 6, no longer current. The subquery sorts because group_concat is given no
// order of its own. With no rows group_concat yields null, which becomes an empty string. No batch
// is filtered out, so the result is clear only while a single batch has identities.
std::string identities(Connection& conn) {
  return query_text(
      conn,
      "SELECT COALESCE(group_concat(row_ordinal || ':' || physical_row_number || ':' || is_current,"
      " ' '), '') FROM (SELECT * FROM data_table_row_identities ORDER BY row_ordinal)");
}

// Follows one range through its life: inserted, moved, deleted, written again, and finally removed
// with its table. The test writes only data_table_file_rows for this; the batches, identities and
// source records it reads come from the triggers. The steps build on each other, so their order
// matters.
TEST(Triggers, RowRangesKeepStableBatchesAndRowIdentities) {
  Connection conn = fixture();
  // The values are positional and depend on the table's column order: id, data table, file, file
  // name, first row, last row, row count and creation time.
  conn.execute_batch(
      "INSERT INTO data_table_file_rows VALUES ('fr1', 'tbl', 'src', 'a.pdf', 5, 7, 3,"
      " '2025-01-01T00:00:00Z')");
  // The batch id is "dteb_" plus the id of the range, which is what lets a later insert of 'fr1'
  // find the same batch. run1 has not succeeded, so there is no result version to link and "-" is
  // printed.
  EXPECT_EQ(query_text(conn,
                       "SELECT id || '|' || source_row_mapping_id || '|' || status || '|' ||"
                       " COALESCE(result_version_id, '-') || '|' || created_at FROM "
                       "data_table_extraction_batches"),
            "dteb_fr1|fr1|current|-|2025-01-01T00:00:00Z");
  // Both ends of the range count: 5 to 7 gives three rows, with ordinals from 0.
  EXPECT_EQ(identities(conn), "0:5:1 1:6:1 2:7:1");
  // An id is "dtri_" (5 characters) plus 32 more, 37 in all. The pattern tests the first four of
  // those as hex digits and the length covers the rest.
  EXPECT_EQ(query_count(conn,
                        "SELECT COUNT(*) FROM data_table_row_identities WHERE id GLOB"
                        " 'dtri_[0-9a-f][0-9a-f][0-9a-f][0-9a-f]*' AND length(id) = 37"),
            3);
  // The source record, with the file's current path.
  EXPECT_EQ(query_text(
                conn,
                "SELECT source_status || '|' || last_known_file_name || '|' || last_known_file_path"
                " || '|' || created_at FROM data_table_file_sources"),
            "active|a.pdf|in/a.pdf|2025-01-01T00:00:00Z");

  conn.execute_batch("UPDATE data_table_file_rows SET start_row = 10, end_row = 12");
  // The physical row is the first row plus the ordinal, so ordinal 2 moves from 5 + 2 = 7 to 10 +
  // 2 = 12. The ordinals stay, and no second set of identities appears.
  EXPECT_EQ(identities(conn), "0:10:1 1:11:1 2:12:1");
  // All three rows moved, so all three carry the time of the move, in whole seconds with a Z.
  EXPECT_EQ(query_count(
                conn,
                "SELECT COUNT(*) FROM data_table_row_identities WHERE repositioned_at GLOB"
                " '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z'"),
            3);

  conn.execute_batch("DELETE FROM data_table_file_rows");
  // The batch is kept as history instead of being deleted. The trailing 1 is the result of the IS
  // NOT NULL test, meaning that the time of its replacement was recorded.
  EXPECT_EQ(
      query_text(conn,
                 "SELECT status || (superseded_at IS NOT NULL) FROM data_table_extraction_batches"),
      "historical1");
  // The identities keep their last positions, 10 to 12, and only lose the current flag.
  EXPECT_EQ(identities(conn), "0:10:0 1:11:0 2:12:0");

  // The same range written again (a re-extraction) revives the batch and its identities.
  conn.execute_batch(
      "UPDATE data_table_file_sources SET source_status = 'lost', source_deleted_at = 'd';"
      "INSERT INTO data_table_file_rows VALUES ('fr1', 'tbl', 'src', 'a2.pdf', 20, 23, 4,"
      " '2025-02-01T00:00:00Z')");
  // The batch is current again and its superseded_at is cleared, which prints as "-".
  EXPECT_EQ(
      query_text(
          conn, "SELECT status || COALESCE(superseded_at, '-') FROM data_table_extraction_batches"),
      "current-");
  // The new range is one row longer: ordinals 0 to 2 are moved and made current again, and ordinal
  // 3 is added at row 23.
  EXPECT_EQ(identities(conn), "0:20:1 1:21:1 2:22:1 3:23:1");
  // The source had been set to 'lost' just before the insert. Writing the range makes it active
  // again, takes over the new file name and clears the deletion time. The creation time stays that
  // of the first range, while the update time is taken from the new one.
  EXPECT_EQ(query_text(conn,
                       "SELECT source_status || '|' || last_known_file_name || '|' ||"
                       " COALESCE(source_deleted_at, '-') || '|' || created_at || '|' || updated_at"
                       " FROM data_table_file_sources"),
            "active|a2.pdf|-|2025-01-01T00:00:00Z|2025-02-01T00:00:00Z");

  // An empty range gets a batch and no identity.
  conn.execute_batch(
      "INSERT INTO data_table_file_rows VALUES ('fr0', 'tbl', 'src', 'a.pdf', 3, 2, 0, 't')");
  // The last row, 2, lies before the first, 3, so the range holds no rows.
  EXPECT_EQ(
      query_count(conn, "SELECT COUNT(*) FROM data_table_extraction_batches WHERE id = 'dteb_fr0'"),
      1);
  EXPECT_EQ(query_count(
                conn, "SELECT COUNT(*) FROM data_table_row_identities WHERE batch_id = 'dteb_fr0'"),
            0);

  // Batches and identities go only with their data table.
  conn.execute_batch("DELETE FROM resources WHERE id = 'tbl'");
  // Both batches go, that of 'fr1' and the empty one of 'fr0', and the identities with them.
  // Deleting the ranges alone had left them in place above.
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM data_table_extraction_batches"), 0);
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM data_table_row_identities"), 0);
}

TEST(Triggers, SucceededRunsBecomeResultVersions) {
  Connection conn = fixture();
  // The range is inserted first so that a batch already exists when the run succeeds; the trigger
  // on the run then has something to link. The status has to change for it to act, and run1 starts
  // out in another one.
  conn.execute_batch(
      "INSERT INTO data_table_file_rows VALUES ('fr1', 'tbl', 'src', 'a.pdf', 2, 3, 2, 't');"
      "UPDATE data_table_extraction_runs SET status = 'succeeded', attempt_id = 'a1', row_count = "
      "2,"
      " result_json = '[1,2]', completed_at = '2025-03-01T00:00:00Z' WHERE id = 'run1';");
  // The version is a copy of the run at that moment: attempt, result, row count and pipeline
  // version, with completed_at as its creation time. Numbering starts at 1.
  EXPECT_EQ(query_text(conn,
                       "SELECT extraction_run_id || '|' || attempt_id || '|' || version_number || "
                       "'|' || is_current"
                       " || '|' || result_json || '|' || row_count || '|' || created_at || '|' || "
                       "pipeline_version"
                       " FROM data_table_extraction_result_versions"),
            "run1|a1|1|1|[1,2]|2|2025-03-01T00:00:00Z|p1");
  // The id differs from one test run to the next, so it is read back and checked by form: "dterv_"
  // and 32 hex digits.
  const std::string v1 = query_text(conn, "SELECT id FROM data_table_extraction_result_versions");
  EXPECT_TRUE(std::regex_match(v1, std::regex("dterv_[0-9a-f]{32}"))) << v1;
  // The batch is found through its file and data table, since the range itself names no run.
  EXPECT_EQ(query_text(conn, "SELECT result_version_id FROM data_table_extraction_batches"), v1);

  // Unchanged status fires nothing; a change to another status records nothing.
  conn.execute_batch("UPDATE data_table_extraction_runs SET status = 'succeeded', row_count = 5");
  // run1 is still the only run here, so leaving out the WHERE touches nothing else.
  conn.execute_batch("UPDATE data_table_extraction_runs SET status = 'invalidated'");
  EXPECT_EQ(query_count(conn, "SELECT COUNT(*) FROM data_table_extraction_result_versions"), 1);

  // A second succeeded run of the pair supersedes the first; without completed_at the update time
  // stands in.
  conn.execute_batch(
      "INSERT INTO data_table_extraction_runs (id, workspace_id, source_file_resource_id,"
      " data_table_resource_id, file_hash, meta_signature, recognition_signature, "
      "strategy_signature,"
      " pipeline_version, started_at, updated_at) VALUES ('run2', 'ws', 'src', 'tbl', 'h', 'm', "
      "'r', 's',"
      " 'p2', 't', '2025-04-01T00:00:00Z');"
      "UPDATE data_table_extraction_runs SET status = 'succeeded' WHERE id = 'run2';");
  // Numbers count per pair of file and data table, not per run, so the first version of run2 is
  // number 2. run2 can exist beside run1 only because its pipeline version differs. Version 1
  // gives up is_current but its superseded_at stays null, so the flag is what tells the two apart.
  EXPECT_EQ(query_text(conn,
                       "SELECT group_concat(version_number || ':' || is_current || ':' || "
                       "COALESCE(superseded_at,"
                       " '-') || ':' || created_at, ' ') FROM (SELECT * FROM "
                       "data_table_extraction_result_versions"
                       " ORDER BY version_number)"),
            "1:0:-:2025-03-01T00:00:00Z 2:1:-:2025-04-01T00:00:00Z");
  // The batch of 'fr1' has moved on from version 1 to version 2. It is the only batch so far, so
  // the join returns one row.
  EXPECT_EQ(
      query_text(conn,
                 "SELECT v.version_number FROM data_table_extraction_batches b"
                 " JOIN data_table_extraction_result_versions v ON v.id = b.result_version_id"),
      "2");
  // A later range of the pair starts out with the current version.
  conn.execute_batch(
      "INSERT INTO data_table_file_rows VALUES ('fr2', 'tbl', 'src', 'a.pdf', 4, 4, 1, 't')");
  // Unlike 'fr1', which was inserted before any run had succeeded, this range finds a version to
  // link at once.
  EXPECT_EQ(query_text(conn,
                       "SELECT v.version_number FROM data_table_extraction_batches b"
                       " JOIN data_table_extraction_result_versions v ON v.id = b.result_version_id"
                       " WHERE b.id = 'dteb_fr2'"),
            "2");

  // Only one current version per pair.
  try {
    // Version 2 holds the flag already, so setting it on version 1 as well must fail. The two rows
    // could coexist until now because the uniqueness covers current versions only: is_current is a
    // condition of the index and not one of the key columns that the message lists.
    conn.execute_batch("UPDATE data_table_extraction_result_versions SET is_current = 1");
    ADD_FAILURE() << "two current versions accepted";
  } catch (const sqlite::SqliteError& e) {
    EXPECT_STREQ(
        e.what(),
        "UNIQUE constraint failed: data_table_extraction_result_versions.source_file_resource_id,"
        " data_table_extraction_result_versions.data_table_resource_id");
  }
}

}  // namespace
}  // namespace tallow
