/*
 * Answers four read-only questions about data_table_file_rows, which links a file to ranges of
 * sheet rows in a data table: the tables holding a file's rows, the files behind a table, the
 * extracted cell values, and the positions of a file's ranges. Each public function holds the
 * DbState lock until it returns and collects its ranges before doing anything else with them. Cell
 * values come from the mirror table when its row count equals the sheet's, otherwise from the
 * stored workbook. Failing to start one of the main queries throws with a prefix of its own, while
 * missing metadata, mirror or workbook just leaves the reply less filled.
 */
#include "auto_extraction/file_associations.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/error.h"
#include "base/unicode.h"
#include "data_table/meta_storage.h"
#include "data_table/mirror.h"
#include "data_table/row_writers.h"
#include "data_table/source_rows.h"
#include "data_table/sql_error_prefix.h"
#include "data_table/table_rows.h"
#include "db/data_table_names.h"
#include "db/state.h"
#include "sqlite/identifier.h"
#include "sqlite/sqlite.h"

namespace tallow::auto_extraction {

// The quoted texts are the JSON keys, and their style differs by record: snake_case here and in
// ExtractedRow and FileExtractedRows, camelCase in the others. Renaming a member leaves the JSON
// as it is, changing a quoted text does not.
TALLOW_JSON_DEFINE_RECORD(FileDataTableSummary, "FileDataTableSummary",
                          field("data_table_resource_id",
                                &FileDataTableSummary::data_table_resource_id),
                          field("data_table_name", &FileDataTableSummary::data_table_name),
                          field("workspace_id", &FileDataTableSummary::workspace_id),
                          field("row_count", &FileDataTableSummary::row_count),
                          field("last_extracted_at", &FileDataTableSummary::last_extracted_at))

TALLOW_JSON_DEFINE_RECORD(DataTableSourceFile, "DataTableSourceFile",
                          field("fileResourceId", &DataTableSourceFile::file_resource_id),
                          field("fileName", &DataTableSourceFile::file_name),
                          field("workspaceId", &DataTableSourceFile::workspace_id),
                          field("sourceStatus", &DataTableSourceFile::source_status),
                          field("startRow", &DataTableSourceFile::start_row),
                          field("endRow", &DataTableSourceFile::end_row),
                          field("rowCount", &DataTableSourceFile::row_count),
                          field("lastExtractedAt", &DataTableSourceFile::last_extracted_at))

TALLOW_JSON_DEFINE_RECORD(ExtractedRowField, "ExtractedRowField",
                          field("fieldId", &ExtractedRowField::field_id),
                          field("name", &ExtractedRowField::name),
                          field("columnLetter", &ExtractedRowField::column_letter),
                          field("fieldType", &ExtractedRowField::field_type),
                          field("comment", &ExtractedRowField::comment))

TALLOW_JSON_DEFINE_RECORD(ExtractedRow, "ExtractedRow",
                          field("row_number", &ExtractedRow::row_number),
                          field("values", &ExtractedRow::values))

TALLOW_JSON_DEFINE_RECORD(FileExtractedRows, "FileExtractedRows",
                          field("data_table_resource_id",
                                &FileExtractedRows::data_table_resource_id),
                          field("data_table_name", &FileExtractedRows::data_table_name),
                          field("workspace_id", &FileExtractedRows::workspace_id),
                          field("fields", &FileExtractedRows::fields),
                          field("rows", &FileExtractedRows::rows))

TALLOW_JSON_DEFINE_RECORD(FileRowAssociation, "FileRowAssociation",
                          field("dataTableResourceId", &FileRowAssociation::data_table_resource_id),
                          field("dataTableName", &FileRowAssociation::data_table_name),
                          field("dataRowStart", &FileRowAssociation::data_row_start),
                          field("dataRowEnd", &FileRowAssociation::data_row_end),
                          field("rowCount", &FileRowAssociation::row_count),
                          field("fileName", &FileRowAssociation::file_name),
                          field("createdAt", &FileRowAssociation::created_at))

TALLOW_JSON_DEFINE_RECORD(FileRowAssociations, "FileRowAssociations",
                          field("fileResourceId", &FileRowAssociations::file_resource_id),
                          field("associations", &FileRowAssociations::associations))

namespace {

using data_table::DataTableMeta;
using data_table::MetaField;
using data_table::with_sql_error_prefix;

// A range counts when it holds rows.
constexpr std::string_view kLiveRange =
    " AND r.row_count > 0 AND r.start_row <= r.end_row";

// Prepares `sql` and binds `args`, each failure with its own prefix.
template <class... Args>
sqlite::Statement start_query(sqlite::Connection& conn, const std::string& sql,
                              std::string_view prepare_prefix, std::string_view query_prefix,
                              const Args&... args) {
  // Separate prefixes tell a statement that does not compile from one whose arguments do not bind.
  // The statement is returned unstepped, and the caller must keep the connection locked while
  // reading it.
  sqlite::Statement stmt =
      with_sql_error_prefix(prepare_prefix, [&] { return conn.prepare(sql); });
  with_sql_error_prefix(query_prefix, [&] { stmt.bind_all(args...); });
  return stmt;
}

// The column name is pasted into the SQL because an identifier cannot be bound, so pass fixed
// names only. No live row, a NULL value and a failed query all come back as nullopt, so a caller
// cannot tell them apart.
std::optional<std::string> live_resource_column(sqlite::Connection& conn, std::string_view column,
                                                std::string_view id) {
  try {
    return conn
        .query_optional(fmt::format("SELECT {} FROM resources WHERE id = ?1 AND deleted_at IS NULL",
                                    column),
                        [](sqlite::Statement& s) { return s.get<std::optional<std::string>>(0); },
                        id)
        .value_or(std::nullopt);
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Decides by the type stored in the cell, not by the column's declaration, because SQLite lets one
// column hold values of several types. NULL becomes empty text. Text is read as bytes, like a
// blob, and decoded lossily, so malformed UTF-8 still gives a value.
std::string cell_text(const sqlite::Statement& s, int column) {
  switch (s.column_type(column)) {
    case sqlite::ValueType::Null: return {};
    case sqlite::ValueType::Integer: return data_table::mirror_value_text(s.get<std::int64_t>(column));
    case sqlite::ValueType::Real: return data_table::mirror_value_text(s.get<double>(column));
    case sqlite::ValueType::Text:
    case sqlite::ValueType::Blob: break;
  }
  return base::to_utf8_lossy(s.column_bytes(column));
}

// The mirror column a field is stored under.
std::string mirror_column(const MetaField& f) {
  // The path is used only if the field has a group_id and a non-empty semantic_path; with one of
  // the two missing, the plain name is used. The result must equal the mirror's own column name,
  // since read_rows_from_mirror selects by it.
  const bool by_path = f.group_id && f.semantic_path && !f.semantic_path->empty();
  return data_table::sanitize_mirror_column_name(by_path ? *f.semantic_path : f.name);
}

// Sheet row numbers, both ends included: 5 to 7 is three rows.
struct Range {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// The ranges' rows by position in the mirror, which holds one row per sheet row.
void read_rows_from_mirror(sqlite::Connection& conn, const std::string& table,
                           const DataTableMeta& meta, const std::vector<const MetaField*>& visible,
                           const std::vector<Range>& ranges, std::vector<ExtractedRow>& out) {
  // Result column i belongs to visible[i], because the list is built in that order and read back
  // by the same index. The caller must pass at least one field, as an empty list would not make a
  // valid SELECT.
  std::string columns;
  for (const MetaField* f : visible) {
    if (!columns.empty()) columns += ", ";
    columns += sqlite::quote_identifier(mirror_column(*f));
  }
  const std::int64_t first = meta.data_start_row;
  for (const Range& r : ranges) {
    // Turns sheet rows into a position. With data starting at row 2, the range 5 to 7 gives offset
    // 3 and limit (7 - 2) - 3 + 1 = 3. The clamps keep both numbers from going negative, which
    // matters in SQLite because a negative LIMIT means no limit.
    const std::int64_t offset = std::max<std::int64_t>(r.start - first, 0);
    const std::int64_t limit =
        std::max<std::int64_t>(std::max<std::int64_t>(r.end - first, 0) - offset + 1, 0);
    const std::string sql = fmt::format("SELECT {} FROM {} LIMIT {} OFFSET {}", columns,
                                        sqlite::quote_identifier(table), limit, offset);
    sqlite::Statement stmt =
        with_sql_error_prefix("prepare mirror read 失败: ", [&] { return conn.prepare(sql); });
    // All values are already written into the text, so no parameter is expected. SQLite would read
    // an unbound one as NULL without complaint, hence the explicit error.
    if (stmt.bind_parameter_count() != 0) {
      throw Error("query mirror read 失败: " +
                  sqlite::SqliteError(sqlite::ErrorKind::InvalidParameterCount,
                                      fmt::format("Wrong number of parameters passed to query. "
                                                  "Got 0, needed {}",
                                                  stmt.bind_parameter_count()))
                      .text());
    }
    // Numbers the rows as they are delivered: for the range 5 to 7 they become 5, 6 and 7. This
    // matches the sheet only if the mirror has one row per sheet row, which the caller checks
    // first.
    std::int64_t k = 0;
    data_table::for_each_readable_row(stmt, [&](sqlite::Statement& s) {
      const std::int64_t row_number = r.start + k++;
      ExtractedRow row{row_number, {}};
      for (std::size_t i = 0; i < visible.size(); ++i) {
        // Values are keyed by field name, so if two visible fields share a name, the later one's
        // text is kept.
        row.values[visible[i]->name] = cell_text(s, static_cast<int>(i));
      }
      out.push_back(std::move(row));
    });
  }
}

// The ranges' rows from the stored workbook, whose rows the mirror passed over in part.
void read_rows_from_workbook(sqlite::Connection& conn, const ProfileDir& profile_dir,
                             std::string_view data_table_id, const DataTableMeta& meta,
                             const std::vector<Range>& ranges, std::vector<ExtractedRow>& out) {
  // Locating and reading share one try block, so a failure in either leaves `out` untouched and
  // the caller answers with fields but no rows.
  data_table::WorkbookDataRows sheet;
  try {
    const std::filesystem::path path =
        data_table::locate_data_table_workbook(conn, profile_dir(), data_table_id, "");
    sheet = data_table::read_workbook_data_rows(path, meta);
  } catch (const Error&) {
    return;  // an unreadable workbook shows no rows
  }
  for (const Range& r : ranges) {
    for (std::int64_t n = r.start; n <= r.end; ++n) {
      // Sheet row 5 with data starting at row 2 is index 3. The caller has dropped ranges that
      // begin before the data, so the difference is not negative. A range reaching past the rows
      // read ends here and keeps those already added.
      const auto at = static_cast<std::size_t>(n - meta.data_start_row);
      if (at >= sheet.rows.size()) break;
      ExtractedRow row{n, {}};
      // Here i runs over all fields, hidden ones included, because the sheet's cells are indexed
      // by field position; in the mirror reader it runs over the visible ones. A row with fewer
      // cells than fields gets empty text for the rest.
      for (std::size_t i = 0; i < meta.fields.size(); ++i) {
        if (!meta.fields[i].visible) continue;
        row.values[meta.fields[i].name] = i < sheet.rows[at].size() ? sheet.rows[at][i] : "";
      }
      out.push_back(std::move(row));
    }
  }
}

// A failed count gives nullopt, which equals no number, so the caller's comparison then picks the
// workbook.
std::optional<std::int64_t> mirror_row_count(sqlite::Connection& conn, const std::string& table) {
  try {
    return conn.query_row(fmt::format("SELECT COUNT(*) FROM {}", sqlite::quote_identifier(table)),
                          [](sqlite::Statement& s) { return s.get<std::int64_t>(0); });
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

// Gives one entry per table, with the file's ranges summed and the newest created_at kept. The
// table must be live but the file is not checked, so a deleted file still gets its summaries.
std::vector<FileDataTableSummary> list_file_data_tables(const db::DbState& db,
                                                        std::string_view file_id) {
  db::DbState::Guard conn = db::lock_db(db);
  static const std::string sql = std::string(
      "SELECT r.data_table_resource_id, t.name, t.workspace_id, SUM(r.row_count),"
      " MAX(r.created_at) FROM data_table_file_rows r"
      " JOIN resources t ON t.id = r.data_table_resource_id AND t.deleted_at IS NULL"
      " AND t.kind = 'file' WHERE r.file_resource_id = ?1") + std::string(kLiveRange) +
      " GROUP BY r.data_table_resource_id";
  sqlite::Statement stmt = start_query(*conn, sql, "prepare list_file_data_tables 失败: ",
                                       "query list_file_data_tables 失败: ", file_id);
  std::vector<FileDataTableSummary> out;
  data_table::for_each_readable_row(stmt, [&](sqlite::Statement& s) {
    using Opt = std::optional<std::string>;
    FileDataTableSummary summary{s.get<std::string>(0), s.get<Opt>(1), s.get<Opt>(2), 0,
                                 s.get<Opt>(4)};
    // A sum that cannot be read as an integer is shown as 0, so the table itself stays in the
    // list.
    try {
      summary.row_count = s.get<std::int64_t>(3);
    } catch (const Error&) {
      summary.row_count = 0;
    }
    out.push_back(std::move(summary));
  });
  // Newest first, comparing the times as text, with entries lacking a time at the end. Ties keep
  // the order the query gave them.
  std::stable_sort(out.begin(), out.end(),
                   [](const FileDataTableSummary& a, const FileDataTableSummary& b) {
                     if (!a.last_extracted_at || !b.last_extracted_at) {
                       // Two entries without a time give false both ways and so count as equal,
                       // which the sort needs for a consistent order.
                       return a.last_extracted_at.has_value() && !b.last_extracted_at;
                     }
                     return *a.last_extracted_at > *b.last_extracted_at;
                   });
  return out;
}

// Gives one entry per range, so a file with two ranges in the table appears twice. The left joins
// keep ranges whose file no longer has a resource row. A status stored in data_table_file_sources
// wins; without one, a deleted file is 'recoverable' and everything else, a missing resource
// included, is 'active'.
std::vector<DataTableSourceFile> list_data_table_source_files(const db::DbState& db,
                                                              std::string_view data_table_id) {
  db::DbState::Guard conn = db::lock_db(db);
  static const std::string sql = std::string(
      "SELECT r.file_resource_id, r.file_name, s.workspace_id, r.start_row, r.end_row,"
      " r.row_count, r.created_at,"
      " COALESCE(fs.source_status, CASE WHEN s.id IS NOT NULL AND s.deleted_at IS NOT NULL"
      " THEN 'recoverable' ELSE 'active' END)"
      " FROM data_table_file_rows r"
      " LEFT JOIN resources s ON s.id = r.file_resource_id AND s.kind = 'file'"
      " LEFT JOIN data_table_file_sources fs ON fs.data_table_resource_id ="
      " r.data_table_resource_id AND fs.file_resource_id = r.file_resource_id"
      " JOIN resources t ON t.id = r.data_table_resource_id AND t.deleted_at IS NULL"
      " AND t.kind = 'file' WHERE r.data_table_resource_id = ?1") + std::string(kLiveRange) +
      " ORDER BY r.start_row ASC";
  sqlite::Statement stmt = start_query(*conn, sql, "prepare list_data_table_source_files 失败: ",
                                       "query list_data_table_source_files 失败: ", data_table_id);
  std::vector<DataTableSourceFile> out;
  data_table::for_each_readable_row(stmt, [&](sqlite::Statement& s) {
    // The values follow the order of the struct's members, not that of the SELECT, which is why
    // column 7, the status, comes before column 3. Reordering either side means changing these
    // indexes.
    out.push_back({s.get<std::string>(0), s.get<std::string>(1),
                   s.get<std::optional<std::string>>(2), s.get<std::string>(7),
                   s.get<std::int64_t>(3), s.get<std::int64_t>(4), s.get<std::int64_t>(5),
                   s.get<std::string>(6)});
  });
  return out;
}

// Fills the reply in stages and returns what it has when something is missing: just the table id
// without ranges, name and workspace without metadata, and the fields without a mirror table.
FileExtractedRows get_file_extracted_rows(const ProfileDir& profile_dir, const db::DbState& db,
                                          std::string_view file_id,
                                          std::string_view data_table_id) {
  db::DbState::Guard conn = db::lock_db(db);
  FileExtractedRows reply{std::string(data_table_id), std::nullopt, std::nullopt, {}, {}};
  // Both the file and the table must be live here. The query leaves out kLiveRange because the
  // ranges are checked against the metadata further down.
  static const std::string sql =
      "SELECT r.start_row, r.end_row FROM data_table_file_rows r"
      " JOIN resources s ON s.id = r.file_resource_id AND s.deleted_at IS NULL AND s.kind = 'file'"
      " JOIN resources t ON t.id = r.data_table_resource_id AND t.deleted_at IS NULL"
      " AND t.kind = 'file'"
      " WHERE r.file_resource_id = ?1 AND r.data_table_resource_id = ?2 ORDER BY r.start_row ASC";
  sqlite::Statement stmt = start_query(*conn, sql, "prepare get_file_extracted_rows 失败: ",
                                       "query get_file_extracted_rows 失败: ", file_id,
                                       data_table_id);
  std::vector<Range> ranges;
  data_table::for_each_readable_row(stmt, [&](sqlite::Statement& s) {
    ranges.push_back({s.get<std::int64_t>(0), s.get<std::int64_t>(1)});
  });
  // Ends the finished query before the connection is used for the lookups and reads that follow.
  stmt = sqlite::Statement();
  if (ranges.empty()) return reply;

  reply.data_table_name = live_resource_column(*conn, "name", data_table_id);
  reply.workspace_id = live_resource_column(*conn, "workspace_id", data_table_id);
  const std::optional<DataTableMeta> meta = data_table::load_data_table_meta(*conn, data_table_id);
  if (!meta) return reply;
  // Keeps a range only if it lies wholly within the data rows. With data in rows 2 to 10, the
  // range 5 to 7 stays, while 9 to 12 is dropped as a whole, not cut to 9 to 10.
  std::erase_if(ranges, [&](const Range& r) {
    return !(meta->data_start_row <= r.start && r.start <= r.end && r.end <= meta->data_end_row);
  });
  std::vector<const MetaField*> visible;
  for (const MetaField& f : meta->fields) {
    if (f.visible) visible.push_back(&f);
  }
  // With no field to show there is nothing to read either.
  if (ranges.empty() || visible.empty()) return reply;
  for (const MetaField* f : visible) {
    reply.fields.push_back(
        {f->field_id.value_or(""), f->name, f->column, f->type, f->comment});
  }

  const std::string table = db::mirror_table_name(data_table_id);
  bool exists = false;
  // A lookup that fails is treated like a missing table: the reply then carries fields without
  // rows, and the workbook is not tried.
  try {
    exists = conn->table_exists(table);
  } catch (const Error&) {
    exists = false;
  }
  if (!exists) return reply;
  // The mirror skips blank and non-data rows of the sheet; a position in it names a sheet row
  // only when it skipped none.
  const std::int64_t sheet_rows =
      static_cast<std::int64_t>(meta->data_end_row) - meta->data_start_row + 1;
  // Data in rows 2 to 10 makes 9 sheet rows. A mirror of 9 can be read by position; with 8, each
  // row after the skipped one would get the number of the row before it, so the workbook is read
  // instead.
  if (mirror_row_count(*conn, table) == sheet_rows) {
    read_rows_from_mirror(*conn, table, *meta, visible, ranges, reply.rows);
  } else {
    read_rows_from_workbook(*conn, profile_dir, data_table_id, *meta, ranges, reply.rows);
  }
  return reply;
}

// Lists the file's ranges in all live tables, or in one if data_table_id is given. Ranges are not
// filtered by kLiveRange, so one with a row_count of 0 is listed too.
FileRowAssociations get_data_table_rows_by_file(const db::DbState& db, std::string_view file_id,
                                                const std::optional<std::string>& data_table_id) {
  db::DbState::Guard conn = db::lock_db(db);
  // Built on each call because the text depends on the filter. ?2 appears only when data_table_id
  // is given, and the binding below must follow the same condition.
  const std::string sql = std::string(
      "SELECT r.data_table_resource_id, r.file_name, r.start_row, r.end_row, r.row_count,"
      " r.created_at FROM data_table_file_rows r"
      " JOIN resources s ON s.id = r.file_resource_id AND s.deleted_at IS NULL AND s.kind = 'file'"
      " JOIN resources t ON t.id = r.data_table_resource_id AND t.deleted_at IS NULL"
      " AND t.kind = 'file' WHERE r.file_resource_id = ?1") +
      (data_table_id ? " AND r.data_table_resource_id = ?2" : "") +
      " ORDER BY r.data_table_resource_id, r.start_row";
  sqlite::Statement stmt = with_sql_error_prefix("prepare 查询失败: ", [&] {
    return conn->prepare(sql);
  });
  with_sql_error_prefix("query 失败: ", [&] {
    if (data_table_id) {
      stmt.bind_all(file_id, *data_table_id);
    } else {
      stmt.bind_all(file_id);
    }
  });
  struct RangeRow {
    std::string table_id, file_name;
    std::int64_t start, end, count;
    std::string created_at;
  };
  // The ranges are collected first because the loop below runs further queries on the same
  // connection for each of them.
  std::vector<RangeRow> rows;
  data_table::for_each_readable_row(stmt, [&](sqlite::Statement& s) {
    rows.push_back({s.get<std::string>(0), s.get<std::string>(1), s.get<std::int64_t>(2),
                    s.get<std::int64_t>(3), s.get<std::int64_t>(4), s.get<std::string>(5)});
  });
  stmt = sqlite::Statement();

  FileRowAssociations reply{std::string(file_id), {}};
  for (const RangeRow& r : rows) {
    // Looked up per range, so a table with three ranges is loaded three times. Without metadata
    // the data is taken to start at sheet row 2.
    const std::optional<DataTableMeta> meta = data_table::load_data_table_meta(*conn, r.table_id);
    const std::int64_t first = meta ? meta->data_start_row : 2;
    // Turns a sheet row into a data row counted from 1: with data starting at row 2, sheet row 5
    // becomes 4. A row before the data gives 1, and clamping before the cast keeps a negative
    // number from wrapping to a huge unsigned one.
    const auto ordinal = [&](std::int64_t row) {
      return static_cast<std::uint32_t>(std::max<std::int64_t>(row - first + 1, 1));
    };
    // The table's current name is preferred. If it is NULL or cannot be read, the file name stored
    // with the range takes its place, so the name is filled either way.
    reply.associations.push_back(
        {r.table_id, live_resource_column(*conn, "name", r.table_id).value_or(r.file_name),
         ordinal(r.start), ordinal(r.end), static_cast<std::uint32_t>(r.count), r.file_name,
         r.created_at});
  }
  return reply;
}

}  // namespace tallow::auto_extraction
