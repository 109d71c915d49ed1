/*
 * Turns workbook cells into flattened text with metadata, for a whole workbook or for one window
 * of one sheet. Both entry points open the workbook, read sheets through wrappers that turn
 * WorkbookError into DocParseError, gather rows with append_row and collapse the result. Row and
 * column numbers count from the corner of the sheet's used range, not from its first cell.
 */
#include "docparse/spreadsheet.h"

#include <algorithm>

#include "docparse/text.h"

namespace tallow::docparse {
namespace {

// Counts rows of the used range, so blank rows between filled ones use up the limit too.
constexpr std::size_t kMaxRows = 200;
// Cells past this column are left out with no note in the text, unlike rows.
constexpr std::size_t kMaxCols = 50;
constexpr std::string_view kTruncationNote = "…(后续行已截断)";
constexpr std::string_view kMime =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

DocParseError xlsx_error(std::string text) {
  return DocParseError(DocParseErrorKind::Xlsx, std::move(text));
}

// Only WorkbookError is translated. Other exceptions pass through, which is how a budget overrun
// reaches the caller as its own type.
std::unique_ptr<Workbook> open(const std::filesystem::path& path, zip::ReadBudget* budget) {
  try {
    return open_workbook(path, budget);
  } catch (const WorkbookError& e) {
    throw xlsx_error(e.what());
  }
}

// `index` must be valid for sheet_names(), because the handler looks the name up unchecked.
Sheet read(Workbook& workbook, std::size_t index) {
  try {
    return workbook.read_sheet(index);
  } catch (const WorkbookError& e) {
    throw xlsx_error("sheet " + workbook.sheet_names()[index] + ": " + e.what());
  }
}

std::string join(const std::vector<std::string>& names, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(names[i]);
  }
  return out;
}

ParsedDocument spreadsheet_document(const std::filesystem::path& path) {
  ParsedDocument doc;
  doc.mime = kMime;
  doc.kind = DocumentKind::Xlsx;
  doc.title = path_stem_text(path);
  return doc;
}

// Appends the texts of the row's cells with range columns in [from, to), each and one space.
std::size_t append_row(const SheetRange& range, std::uint64_t row, std::uint64_t from,
                       std::uint64_t to, std::string& out) {
  std::size_t written = 0;
  for (const RangeCell& cell : range.row_cells(row)) {
    if (cell.col < from) continue;
    // Cells of a row are in column order, so the first one at or past `to` ends the scan.
    if (cell.col >= to) break;
    const std::string text = format_cell_text(cell.value);
    // A string cell can hold empty text; it adds no space and is not counted.
    if (text.empty()) continue;
    out.append(text);
    out.push_back(' ');
    ++written;
  }
  // Written for a blank row as well; the callers' collapse_whitespace folds these breaks away.
  out.push_back('\n');
  return written;
}

}  // namespace

std::string format_cell_text(const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Empty:
      return {};
    case CellKind::String:
    case CellKind::DateTimeIso:
    case CellKind::DurationIso:
      return cell.text;
    case CellKind::Int:
      return std::to_string(cell.integer);
    case CellKind::Float:
    case CellKind::DateTime:
      return format_decimal(cell.number);
    case CellKind::Bool:
      return cell.boolean ? "TRUE" : "FALSE";
    case CellKind::Error:
      return "#ERR:" + std::string(cell_error_code_name(cell.error));
  }
  // Reached only by a kind outside the enumeration.
  return {};
}

ParsedDocument parse_spreadsheet(const std::filesystem::path& path, zip::ReadBudget* budget) {
  std::unique_ptr<Workbook> workbook = open(path, budget);
  const std::vector<std::string>& names = workbook->sheet_names();
  ParsedDocument doc = spreadsheet_document(path);
  std::string all_text;
  std::size_t total_cells = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Sheet sheet = read(*workbook, i);
    std::string text;
    for (std::uint32_t row = 0; row < sheet.range.height(); ++row) {
      // Reached only when there is a row 200: a range of 200 rows gets no note, one of 201 gets it
      // after the 200th row.
      if (row == kMaxRows) {
        text.append(kTruncationNote);
        break;
      }
      total_cells += append_row(sheet.range, row, 0, kMaxCols, text);
    }
    std::string collapsed = collapse_whitespace(text);
    // Copied before the push_back below moves the string away.
    all_text.append(collapsed);
    all_text.push_back(' ');
    doc.sections.push_back({0, names[i], std::move(collapsed)});
  }
  // The second collapse removes the last separator and the doubled spaces left by sheets without
  // text.
  doc.plain_text = collapse_whitespace(all_text);
  doc.metadata["sheet_count"] = std::to_string(names.size());
  doc.metadata["sheet_names"] = join(names, ",");
  doc.metadata["total_cells"] = std::to_string(total_cells);
  return doc;
}

ParsedDocument parse_spreadsheet_range(const std::filesystem::path& path,
                                       const TabularRangeOptions& options,
                                       zip::ReadBudget* budget) {
  std::unique_ptr<Workbook> workbook = open(path, budget);
  const std::vector<std::string>& names = workbook->sheet_names();
  std::size_t index = 0;
  // With no sheet named, index 0 stands, so the first sheet is read.
  if (!options.sheet) {
    if (names.empty()) throw xlsx_error("工作簿无 sheet");
  } else {
    const std::optional<std::size_t> found = find_sheet(*workbook, *options.sheet);
    if (!found)
      throw xlsx_error("sheet \"" + *options.sheet + "\" 不存在,可用: " + join(names, ", "));
    index = *found;
  }
  const Sheet sheet = read(*workbook, index);
  const std::uint64_t total_rows = sheet.range.height();
  const std::uint64_t total_cols = sheet.range.width();
  // A limit of 0 becomes 1 and 5000 becomes 2000, so a request covers at least one row.
  const std::uint64_t row_limit = std::clamp<std::uint64_t>(options.row_limit, 1, 2000);
  const std::uint64_t col_limit = std::clamp<std::uint64_t>(options.col_limit, 1, 200);
  // Adds no more than still fits in 64 bits, so a huge start column cannot wrap around to a small
  // end. Start 10 with limit 5 gives 15, exclusive.
  const std::uint64_t col_end =
      options.start_col + std::min(col_limit, UINT64_MAX - options.start_col);

  std::string text;
  std::uint64_t rows_returned = 0;
  // Comparing the distance from the start avoids a sum that could overflow. A start past the last
  // row returns no rows rather than an error.
  for (std::uint64_t row = options.start_row;
       row < total_rows && row - options.start_row < row_limit; ++row) {
    append_row(sheet.range, row, options.start_col, col_end, text);
    ++rows_returned;
  }
  ParsedDocument doc = spreadsheet_document(path);
  std::string collapsed = collapse_whitespace(text);
  doc.plain_text = collapsed;
  doc.sections.push_back({0, names[index], std::move(collapsed)});
  doc.metadata["sheet_count"] = std::to_string(names.size());
  doc.metadata["sheet_names"] = join(names, ",");
  doc.metadata["total_rows"] = std::to_string(total_rows);
  doc.metadata["total_cols"] = std::to_string(total_cols);
  doc.metadata["rows_returned"] = std::to_string(rows_returned);
  // Both spans are half-open and zero-based: three rows returned from row 5 read "5:8". The column
  // end is cut to the sheet's width, the row end to what was returned.
  doc.metadata["range_applied"] = names[index] + "[" + std::to_string(options.start_row) + ":" +
                                  std::to_string(options.start_row + rows_returned) + ", " +
                                  std::to_string(options.start_col) + ":" +
                                  std::to_string(std::min(total_cols, col_end)) + "]";
  return doc;
}

}  // namespace tallow::docparse
