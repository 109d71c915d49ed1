/*
 * Finds source files whose extracted rows have all vanished from a data table and drops their
 * claims on it. Documents are gathered per file from recognition results and succeeded runs,
 * narrowed to those naming the table, and compared with the rows of its mirror. Files without a
 * match lose their source ranges and have their runs invalidated in one transaction. The database
 * lock is taken separately for gathering, loading and writing, and the comparison runs without it,
 * so the table must be kept still by the writer lock the caller holds.
 */
#include "data_table/reconciliation.h"

#include <algorithm>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "base/time.h"
#include "base/unicode.h"
#include "data_table/file_row_deletion.h"
#include "data_table/meta_storage.h"
#include "data_table/mirror.h"
#include "data_table/run_invalidation.h"
#include "data_table/source_rows.h"
#include "data_table/sql_error_prefix.h"
#include "data_table/table_rows.h"
#include "db/data_table_names.h"

namespace tallow::data_table {

TALLOW_JSON_DEFINE_RECORD(ReconcileParams, "ReconcileParams",
                          field("dataTableResourceId", &ReconcileParams::data_table_resource_id))
TALLOW_JSON_DEFINE_RECORD(ReconcileRecognitionResult, "ReconcileRecognitionResult",
                          field("reconciledFiles", &ReconcileRecognitionResult::reconciled_files),
                          field("clearedFiles", &ReconcileRecognitionResult::cleared_files),
                          field("clearedFileIds", &ReconcileRecognitionResult::cleared_file_ids))

namespace {

using SourceMap = std::map<std::string, std::string>;

// The LIKE is only a coarse filter, since it looks for a key anywhere in the text and "_" matches
// any single character. Which table a document belongs to is decided later from its
// data_table_resource_id.
void collect_recognition_results(sqlite::Connection& conn, SourceMap& sources) {
  // The optional lets the statement be built inside the wrapped lambda, so that prepare errors get
  // their prefix, and still outlive it.
  std::optional<sqlite::Statement> stmt;
  with_sql_error_prefix("prepare 查询失败: ", [&] {
    stmt.emplace(
        conn.prepare("SELECT file_id, structured_data FROM file_recognition_results "
                     "WHERE structured_data LIKE '%\"data_table_extraction\"%'"));
  });
  with_sql_error_prefix("query 失败: ", [&] { stmt->bind_all(); });
  for_each_readable_row(
      *stmt, [&](sqlite::Statement& s) { sources[s.get<std::string>(0)] = s.get<std::string>(1); });
}

// Must run after collect_recognition_results: both write into the same map, so a file's succeeded
// run replaces its recognition document.
void collect_succeeded_runs(sqlite::Connection& conn, const std::string& table,
                            SourceMap& sources) {
  const bool exists = with_sql_error_prefix("检查 extraction run 表失败: ", [&] {
    return conn.table_exists("data_table_extraction_runs");
  });
  // Without the runs table there are no runs to add, and the recognition documents stand alone.
  if (!exists) return;
  std::optional<sqlite::Statement> stmt;
  with_sql_error_prefix("prepare run 对账查询失败: ", [&] {
    // Ascending order makes the newest run win, because each assignment overwrites the one before:
    // of two runs updated at 10:00 and 11:00 for one file, the 11:00 result stays.
    stmt.emplace(conn.prepare(
        "SELECT source_file_resource_id, result_json FROM data_table_extraction_runs "
        "WHERE data_table_resource_id = ?1 AND status = 'succeeded' AND result_json IS NOT NULL "
        "ORDER BY updated_at ASC"));
  });
  with_sql_error_prefix("query run 对账失败: ", [&] { stmt->bind(1, table); });
  with_sql_error_prefix("读取 run 对账结果失败: ", [&] {
    while (stmt->step()) sources[stmt->get<std::string>(0)] = stmt->get<std::string>(1);
  });
}

// Returns a reference into the field, so the result must not outlive it.
const std::string& field_key(const MetaField& f) {
  return f.semantic_path ? *f.semantic_path : f.name;
}

// An empty value is skipped before the field is looked up.
bool row_matches(const ExtractedRow& extracted, const std::vector<MetaField>& fields,
                 const TextRow& row) {
  // Stays false when all extracted values are empty, so a blank extracted row does not match just
  // anything.
  bool matched = false;
  for (const auto& [name, value] : extracted) {
    if (value.empty()) continue;
    if (fields.empty()) return false;
    const auto it = std::find_if(fields.begin(), fields.end(), [&name = name](const MetaField& f) {
      return field_key(f) == name;
    });
    if (it == fields.end()) return false;
    // The field's position is used as the column index, so meta fields and row cells must be in
    // the same order. With fields date and amount, an extracted amount "12" is compared with cell
    // 1. Only the cell is trimmed: " 12 " matches "12", while an extracted " 12 " would not.
    const auto i = static_cast<std::size_t>(it - fields.begin());
    if (i >= row.size() || base::trim(row[i]) != value) return false;
    matched = true;
  }
  return matched;
}

}  // namespace

ReconcileRecognitionResult reconcile_recognition_sources(const db::DbState& db,
                                                         const ReconcileParams& params) {
  const std::string& table = params.data_table_resource_id;
  SourceMap sources;
  {
    auto conn = db::lock_db(db);
    collect_recognition_results(*conn, sources);
    collect_succeeded_runs(*conn, table, sources);
  }
  std::vector<std::pair<std::string, std::string>> candidates;
  // The documents are moved out of the map, which is not read again afterwards.
  for (auto& [file, document] : sources) {
    if (find_json_string_field(document, "data_table_resource_id") == table) {
      candidates.emplace_back(file, std::move(document));
    }
  }
  ReconcileRecognitionResult result;
  result.reconciled_files = candidates.size();
  // Returns before meta and mirror are asked for, so a table no document names raises no error for
  // lacking them.
  if (candidates.empty()) return result;

  std::optional<DataTableMeta> meta;
  std::vector<TextRow> rows;
  {
    auto conn = db::lock_db(db);
    meta = load_data_table_meta(*conn, table);
    if (!meta) throw Error(fmt::format("数据表 {} 无 sidecar JSON", table));
    // Every row is compared, and a missing mirror is refused: neither clears a source that
    // still has rows.
    const std::string mirror = db::mirror_table_name(table);
    if (!conn->table_exists(mirror)) {
      throw Error(fmt::format("镜像表 {} 不存在,需全量同步", mirror));
    }
    rows = load_mirror_table_rows(*conn, mirror, MirrorRowLimit::All);
  }
  // One extracted row found anywhere in the table keeps the file. A document that yields no
  // extracted rows has nothing to find, so its file is cleared too.
  for (const auto& [file, document] : candidates) {
    const std::vector<ExtractedRow> extracted = group_extracted_fields_by_row(document);
    const bool present =
        std::any_of(extracted.begin(), extracted.end(), [&](const ExtractedRow& e) {
          return std::any_of(rows.begin(), rows.end(),
                             [&](const TextRow& row) { return row_matches(e, meta->fields, row); });
        });
    if (!present) result.cleared_file_ids.push_back(file);
  }
  result.cleared_files = result.cleared_file_ids.size();
  if (result.cleared_file_ids.empty()) return result;

  // The lock is declared before the transaction, so on leaving, the transaction is destroyed
  // first, while the connection is still held.
  auto conn = db::lock_db(db);
  std::optional<sqlite::Transaction> tx;
  with_sql_error_prefix("开启识别对账事务失败: ",
                        [&] { tx.emplace(*conn, sqlite::Behavior::Immediate); });
  const std::string now = base::now_rfc3339_utc();
  // Ranges and runs of all cleared files share one transaction, and commit is reached only after
  // the last file, so a failure midway does not commit part of the list.
  for (const std::string& file : result.cleared_file_ids) {
    with_sql_error_prefix(fmt::format("删除对账来源记录(file_id={}): ", file), [&] {
      conn->execute(
          "DELETE FROM data_table_file_rows WHERE data_table_resource_id = ?1 AND "
          "file_resource_id = ?2",
          table, file);
    });
    invalidate_extraction_runs_of_pair(*conn, file, table, now);
  }
  with_sql_error_prefix("提交识别对账事务失败: ", [&] { tx->commit(); });
  return result;
}

}  // namespace tallow::data_table
