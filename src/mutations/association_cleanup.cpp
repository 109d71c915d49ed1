/*
 * Keeps the rows that tie data tables to files and folders in step with the resources table. One
 * group of operations works on given ids, when resources are purged, put in the recycle bin or
 * restored; the sweep instead searches for rows whose resource is gone. Source records move
 * between 'active' and 'recoverable', while 'lost' is final: no operation here leads out of it.
 * Saved views are found through rows that the same run deletes, so they are dropped before those
 * rows go. Deletions, drops and cleared results are counted in an AssociationCleanupReport that
 * the caller receives.
 */
#include "mutations/association_cleanup.h"

#include <limits>

#include "base/time.h"
#include "db/data_table_names.h"
#include "json/codec.h"
#include "json/reader.h"
#include "sqlite/identifier.h"

namespace tallow::mutations {

namespace {

// Counts of zero or less are ignored, since a negative one would turn into a huge unsigned number.
// The test subtracts instead of adding so that it cannot overflow itself: with total 2 below the
// maximum and n = 5, 5 > 2 holds and total stops at the maximum.
void add_saturating(std::uint64_t& total, std::int64_t n) {
  if (n <= 0) return;
  const auto add = static_cast<std::uint64_t>(n);
  total = add > std::numeric_limits<std::uint64_t>::max() - total
              ? std::numeric_limits<std::uint64_t>::max()
              : total + add;
}

// Reads the first column of every row into a list before returning. Callers can then drop tables
// while going through it, which SQLite refuses while a SELECT is still running on the connection.
std::vector<std::string> read_texts(sqlite::Connection& conn, std::string_view sql) {
  return conn.query_map(sql, [](sqlite::Statement& s) { return s.get<std::string>(0); });
}

// Runs a DELETE when its table exists and adds the rows it removed.
void delete_guarded(sqlite::Connection& conn, std::string_view table, std::string_view sql,
                    AssociationCleanupReport& report) {
  // SQLite cannot prepare a statement that names a missing table, so without this test an older
  // schema would end the whole sweep with an error.
  if (!association_table_exists(conn, table)) return;
  add_saturating(report.normalized_rows, conn.execute(sql));
}

}  // namespace

bool association_table_exists(sqlite::Connection& conn, std::string_view table) {
  // EXISTS gives one row holding 0 or 1, so there is a row to read even when nothing matches.
  // Virtual tables are listed with type 'table' too, so resources_fts is found this way, while
  // views and indexes are not. The name is compared case-sensitively.
  return conn.query_row(
      "SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1)",
      [](sqlite::Statement& s) { return s.get<bool>(0); }, table);
}

// Leaves the rows in data_table_views alone; callers delete them afterwards, because the view
// names are stored nowhere else.
void drop_data_table_views(sqlite::Connection& conn, std::string_view data_table_id) {
  if (!association_table_exists(conn, "data_table_views")) return;
  const auto names = conn.query_map(
      "SELECT view_name FROM data_table_views WHERE file_id = ?1",
      [](sqlite::Statement& s) { return s.get<std::string>(0); }, data_table_id);
  for (const std::string& name : names) {
    // An identifier cannot be bound as a parameter, so the stored name is quoted into the text. IF
    // EXISTS lets a row pass whose view is already gone.
    conn.execute_batch("DROP VIEW IF EXISTS " + sqlite::quote_identifier(name));
  }
}

// Both fields must be strings: type "data_table_extraction" with data_table_resource_id "t1" gives
// t1, while the number 1 as the id gives nothing. Only a syntax error is turned into an empty
// answer; another exception would reach the caller.
std::optional<std::string> structured_result_table_id(std::string_view structured_data) {
  json::Value doc;
  try {
    doc = json::parse(structured_data);
  } catch (const json::SyntaxError&) {
    return std::nullopt;
  }
  const json::Value* type = doc.find("type");
  if (type == nullptr || !type->is_string() || type->as_string() != "data_table_extraction") {
    return std::nullopt;
  }
  const json::Value* id = doc.find("data_table_resource_id");
  if (id == nullptr || !id->is_string()) return std::nullopt;
  return id->as_string();
}

std::uint64_t clear_structured_results_for_tables(sqlite::Connection& conn,
                                                  const std::set<std::string>& table_ids) {
  // An empty set returns before any query, so callers may pass one without checking first.
  if (table_ids.empty()) return 0;
  if (!association_table_exists(conn, "file_recognition_results")) return 0;

  struct Row {
    std::string file_id;
    std::string structured_data;
  };
  // The table id sits inside the JSON text, so every stored result is read and parsed here instead
  // of being matched in SQL. The rows are copied out first, which keeps the updates below from
  // changing a table that is still being read. Leaving out nulls means there is always a text to
  // parse.
  const auto rows = conn.query_map(
      "SELECT file_id, structured_data FROM file_recognition_results"
      " WHERE structured_data IS NOT NULL",
      [](sqlite::Statement& s) {
        return Row{s.get<std::string>(0), s.get<std::string>(1)};
      });

  std::uint64_t cleared = 0;
  for (const Row& row : rows) {
    const auto table_id = structured_result_table_id(row.structured_data);
    if (!table_id || !table_ids.contains(*table_id)) continue;
    add_saturating(cleared,
                   conn.execute("UPDATE file_recognition_results SET structured_data = NULL,"
                                " updated_at = strftime('%Y-%m-%dT%H:%M:%SZ','now')"
                                " WHERE file_id = ?1",
                                row.file_id));
    // The search text is emptied along with the result; otherwise a search would still find the
    // file by content that has been cleared.
    if (association_table_exists(conn, "resources_fts")) {
      try {
        conn.execute("UPDATE resources_fts SET structured_text = '' WHERE resource_id = ?1",
                     row.file_id);
      } catch (const sqlite::SqliteError&) {
        // An older full-text table has no structured_text; the cleared result is what counts.
      }
    }
  }
  return cleared;
}

std::set<std::string> collect_missing_structured_table_ids(
    sqlite::Connection& conn, const std::vector<std::string>& structured_data_texts) {
  // A set, because several results may refer to the same data table. Texts naming t1, t1 and t2,
  // with only t2 in resources, give just t1.
  std::set<std::string> missing;
  for (const std::string& text : structured_data_texts) {
    const auto table_id = structured_result_table_id(text);
    if (!table_id) continue;
    // The selected value is irrelevant; whether a row came back is the answer.
    const bool exists = conn.query_optional(
                                "SELECT 1 FROM resources WHERE id = ?1",
                                [](sqlite::Statement&) { return true; }, *table_id)
                            .has_value();
    if (!exists) missing.insert(*table_id);
  }
  return missing;
}

namespace {

// A state change of the source records of the files in the JSON array ?2, in one statement,
// refreshing the last known name and path from each resource while its row still exists.
// `condition` ends the WHERE clause after the file match.
std::string source_status_update(std::string_view assignments, std::string_view condition) {
  // Both arguments become part of the SQL text, so they must be fixed fragments, not data.
  // `assignments` may use ?1, the time that is also written to updated_at.
  std::string sql = "UPDATE data_table_file_sources SET ";
  sql += assignments;
  // COALESCE keeps the stored name or path when the resource row is gone or its value is null. The
  // file id is qualified with its table so that it clearly means the record being updated, not a
  // column of resources.
  sql +=
      ", updated_at = ?1,"
      " last_known_file_name = COALESCE((SELECT name FROM resources WHERE id = "
      "data_table_file_sources.file_resource_id),"
      " last_known_file_name),"
      " last_known_file_path = COALESCE((SELECT rel_path FROM resources"
      " WHERE id = data_table_file_sources.file_resource_id), last_known_file_path)"
      " WHERE file_resource_id IN (SELECT value FROM json_each(?2))";
  // Appended straight after the closing parenthesis, so a condition that is not empty has to start
  // with a space and AND.
  sql += condition;
  return sql;
}

void update_source_status(sqlite::Connection& conn, const std::string& id_list,
                          const std::string& sql, const std::string& now) {
  // The order matters: the time binds to ?1 and the JSON id list to ?2, as source_status_update
  // numbers them.
  conn.prepare_cached(sql).execute(now, id_list);
}

// One DELETE of the purge for one id, when its table exists.
void delete_for_id(sqlite::Connection& conn, bool table_exists, std::string_view sql,
                   const std::string& id, AssociationCleanupReport& report) {
  if (!table_exists) return;
  // The id is bound once as ?1, even where the statement compares it with two columns.
  add_saturating(report.normalized_rows, conn.prepare_cached(sql).execute(id));
}

std::set<std::string> table_names(sqlite::Connection& conn) {
  const auto names = read_texts(conn, "SELECT name FROM sqlite_master WHERE type='table'");
  return {names.begin(), names.end()};
}

}  // namespace

std::vector<std::string> collect_commit_backup_journal_ids(sqlite::Connection& conn,
                                                           std::string_view resource_id) {
  if (!association_table_exists(conn, "data_table_commit_journals")) return {};
  // The same match as the journal DELETE in the purge, narrowed to journals with a backup. The
  // purge must therefore call this before that DELETE, or the ids are lost.
  return conn
      .prepare_cached(
          "SELECT id FROM data_table_commit_journals"
          " WHERE (data_table_resource_id = ?1 OR source_file_resource_id = ?1)"
          " AND backup_path IS NOT NULL")
      .query_map([](sqlite::Statement& s) { return s.get<std::string>(0); }, resource_id);
}

AssociationCleanupReport purge_data_table_associations(sqlite::Connection& conn,
                                                       const std::vector<std::string>& ids) {
  AssociationCleanupReport report;
  if (ids.empty()) return report;
  // The schema cannot change inside the caller's transaction, so each table is asked about once.
  const std::set<std::string> tables = table_names(conn);
  const auto has = [&](std::string_view table) { return tables.contains(std::string(table)); };

  // Needs the resource rows still in place, because the update copies their current name and path
  // into the source records. There is no extra condition, so a record in any state becomes 'lost'.
  if (has("data_table_file_sources")) {
    update_source_status(conn, json::to_text(ids),
                         source_status_update("source_status = 'lost', source_deleted_at = ?1", ""),
                         base::now_utc_seconds_z());
  }

  // Removes duplicates, so ids a, b, a make two passes. The same set serves the structured results
  // at the end.
  const std::set<std::string> distinct(ids.begin(), ids.end());
  for (const std::string& id : distinct) {
    if (has("data_table_commit_journals")) {
      // A journal tied to two purged ids is reported once: if a is its data table and b its source
      // file, the pass for a deletes it and the pass for b no longer finds it.
      for (std::string& journal : collect_commit_backup_journal_ids(conn, id)) {
        report.backup_journal_ids.push_back(std::move(journal));
      }
    }
    delete_for_id(conn, has("data_table_commit_journals"),
                  "DELETE FROM data_table_commit_journals"
                  " WHERE data_table_resource_id = ?1 OR source_file_resource_id = ?1",
                  id, report);
    delete_for_id(conn, has("data_table_confirmation_requests"),
                  "DELETE FROM data_table_confirmation_requests"
                  " WHERE data_table_resource_id = ?1 OR source_file_resource_id = ?1",
                  id, report);
    delete_for_id(conn, has("data_table_extraction_runs"),
                  "DELETE FROM data_table_extraction_runs"
                  " WHERE data_table_resource_id = ?1 OR source_file_resource_id = ?1",
                  id, report);
    delete_for_id(conn, has("data_table_file_rows"),
                  "DELETE FROM data_table_file_rows"
                  " WHERE data_table_resource_id = ?1 OR file_resource_id = ?1",
                  id, report);
    // Mappings are matched by data table alone, so purging a source file or a folder leaves them
    // in place.
    delete_for_id(conn, has("data_table_field_mappings"),
                  "DELETE FROM data_table_field_mappings WHERE data_table_resource_id = ?1", id,
                  report);
    delete_for_id(conn, has("folder_data_table_bindings"),
                  "DELETE FROM folder_data_table_bindings"
                  " WHERE data_table_resource_id = ?1 OR folder_resource_id = ?1",
                  id, report);
    if (has("data_table_views")) {
      // Must come before the DELETE below, which removes the rows that hold the view names.
      drop_data_table_views(conn, id);
      delete_for_id(conn, true, "DELETE FROM data_table_views WHERE file_id = ?1", id, report);
    }
    delete_for_id(conn, has("data_table_sync_meta"),
                  "DELETE FROM data_table_sync_meta WHERE file_id = ?1", id, report);
    delete_for_id(conn, has("data_table_header_footer"),
                  "DELETE FROM data_table_header_footer WHERE file_id = ?1", id, report);
    const std::string mirror = db::mirror_table_name(id);
    // The mirror's name is derived from the id, so most likely only a data table's id finds one.
    // Checking the name list keeps the count to tables that were there, which IF EXISTS alone
    // would not show.
    if (has(mirror)) {
      conn.execute_batch("DROP TABLE IF EXISTS " + sqlite::quote_identifier(mirror));
      ++report.mirror_tables;
    }
  }
  // Done once for the whole set after the loop, because each call reads and parses all recognition
  // results.
  report.structured_results = clear_structured_results_for_tables(conn, distinct);
  return report;
}

void mark_data_table_sources_recoverable(sqlite::Connection& conn,
                                         const std::vector<std::string>& ids) {
  if (ids.empty() || !association_table_exists(conn, "data_table_file_sources")) return;
  // One time for both updates, so the source records and the cancelled tasks carry the same
  // moment.
  const std::string now = base::now_utc_seconds_z();
  const bool tasks = association_table_exists(conn, "data_table_auto_extraction_tasks");
  const std::string id_list = json::to_text(ids);
  // The condition protects 'lost' records. One that is already 'recoverable' matches again and
  // gets a new source_deleted_at.
  update_source_status(conn, id_list,
                       source_status_update("source_status = 'recoverable', source_deleted_at = ?1",
                                            " AND source_status <> 'lost'"),
                       now);
  if (!tasks) return;
  // Tasks in another state than queued or running keep their outcome. The lease is cleared in the
  // same statement, so a cancelled task is not left with an owner or an expiry.
  conn.prepare_cached(
          "UPDATE data_table_auto_extraction_tasks"
          " SET status = 'cancelled', stage = 'cancelled', lease_owner = NULL,"
          " lease_expires_at = NULL, finished_at = ?1, updated_at = ?1,"
          " error_code = 'source_recoverable', error_message = '来源文件已移入回收站'"
          " WHERE source_file_resource_id IN (SELECT value FROM json_each(?2))"
          " AND status IN ('queued', 'running')")
      .execute(now, id_list);
}

void reactivate_data_table_sources(sqlite::Connection& conn, const std::vector<std::string>& ids) {
  if (ids.empty() || !association_table_exists(conn, "data_table_file_sources")) return;
  // Only 'recoverable' records match, so a 'lost' one stays lost even if its id is passed here.
  // The name and path are refreshed as well, which picks up a change made before the restore.
  update_source_status(conn, json::to_text(ids),
                       source_status_update("source_status = 'active', source_deleted_at = NULL",
                                            " AND source_status = 'recoverable'"),
                       base::now_utc_seconds_z());
}

// Takes no ids: a row is an orphan when a resource it refers to has no row in resources. A null
// reference counts as missing too, because a comparison with null never matches. Source records
// are not touched, so their states stay as they are.
AssociationCleanupReport cleanup_orphan_data_table_associations(sqlite::Connection& conn) {
  AssociationCleanupReport report;

  // Either missing side is enough: a journal whose data table still exists goes when its source
  // file is gone.
  delete_guarded(conn, "data_table_commit_journals",
                 "DELETE FROM data_table_commit_journals"
                 " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = data_table_resource_id)"
                 " OR NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = source_file_resource_id)",
                 report);
  delete_guarded(conn, "data_table_confirmation_requests",
                 "DELETE FROM data_table_confirmation_requests"
                 " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = data_table_resource_id)"
                 " OR NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = source_file_resource_id)",
                 report);
  delete_guarded(conn, "data_table_extraction_runs",
                 "DELETE FROM data_table_extraction_runs"
                 " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = data_table_resource_id)"
                 " OR NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = source_file_resource_id)",
                 report);
  // Also removes empty and inverted ranges whose resources exist.
  delete_guarded(conn, "data_table_file_rows",
                 "DELETE FROM data_table_file_rows"
                 " WHERE row_count <= 0 OR start_row > end_row"
                 " OR NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = data_table_resource_id)"
                 " OR NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = file_resource_id)",
                 report);
  delete_guarded(
      conn, "data_table_field_mappings",
      "DELETE FROM data_table_field_mappings"
      " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = data_table_resource_id)",
      report);
  delete_guarded(conn, "folder_data_table_bindings",
                 "DELETE FROM folder_data_table_bindings"
                 " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = data_table_resource_id)"
                 " OR NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = folder_resource_id)",
                 report);

  if (association_table_exists(conn, "data_table_views")) {
    // The ids are read first, the views dropped next and the rows deleted last, with the same
    // condition in both queries. DISTINCT is enough because one call drops every view of a data
    // table.
    const auto ids =
        read_texts(conn,
                   "SELECT DISTINCT file_id FROM data_table_views"
                   " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = file_id)");
    for (const std::string& id : ids) drop_data_table_views(conn, id);
    add_saturating(
        report.normalized_rows,
        conn.execute("DELETE FROM data_table_views"
                     " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = file_id)"));
  }

  if (association_table_exists(conn, "data_table_sync_meta")) {
    // Here the sync rows lead to the mirror tables: the resource is gone, so its id survives only
    // in rows like these. They must be read before the DELETE below.
    const auto ids =
        read_texts(conn,
                   "SELECT file_id FROM data_table_sync_meta"
                   " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = file_id)");
    for (const std::string& id : ids) {
      const std::string name = db::mirror_table_name(id);
      // A sync row without a mirror table is still deleted below, but does not count as a dropped
      // mirror.
      if (!association_table_exists(conn, name)) continue;
      conn.execute_batch("DROP TABLE IF EXISTS " + sqlite::quote_identifier(name));
      ++report.mirror_tables;
    }
    add_saturating(
        report.normalized_rows,
        conn.execute("DELETE FROM data_table_sync_meta"
                     " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = file_id)"));
  }

  delete_guarded(conn, "data_table_header_footer",
                 "DELETE FROM data_table_header_footer"
                 " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = file_id)",
                 report);

  // Results are cleared before orphaned ones are deleted. If file f exists but its table t is
  // gone, f's row stays with its structured data set to null. If f is gone too, the row is counted
  // here as cleared and then again among the deleted rows.
  std::set<std::string> missing;
  if (association_table_exists(conn, "file_recognition_results")) {
    const auto texts = read_texts(
        conn,
        "SELECT structured_data FROM file_recognition_results WHERE structured_data IS NOT NULL");
    missing = collect_missing_structured_table_ids(conn, texts);
  }
  report.structured_results = clear_structured_results_for_tables(conn, missing);

  // Also removes the stored data table metas whose resource is gone.
  delete_guarded(conn, "file_recognition_results",
                 "DELETE FROM file_recognition_results"
                 " WHERE NOT EXISTS (SELECT 1 FROM resources r WHERE r.id = file_id)",
                 report);
  return report;
}

}  // namespace tallow::mutations
