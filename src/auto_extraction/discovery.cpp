/*
 * Finds the files under given roots, pairs them with the data tables bound to folders above them,
 * and queues one extraction task per pair. discover_sources walks down once for the whole call;
 * then, batch by batch, discover_bindings walks up from the files, the strategy readiness of each
 * table is computed, and insert_batch writes the tasks in a transaction of its own. Only rows that
 * were really inserted feed the suggestions, which are gathered per folder across batches and
 * handed over at the end.
 */
#include "auto_extraction/discovery.h"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "auto_extraction/readiness.h"
#include "auto_extraction/tree_walks.h"
#include "base/error.h"
#include "base/ids.h"
#include "base/time.h"
#include "data_table/sql_error_prefix.h"
#include "db/state.h"
#include "json/codec.h"
#include "sqlite/sqlite.h"

namespace tallow::auto_extraction {

// The quoted names are the JSON keys a reader sees, so renaming a member need not change them.
TALLOW_JSON_DEFINE_RECORD(SuggestedFile, "SuggestedFile", field("id", &SuggestedFile::id),
                          field("name", &SuggestedFile::name));
TALLOW_JSON_DEFINE_RECORD(SuggestedTable, "SuggestedTable",
                          field("dataTableResourceId", &SuggestedTable::data_table_resource_id),
                          field("dataTableName", &SuggestedTable::data_table_name));
TALLOW_JSON_DEFINE_RECORD(AutoExtractSuggestion, "AutoExtractSuggestion",
                          field("workspaceId", &AutoExtractSuggestion::workspace_id),
                          field("folderId", &AutoExtractSuggestion::folder_id),
                          field("files", &AutoExtractSuggestion::files),
                          field("bindings", &AutoExtractSuggestion::bindings));

namespace {

using data_table::with_sql_error_prefix;

// Packs the ids into one JSON array for json_each, so a single bound parameter carries a list of
// any length and the SQL text stays the same.
std::string encode_ids(std::span<const std::string> ids, std::string_view prefix) {
  try {
    return json::to_text(std::vector<std::string>(ids.begin(), ids.end()));
  } catch (const Error& e) {
    throw Error(std::string(prefix) + e.what());
  }
}

// Every live file at or below the roots, data tables left out, by id.
const std::string& source_discovery_sql() {
  // Roots start at depth 0 and only rows below kMaxWalkDepth are extended, so files deeper than
  // that under their nearest given root are not found. A root nested in another is entered only as
  // a root, with its depth counted from there. An id given twice is walked twice, and DISTINCT
  // drops the repeats.
  static const std::string sql = fmt::format(
      "WITH RECURSIVE roots(id) AS (SELECT value FROM json_each(?1)),"
      " walk(id, kind, depth) AS ("
      // CROSS JOIN keeps the few given ids outermost, each one a key lookup.
      " SELECT r.id, r.kind, 0 FROM roots CROSS JOIN resources r ON r.id = roots.id"
      " WHERE r.workspace_id = ?2 AND r.deleted_at IS NULL"
      // Each resource has one parent and roots are not entered again, so nothing repeats.
      " UNION ALL"
      " SELECT c.id, c.kind, w.depth + 1 FROM walk w JOIN resources c ON c.parent_id = w.id"
      " WHERE c.workspace_id = ?2 AND c.deleted_at IS NULL AND w.depth < {}"
      // A walk down reaches a damaged loop of parent links only through one of its roots.
      " AND c.id NOT IN (SELECT id FROM roots))"
      " SELECT DISTINCT w.id FROM walk w WHERE w.kind = 'file' AND NOT EXISTS ("
      " SELECT 1 FROM file_recognition_results fr WHERE fr.file_id = w.id"
      " AND fr.data_table_meta IS NOT NULL AND TRIM(fr.data_table_meta) <> '')"
      " ORDER BY w.id",
      kMaxWalkDepth);
  return sql;
}

// For each file of the batch, the enabled bindings on any folder above it whose data table is
// live and has its meta.
const std::string& binding_discovery_sql() {
  // Each row of `up` is one file with one folder above it, and `seen` holds the ids passed so far.
  // That list ends the climb when parent links form a loop. Separators stand on both sides of each
  // id so that 12 is not taken for part of 123. The LEFT JOIN keeps files without a recognition
  // result; their hash is null.
  static const std::string sql = fmt::format(
      "WITH RECURSIVE files(id) AS (SELECT value FROM json_each(?1)),"
      " up(file_id, ancestor_id, depth, seen) AS ("
      " SELECT r.id, r.parent_id, 1, {sep} || r.parent_id || {sep}"
      " FROM files f CROSS JOIN resources r ON r.id = f.id"
      " WHERE r.workspace_id = ?2 AND r.parent_id IS NOT NULL"
      " UNION ALL"
      " SELECT u.file_id, p.parent_id, u.depth + 1, u.seen || p.parent_id || {sep}"
      " FROM up u JOIN resources p ON p.id = u.ancestor_id"
      " WHERE p.workspace_id = ?2 AND p.parent_id IS NOT NULL AND u.depth < {cap}"
      " AND instr(u.seen, {sep} || p.parent_id || {sep}) = 0)"
      " SELECT DISTINCT u.file_id, b.id, b.data_table_resource_id, fr.file_hash,"
      " b.folder_resource_id, (SELECT s.name FROM resources s WHERE s.id = u.file_id), d.name"
      " FROM up u"
      " JOIN folder_data_table_bindings b ON b.folder_resource_id = u.ancestor_id"
      " AND b.workspace_id = ?2 AND b.enabled = 1"
      " JOIN resources d ON d.id = b.data_table_resource_id AND d.workspace_id = ?2"
      " AND d.deleted_at IS NULL"
      " LEFT JOIN file_recognition_results fr ON fr.file_id = u.file_id"
      " WHERE EXISTS (SELECT 1 FROM file_recognition_results dr WHERE dr.file_id = d.id"
      " AND dr.data_table_meta IS NOT NULL AND TRIM(dr.data_table_meta) <> '')",
      fmt::arg("sep", kWalkSeparatorSql), fmt::arg("cap", kMaxWalkDepth));
  return sql;
}

// One file paired with one binding. A file below two bound folders, or in a folder with two
// bindings, gives two candidates. The members stand in the order of the columns selected by
// binding_discovery_sql, which discover_bindings relies on when it fills them by position.
struct Candidate {
  std::string file_id;
  std::string binding_id;
  std::string data_table_id;
  std::optional<std::string> file_hash;
  std::string folder_id;
  std::string file_name;
  std::string data_table_name;
};

std::vector<std::string> discover_sources(sqlite::Connection& conn, std::string_view workspace_id,
                                          const std::string& roots_json) {
  // The three stages carry different prefixes, so an error text tells whether preparing, binding
  // or reading failed.
  sqlite::Statement* stmt = with_sql_error_prefix(
      "prepare batched source discovery failed: ",
      [&] { return &conn.prepare_cached(source_discovery_sql()); });
  with_sql_error_prefix("query batched source discovery failed: ",
                        [&] { stmt->bind_all(roots_json, workspace_id); });
  return with_sql_error_prefix("read batched source discovery failed: ", [&] {
    // All ids are read before returning, so the caller can run other statements on the connection
    // while it works through them.
    std::vector<std::string> ids;
    while (stmt->step()) ids.push_back(stmt->get<std::string>(0));
    return ids;
  });
}

std::vector<Candidate> discover_bindings(sqlite::Connection& conn, std::string_view workspace_id,
                                         const std::string& files_json) {
  sqlite::Statement* stmt = with_sql_error_prefix(
      "prepare batched binding discovery failed: ",
      [&] { return &conn.prepare_cached(binding_discovery_sql()); });
  with_sql_error_prefix("query batched binding discovery failed: ",
                        [&] { stmt->bind_all(files_json, workspace_id); });
  // Only the hash and the file name are read as optional; a missing name becomes an empty string.
  return with_sql_error_prefix("read batched binding discovery failed: ", [&] {
    std::vector<Candidate> rows;
    while (stmt->step()) {
      rows.push_back({stmt->get<std::string>(0), stmt->get<std::string>(1),
                      stmt->get<std::string>(2), stmt->get<std::optional<std::string>>(3),
                      stmt->get<std::string>(4),
                      stmt->get<std::optional<std::string>>(5).value_or(""),
                      stmt->get<std::string>(6)});
    }
    return rows;
  });
}

// The folders' new files and their tables, each list kept sorted and without repeats.
using SuggestionsByFolder = std::map<std::string, AutoExtractSuggestion>;

// Inserts at the place that keeps the list ordered by key. An item whose key is already there is
// dropped, so the first one stays.
template <typename T, typename Key>
void insert_sorted(std::vector<T>& list, T item, Key key) {
  const auto at = std::lower_bound(list.begin(), list.end(), item,
                                   [&](const T& a, const T& b) { return key(a) < key(b); });
  // lower_bound gives the first element not less than the item, so an equal key can only be at
  // that place.
  if (at == list.end() || key(*at) != key(item)) list.insert(at, std::move(item));
}

void note_suggestion(SuggestionsByFolder& by_folder, std::string_view workspace_id,
                     const Candidate& row) {
  // The first row of a folder creates its entry. Later rows repeat files and tables, since two
  // files with the same two tables arrive as four rows; insert_sorted reduces them to two of each.
  AutoExtractSuggestion& s = by_folder[row.folder_id];
  s.workspace_id = std::string(workspace_id);
  s.folder_id = row.folder_id;
  insert_sorted(s.files, SuggestedFile{row.file_id, row.file_name},
                [](const SuggestedFile& f) -> const std::string& { return f.id; });
  insert_sorted(s.bindings, SuggestedTable{row.data_table_id, row.data_table_name},
                [](const SuggestedTable& t) -> const std::string& {
                  return t.data_table_resource_id;
                });
}

// Queues one batch and answers how many rows were new. `readiness` must hold an entry for every
// table in `rows`; a missing one throws before the commit is reached.
std::uint64_t insert_batch(sqlite::Connection& conn, std::string_view workspace_id,
                           const std::vector<Candidate>& rows,
                           const std::map<std::string, DataTableStrategyReadiness>& readiness,
                           SuggestionsByFolder* suggestions) {
  std::optional<sqlite::Transaction> tx;
  try {
    // Immediate takes the write lock at the start, so a busy database shows up as a failed begin
    // and not halfway through the rows. The optional lets the transaction be built inside the try
    // block and still live until the commit.
    tx.emplace(conn, sqlite::Behavior::Immediate);
  } catch (const sqlite::SqliteError& e) {
    throw Error("begin auto extraction enqueue batch failed: " + e.text());
  }
  sqlite::Statement* insert =
      with_sql_error_prefix("prepare auto extraction enqueue batch failed: ", [&] {
        // OR IGNORE skips a row that breaks a uniqueness rule of the table instead of failing the
        // batch. The id is fresh for each row, so it does not serve to recognise a repeated task.
        // ?9 fills both time columns, which start out equal.
        return &conn.prepare_cached(
            "INSERT OR IGNORE INTO data_table_auto_extraction_tasks (id, workspace_id,"
            " binding_id, data_table_resource_id, source_file_resource_id, source_file_hash,"
            " strategy_revision, strategy_mode, status, stage, created_at, updated_at)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'queued', 'queued', ?9, ?9)");
      });
  std::uint64_t inserted = 0;
  for (const Candidate& row : rows) {
    const auto found = readiness.find(row.data_table_id);
    if (found == readiness.end()) throw Error("strategy readiness cache missing");
    const std::string now = base::now_rfc3339_utc();
    const auto added = static_cast<std::uint64_t>(
        with_sql_error_prefix("enqueue auto extraction task failed: ", [&] {
          return insert->execute(base::new_uuid_v4(), workspace_id, row.binding_id,
                                 row.data_table_id, row.file_id, row.file_hash,
                                 found->second.strategy_revision, found->second.strategy_mode,
                                 now);
        }));
    inserted += added;
    // A skipped row adds 0 and is not suggested, so running discovery again does not bring up
    // tasks that are already there.
    if (added > 0 && suggestions != nullptr) note_suggestion(*suggestions, workspace_id, row);
  }
  with_sql_error_prefix("commit auto extraction enqueue batch failed: ", [&] { tx->commit(); });
  return inserted;
}

}  // namespace

// Each batch commits on its own: when a later one throws, the earlier tasks stay queued, but the
// counts are lost and `suggestions` is left as it was. `files` counts the files found, `matched`
// the pairs of file and binding, `inserted` the new tasks. One file with two bindings gives 1, 2
// and 2 at first, and 1, 2 and 0 when both tasks already exist.
AutoExtractionEnqueueCounts discover_and_enqueue_auto_extraction_tasks(
    sqlite::Connection& conn, std::string_view workspace_id,
    const std::vector<std::string>& root_ids, std::vector<AutoExtractSuggestion>* suggestions) {
  AutoExtractionEnqueueCounts counts;
  SuggestionsByFolder by_folder;
  if (root_ids.empty()) return counts;
  const std::string roots_json = encode_ids(root_ids, "encode source roots failed: ");
  const std::vector<std::string> files = discover_sources(conn, workspace_id, roots_json);
  counts.files = files.size();
  // The last batch may be shorter, hence the min. Batches keep each write transaction, and the
  // JSON list bound to the query, to a limited size.
  for (std::size_t start = 0; start < files.size(); start += kEnqueueBatchSize) {
    const std::size_t end = std::min(files.size(), start + kEnqueueBatchSize);
    const std::string files_json = encode_ids(
        std::span<const std::string>(files).subspan(start, end - start),
        "encode source file ids failed: ");
    const std::vector<Candidate> rows = discover_bindings(conn, workspace_id, files_json);
    counts.matched += rows.size();
    if (rows.empty()) continue;
    std::map<std::string, DataTableStrategyReadiness> readiness;
    for (const Candidate& row : rows) {
      // Many rows usually share a table, so its readiness is computed once per batch. This happens
      // before insert_batch begins its transaction, which keeps the write lock short.
      if (!readiness.contains(row.data_table_id)) {
        readiness.emplace(row.data_table_id,
                          compute_data_table_strategy_readiness(conn, row.data_table_id));
      }
    }
    counts.inserted +=
        insert_batch(conn, workspace_id, rows, readiness, suggestions ? &by_folder : nullptr);
  }
  if (suggestions != nullptr) {
    // Appends in order of folder id, after whatever the caller's list already holds.
    for (auto& [folder, s] : by_folder) suggestions->push_back(std::move(s));
  }
  return counts;
}

std::uint64_t enqueue_auto_extraction_tasks_for_roots(const db::DbState& db,
                                                      std::string_view workspace_id,
                                                      const std::vector<std::string>& root_ids) {
  // The guard lives until the return, so the database lock is held through the discovery and all
  // batches.
  db::DbState::Guard conn = db::lock_db(db);
  return discover_and_enqueue_auto_extraction_tasks(*conn, workspace_id, root_ids).inserted;
}

}  // namespace tallow::auto_extraction
