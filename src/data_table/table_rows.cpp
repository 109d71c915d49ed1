/*
 * Produces data rows as text in two ways: from the SQLite mirror as stored, and from the workbook
 * by parsing it again and picking out each meta field's column. Both paths give reals the same
 * decimal format. Parser errors on the workbook path become UnreadableWorkbook, by which callers
 * tell a workbook that cannot be read from other failures.
 */
#include "data_table/table_rows.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/unicode.h"
#include "data_table/mirror.h"
#include "data_table/parser.h"
#include "sqlite/identifier.h"

namespace tallow::data_table {

namespace {

// Column letters that do not parse leave the field without an index; its cells then count as
// absent, and the other fields keep their places in the row.
std::optional<std::uint64_t> field_column_index(const MetaField& field) {
  try {
    return parse_excel_column_letters(field.column);
  } catch (const Error&) {
    return std::nullopt;
  }
}

bool all_blank(const TextRow& row) {
  return std::all_of(row.begin(), row.end(),
                     [](const std::string& cell) { return base::trim(cell).empty(); });
}

}  // namespace

std::string mirror_value_text(const MirrorValue& value) {
  struct Visitor {
    std::string operator()(std::nullptr_t) const { return {}; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return docparse::format_decimal(v); }
    std::string operator()(const std::string& v) const { return v; }
  };
  return std::visit(Visitor{}, value);
}

std::vector<TextRow> load_mirror_table_rows(sqlite::Connection& conn, std::string_view table,
                                            MirrorRowLimit limit) {
  bool exists = false;
  try {
    exists = conn.table_exists(table);
  } catch (const Error&) {
    exists = false;  // an unreadable catalogue counts as no table
  }
  if (!exists) return {};
  std::optional<sqlite::Statement> stmt;
  try {
    std::string sql = "SELECT * FROM " + sqlite::quote_identifier(table);
    if (limit == MirrorRowLimit::FirstRows) sql += fmt::format(" LIMIT {}", kMirrorRowReadLimit);
    stmt.emplace(conn.prepare(sql));
  } catch (const sqlite::SqliteError& e) {
    throw Error(fmt::format("查询镜像表失败: {} - {}", table, e.text()));
  }
  std::vector<TextRow> rows;
  const int columns = stmt->column_count();
  bool first = true;
  while (true) {
    try {
      if (!stmt->step()) break;
    } catch (const sqlite::SqliteError& e) {
      // The prefix tells a failure before the first row from one while reading on; a statement can
      // prepare well and still fail at its first step.
      throw Error((first ? "读取镜像表数据失败: " : "读取行失败: ") + e.text());
    }
    first = false;
    TextRow row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      switch (stmt->column_type(c)) {
        case sqlite::ValueType::Null:
          row.emplace_back();
          break;
        case sqlite::ValueType::Integer:
          row.push_back(std::to_string(stmt->get<std::int64_t>(c)));
          break;
        case sqlite::ValueType::Real:
          row.push_back(docparse::format_decimal(stmt->get<double>(c)));
          break;
        case sqlite::ValueType::Text:
        case sqlite::ValueType::Blob:
          row.push_back(base::to_utf8_lossy(stmt->column_bytes(c)));
          break;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

ParsedWorkbook parse_for_writer(const std::filesystem::path& path,
                                const std::optional<std::uint32_t>& hint) {
  try {
    return parse_data_table_workbook(path, hint);
  } catch (const Error& e) {
    throw UnreadableWorkbook(std::string(kUnreadableWorkbookRefusal) + e.text());
  }
}

}  // namespace

void require_readable_workbook(const std::filesystem::path& path,
                               const std::optional<std::uint32_t>& header_rows_hint) {
  parse_for_writer(path, header_rows_hint);
}

WorkbookDataRows read_workbook_data_rows(const std::filesystem::path& path,
                                         const DataTableMeta& meta) {
  // A stored count of 0 or 1 gives no hint and leaves the header to the parser; only a multi-row
  // header, such as 2, is passed on.
  const std::optional<std::uint32_t> hint =
      meta.header_rows >= 2 ? std::optional<std::uint32_t>(meta.header_rows) : std::nullopt;
  const ParsedWorkbook parsed = parse_for_writer(path, hint);
  const SheetRange& grid = parsed.grid;

  std::vector<std::optional<std::uint64_t>> columns;
  columns.reserve(meta.fields.size());
  for (const MetaField& f : meta.fields) columns.push_back(field_column_index(f));

  // Row numbers start at 1, so a stored 0 is raised to 1; otherwise number - 1 would wrap round to
  // the largest 64-bit value.
  const std::uint64_t first = meta.data_start_row == 0 ? 1 : meta.data_start_row;
  // Rows below a blank row stop the parser's data range but are still the table's rows.
  const std::uint64_t last = std::max<std::uint64_t>(grid.height(), meta.data_end_row);
  std::vector<TextRow> rows;
  for (std::uint64_t number = first; number <= last; ++number) {
    TextRow row;
    row.reserve(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
      const Cell* cell = nullptr;
      // data_end_row may lie below the grid: with a height of 5 and an end of 7, rows 6 and 7 fail
      // the height test and count as absent cells instead of being read past the grid.
      if (columns[i] && *columns[i] < grid.width() && number - 1 < grid.height()) {
        const Cell& found = grid.at(number - 1, *columns[i]);
        if (found.kind != CellKind::Empty) cell = &found;
      }
      row.push_back(mirror_value_text(cell_to_mirror_value(cell, meta.fields[i].type)));
    }
    rows.push_back(std::move(row));
  }
  while (!rows.empty() && all_blank(rows.back())) rows.pop_back();
  return {std::move(rows), {grid.origin_row(), grid.origin_col()}};
}

}  // namespace tallow::data_table
