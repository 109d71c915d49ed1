/*
 * Deletes from data tables the rows that came from one file and brings the workbook, the stored
 * data range, the row bookkeeping and the SQLite mirror along. Recorded row ranges are used first,
 * table by table; if there are none, the file's extraction document names a table and the rows are
 * found by comparing values. Both ways turn the hits into positions counted from the first data
 * row, sort them descending without repeats, and share one rewrite. The database lock is released
 * between loading a table and rewriting it.
 */
#include "data_table/file_row_deletion.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include <fmt/format.h>

#include "base/time.h"
#include "base/unicode.h"
#include "data_table/meta_storage.h"
#include "data_table/mirror_sync.h"
#include "data_table/row_writers.h"
#include "data_table/run_invalidation.h"
#include "data_table/source_rows.h"
#include "data_table/sql_error_prefix.h"
#include "data_table/table_rows.h"
#include "data_table/workbook_record.h"
#include "json/reader.h"

namespace tallow::data_table {

TALLOW_JSON_DEFINE_RECORD(DeleteFileRowsResult, "DeleteFileRowsResult",
                          field("affected_tables", &DeleteFileRowsResult::affected_tables),
                          field("deleted_rows", &DeleteFileRowsResult::deleted_rows))

namespace {

struct LoadedTable {
  DataTableMeta meta;
  std::optional<DataTableHeaderFooter> header_footer;
  std::filesystem::path workbook;
};

LoadedTable load_table(const std::filesystem::path& profile_dir, const db::DbState& db,
                       const std::string& table_id) {
  auto conn = db::lock_db(db);
  std::optional<DataTableMeta> meta = load_data_table_meta(*conn, table_id);
  if (!meta) throw Error(fmt::format("数据表 {} 无 sidecar JSON", table_id));
  std::optional<DataTableHeaderFooter> header_footer;
  // A header or footer that fails to load counts as none and does not stop the deletion. A missing
  // meta does, since it says where the data rows begin.
  try {
    header_footer = load_data_table_header_footer(*conn, table_id);
  } catch (const Error&) {
    header_footer.reset();
  }
  std::filesystem::path workbook =
      locate_data_table_workbook(*conn, profile_dir, table_id, "查询数据表 rel_path 失败: ");
  return {std::move(*meta), std::move(header_footer), std::move(workbook)};
}

// Rewrites the table without the rows at `positions` (descending, unique), then in one
// transaction stores the new data range and runs `index_changes`, then rebuilds the mirror.
void rewrite_without_rows(const std::filesystem::path& profile_dir, const db::DbState& db,
                          const std::string& table_id, const LoadedTable& table,
                          std::vector<TextRow> rows, const std::vector<std::size_t>& positions,
                          const std::function<void(sqlite::Connection&)>& index_changes) {
  // Descending order keeps the remaining positions valid, as an erase shifts only the rows after
  // it. For {4, 1} row 4 goes first and row 1 is still in place; in ascending order the second
  // erase would hit the old row 5.
  for (const std::size_t p : positions) rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(p));
  const std::size_t remaining = rows.size();
  const RecordWorkbookOnExit record(profile_dir, db, table_id);
  try {
    write_data_table_workbook(
        table.workbook, workbook_for_rewrite(table.meta, table.header_footer, std::move(rows)));
  } catch (const Error& e) {
    throw Error("重写 XLSX 失败: " + e.text());
  }
  DataTableMeta next = table.meta;
  // The end row is inclusive: a start of 3 with 5 rows left gives 7, and with none left it gives
  // 2, one before the start.
  next.data_end_row = static_cast<std::uint32_t>(next.data_start_row + remaining - 1);
  next.updated_at = base::now_rfc3339_utc();

  auto conn = db::lock_db(db);
  {
    // The new data range and the index changes commit together, so the stored end row and the
    // renumbered ranges agree. The optional lets the transaction open inside the prefixed call yet
    // live until the commit.
    std::optional<sqlite::Transaction> tx;
    with_sql_error_prefix("开启来源行号重排事务失败: ",
                          [&] { tx.emplace(*conn, sqlite::Behavior::Immediate); });
    save_data_table_meta(*conn, table_id, next);
    index_changes(*conn);
    with_sql_error_prefix("提交来源行号重排事务失败: ", [&] { tx->commit(); });
  }
  try {
    // The mirror is rebuilt from the rewritten workbook after the transaction's scope has closed,
    // so an error here leaves the committed range and index changes in place.
    sync_xlsx_to_sqlite(*conn, table.workbook, table_id, MirrorRebuild::Always,
                        SidecarColumns::Keep);
  } catch (const Error& e) {
    throw Error("同步 SQLite 镜像失败: " + e.text());
  }
}

std::vector<std::int64_t> excel_rows(const std::vector<std::size_t>& positions,
                                     std::uint32_t data_start_row) {
  std::vector<std::int64_t> rows;
  // Position 2 in a table whose data starts at row 3 is sheet row 5.
  for (const std::size_t p : positions)
    rows.push_back(static_cast<std::int64_t>(p) + data_start_row);
  return rows;
}

void sort_descending_unique(std::vector<std::size_t>& positions) {
  // std::unique drops only equal neighbours, so the sort has to come first. Repeats arise when
  // ranges overlap or two extracted rows match the same table row, and each would erase one row
  // too many.
  std::sort(positions.begin(), positions.end(), std::greater<>());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
}

// The key a field's extracted values carry: its semantic path, else its name.
const std::string& field_key(const MetaField& f) {
  return f.semantic_path ? *f.semantic_path : f.name;
}

// Whether an extracted row matches a table row: every named field must be a field of the table,
// every non-empty value must equal the trimmed cell, and at least one value must have matched.
bool extracted_row_matches(const ExtractedRow& extracted, const std::vector<MetaField>& fields,
                           const TextRow& row) {
  if (fields.empty()) return false;
  bool matched = false;
  for (const auto& [name, value] : extracted) {
    const auto it = std::find_if(fields.begin(), fields.end(), [&name = name](const MetaField& f) {
      return field_key(f) == name;
    });
    if (it == fields.end()) return false;
    if (value.empty()) continue;
    const auto i = static_cast<std::size_t>(it - fields.begin());
    // A row may be shorter than the field list; its absent cells read as empty, so a non-empty
    // value fails there.
    const std::string_view cell = i < row.size() ? base::trim(row[i]) : std::string_view();
    if (cell != value) return false;
    matched = true;
  }
  // An extracted row with only empty values has ruled nothing out; without this flag it would
  // match, and delete, every row.
  return matched;
}

DeleteFileRowsResult delete_rows_by_recognition_match(const std::filesystem::path& profile_dir,
                                                      const db::DbState& db,
                                                      std::string_view file_id,
                                                      std::string_view document,
                                                      const std::optional<std::string>& expected) {
  const std::optional<std::string> table_id =
      find_json_string_field(document, "data_table_resource_id");
  if (!table_id) throw Error("structured_data 中缺少 data_table_resource_id");
  // A caller that asks for one table gets zero counts when the document names another, before
  // anything is loaded or written.
  if (expected && *expected != *table_id) return {};
  const LoadedTable table = load_table(profile_dir, db, *table_id);
  std::vector<TextRow> rows = read_workbook_data_rows(table.workbook, table.meta).rows;
  if (rows.empty()) return {};
  const std::vector<ExtractedRow> extracted = group_extracted_fields_by_row(document);
  std::vector<std::size_t> positions;
  // Each extracted row takes every table row it matches, not just the first, so identical rows go
  // together.
  for (const ExtractedRow& e : extracted) {
    for (std::size_t p = 0; p < rows.size(); ++p) {
      if (extracted_row_matches(e, table.meta.fields, rows[p])) positions.push_back(p);
    }
  }
  if (positions.empty()) return {};
  sort_descending_unique(positions);
  const std::vector<std::int64_t> removed = excel_rows(positions, table.meta.data_start_row);
  rewrite_without_rows(
      profile_dir, db, *table_id, table, std::move(rows), positions, [&](sqlite::Connection& conn) {
        // The other files' ranges follow the rows that moved up.
        renumber_data_table_file_rows(conn, *table_id, removed, {});
        invalidate_extraction_runs_of_pair(conn, file_id, *table_id, base::now_rfc3339_utc());
      });
  return {1, static_cast<std::int64_t>(positions.size())};
}

}  // namespace

std::optional<std::string> find_json_string_field(std::string_view text, std::string_view name) {
  // This is a text search, not a parse: it takes the first place where the quoted name, a colon
  // and a quote follow each other without spaces, at any depth, and reads up to the next quote.
  // Escapes are not decoded.
  const std::string probe = "\"" + std::string(name) + "\":\"";
  const std::size_t at = text.find(probe);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t start = at + probe.size();
  const std::size_t end = text.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(start, end - start));
}

std::vector<ExtractedRow> group_extracted_fields_by_row(std::string_view text) {
  json::Value doc;
  try {
    doc = json::parse(text);
  } catch (const Error&) {
    return {};
  }
  if (!doc.is_object()) return {};
  const json::Value* fields = doc.as_object().find("extracted_fields");
  if (fields == nullptr || !fields->is_array()) return {};
  std::map<std::int64_t, ExtractedRow> rows;
  for (const json::Value& e : fields->as_array()) {
    if (!e.is_object()) continue;
    const json::Value* name = e.as_object().find("field_name");
    const json::Value* value = e.as_object().find("value");
    if (name == nullptr || value == nullptr || !name->is_string() || !value->is_string()) continue;
    // Entries whose row_index is missing, not an integer or above the signed 64-bit range share
    // row 0. Indexes 2, 0 and none thus give two rows: first the fields of 0 and of the entry
    // without an index, then those of 2.
    std::int64_t key = 0;
    if (const json::Value* index = e.as_object().find("row_index")) {
      if (index->kind() == json::Kind::Int) {
        key = index->as_int();
      } else if (index->kind() == json::Kind::UInt && index->as_uint() <= INT64_MAX) {
        key = static_cast<std::int64_t>(index->as_uint());
      }
    }
    rows[key].emplace_back(name->as_string(), value->as_string());
  }
  std::vector<ExtractedRow> out;
  for (auto& [key, row] : rows) out.push_back(std::move(row));
  return out;
}

namespace {

// The file's recognised extraction document; none without one or when it cannot be read.
std::optional<std::string> extraction_document_of_file(const db::DbState& db,
                                                       std::string_view file_id) {
  try {
    auto conn = db::lock_db(db);
    // The outer optional tells whether a row was found, the inner one whether its column holds
    // text; value_or folds both into one. The pattern has no spaces, so it picks documents stored
    // as compact JSON.
    return conn
        ->query_optional(
            "SELECT structured_data FROM file_recognition_results WHERE file_id = ?1 "
            "AND structured_data LIKE '%\"type\":\"data_table_extraction\"%'",
            [](sqlite::Statement& s) { return s.get<std::optional<std::string>>(0); }, file_id)
        .value_or(std::nullopt);
  } catch (const sqlite::SqliteError&) {
    return std::nullopt;
  }
}

}  // namespace

// Answers which table the fallback of delete_file_data_rows would work on, without loading or
// changing that table.
std::optional<std::string> table_named_by_file_extraction(const db::DbState& db,
                                                          std::string_view file_id) {
  const std::optional<std::string> document = extraction_document_of_file(db, file_id);
  if (!document) return std::nullopt;
  return find_json_string_field(*document, "data_table_resource_id");
}

DeleteFileRowsResult delete_file_data_rows(const std::filesystem::path& profile_dir,
                                           const db::DbState& db, std::string_view file_id,
                                           const std::optional<std::string>& data_table_id) {
  std::vector<FileRowRange> ranges;
  {
    auto conn = db::lock_db(db);
    ranges = read_file_row_ranges(*conn, file_id, data_table_id);
  }
  if (ranges.empty()) {
    const std::optional<std::string> document = extraction_document_of_file(db, file_id);
    if (!document) return {};
    return delete_rows_by_recognition_match(profile_dir, db, file_id, *document, data_table_id);
  }

  std::map<std::string, std::vector<FileRowRange>> by_table;
  // Grouping makes each table be rewritten once, however many ranges the file has in it. A rewrite
  // per range would shift the rows that later ranges point at.
  for (const FileRowRange& r : ranges) by_table[r.data_table_resource_id].push_back(r);

  DeleteFileRowsResult result;
  for (const auto& [table_id, table_ranges] : by_table) {
    const LoadedTable table = load_table(profile_dir, db, table_id);
    std::vector<TextRow> rows = read_workbook_data_rows(table.workbook, table.meta).rows;
    const std::uint32_t s = table.meta.data_start_row;
    std::vector<std::size_t> positions;
    for (const FileRowRange& r : table_ranges) {
      // Sheet rows become positions from the first data row: rows 5 to 7 with a start of 3 give 2
      // to 4. The rows.size() bound cuts off a range that reaches past the last row read.
      const auto p = static_cast<std::uint32_t>(static_cast<std::uint32_t>(r.start_row) - s);
      const auto q = static_cast<std::uint32_t>(static_cast<std::uint32_t>(r.end_row) - s);
      for (std::uint64_t i = p; i <= q && i < rows.size(); ++i) positions.push_back(i);
    }
    sort_descending_unique(positions);
    const std::vector<std::int64_t> removed = excel_rows(positions, s);
    std::vector<std::string> ids;
    for (const FileRowRange& r : table_ranges) ids.push_back(r.id);
    rewrite_without_rows(profile_dir, db, table_id, table, std::move(rows), positions,
                         [&, &table_id = table_id](sqlite::Connection& conn) {
                           remove_file_row_ranges(conn, ids, {{table_id, removed}},
                                                  InvalidateRuns::Yes, {table_id}, file_id);
                         });
    // A table counts as affected even when its ranges covered no existing row; deleted_rows adds
    // up positions after repeats are gone.
    ++result.affected_tables;
    result.deleted_rows += static_cast<std::int64_t>(positions.size());
  }
  return result;
}

}  // namespace tallow::data_table
