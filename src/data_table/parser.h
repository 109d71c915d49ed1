#pragma once
// Reads a data table workbook: which sheet holds the table, how many header rows stand above the
// data, one column record per data column (name, letters, type, comment, header group) and which
// rows hold data. Workbooks are read through the document library's XLSX reader only.
//
// Positions are zero-based rows and columns of the data sheet's used area (the grid); row 0 is
// the first header row and column A is the grid's first column, wherever the used area starts in
// the sheet. Merged ranges are moved into the same system, so a table placed at C3 reads like the
// same table placed at A1. Row numbers in the result are 1-based.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "docparse/workbook.h"

namespace tallow::data_table {

using docparse::Cell;
using docparse::CellKind;
using docparse::MergedRange;
using docparse::SheetRange;

struct ParsedColumn {
  std::string name;    // the resolved leaf header text, trimmed
  std::string column;  // letters of the grid column (A for 0)
  std::string type;    // from the explanation sheet, else inferred
  std::optional<std::string> comment;
  std::optional<std::string> group_id;  // "g_r0_c2" for a group over C1:E1
  std::optional<std::string> group_label;
  std::optional<std::string> semantic_path;  // label + "/" + name
  std::optional<std::uint32_t> header_rowspan;
  std::optional<std::uint32_t> header_colspan;

  bool operator==(const ParsedColumn&) const = default;
};

struct ParsedDataSheet {
  std::string data_sheet;
  std::optional<std::string> explanation_sheet;  // "说明" when present
  std::optional<std::string> chart_sheet;        // "图表" when present
  std::vector<ParsedColumn> columns;             // never empty
  std::uint64_t data_row_count = 0;
  std::uint32_t header_row = 1;
  std::uint32_t header_rows = 1;
  std::uint32_t data_start_row = 2;
  std::uint32_t data_end_row = 1;  // equals header_rows without data rows
};

// The parse together with the data sheet's grid, for readers of its cells (the mirror).
struct ParsedWorkbook {
  ParsedDataSheet sheet;
  SheetRange grid;
};

// Parses the workbook at `path` (always read as Office Open XML). A hint above the detected
// header row count wins. Throws tallow::Error: "打开 XLSX 失败: {path} - {error}", "XLSX 无 Sheet",
// "读取 Sheet '{name}' 失败: {error}", "AMBIGUOUS_HEADER_LAYOUT: …" or "数据 Sheet 表头为空".
ParsedDataSheet parse_data_table_xlsx(const std::filesystem::path& path,
                                      std::optional<std::uint32_t> header_rows_hint);
ParsedWorkbook parse_data_table_workbook(const std::filesystem::path& path,
                                         std::optional<std::uint32_t> header_rows_hint);

// The merged ranges of the sheet at `sheet_index` (its own part, found through the workbook's
// relationships), absolute sheet positions in document order. Throws tallow::Error
// "打开 XLSX 失败(merge_cells): {path} - {error}" or "读取 sheet XML 内容失败: {error}".
std::vector<MergedRange> read_merged_cells(const std::filesystem::path& path,
                                           std::size_t sheet_index);

// An A1-style reference as (row, column), zero-based; letters go to the column (either case),
// digits to the row, anything else is ignored. None without letters or digits, for row 0 or a
// row beyond 32 bits.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_cell_reference(std::string_view text);

struct HeaderGroup {
  std::optional<std::string> group_id;
  std::optional<std::string> group_label;
  std::optional<std::string> semantic_path;
  std::optional<std::uint32_t> header_rowspan;
  std::optional<std::uint32_t> header_colspan;
};

// The group placement of every column under a header of `header_rows` rows: a column under a
// range merged across the first header row belongs to that group when its label is not empty.
// `merged` are grid positions.
std::vector<HeaderGroup> assign_header_groups(std::uint32_t header_rows,
                                              std::span<const MergedRange> merged,
                                              const SheetRange& grid,
                                              std::span<const ParsedColumn> columns);

// One grid row: the cells that hold a value, and the grid's width.
struct RowCells {
  std::span<const docparse::RangeCell> cells;
  std::uint32_t width = 0;
};
RowCells grid_row(const SheetRange& grid, std::uint64_t row);

// Every cell blank after trimming (also a row without cells).
bool is_blank_row(const RowCells& row);
// A row that holds no data: a formula text ("=…"), one of the non-data markers anywhere in a
// cell, or exactly one filled cell in a row two or more cells wide. A blank row is not one.
bool is_non_data_row(const RowCells& row);

// The reader's rendering of a cell: digits for integers, the shortest decimal for numbers and
// date serials (3.0 renders as 3), "true"/"false", the error text ("#N/A"), the text itself.
std::string cell_display_text(const Cell& cell);

// Column letters to a zero-based index (A is 0, z is 25, AA is 26). The empty text gives the
// largest index, which names no column. Throws tallow::Error "无效的列字母: {text}".
std::uint64_t parse_excel_column_letters(std::string_view text);
// A zero-based index to column letters.
std::string excel_column_letters(std::uint64_t index);

// Starts with $, £, ¥, €, ￥, or (at least three bytes long) with 元, USD, CNY, EUR or GBP.
bool has_currency_prefix(std::string_view text);

}  // namespace tallow::data_table
