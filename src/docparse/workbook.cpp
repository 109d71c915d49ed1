/*
 * Holds what the workbook readers share: error names and codes, packed numbers, sheet storage and
 * the choice of a reader. SheetRangeBuilder collects cells in any order, and build() sorts them if
 * needed and makes an index of row starts, which row_cells() and at() then rely on. open_workbook
 * goes by the file's extension and tries the formats in turn only when the extension is not one it
 * knows.
 */
#include "docparse/workbook.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/fs.h"
#include "docparse/text.h"
#include "docparse/workbook_formats.h"

namespace tallow::docparse {

std::string_view cell_error_code_name(CellError error) noexcept {
  switch (error) {
    case CellError::Div0:
      return "Div0";
    case CellError::NA:
      return "NA";
    case CellError::Name:
      return "Name";
    case CellError::Null:
      return "Null";
    case CellError::Num:
      return "Num";
    case CellError::Ref:
      return "Ref";
    case CellError::Value:
      return "Value";
    case CellError::GettingData:
      return "GettingData";
  }
  // Reached only by a value outside the enumeration.
  return "";
}

// cell_error_from_text compares against these strings, so a change here also changes what is
// recognised on reading.
std::string_view cell_error_text(CellError error) noexcept {
  switch (error) {
    case CellError::Div0:
      return "#DIV/0!";
    case CellError::NA:
      return "#N/A";
    case CellError::Name:
      return "#NAME?";
    case CellError::Null:
      return "#NULL!";
    case CellError::Num:
      return "#NUM!";
    case CellError::Ref:
      return "#REF!";
    case CellError::Value:
      return "#VALUE!";
    case CellError::GettingData:
      return "#GETTING_DATA";
  }
  return "";
}

std::optional<CellError> cell_error_from_code(std::uint8_t code) noexcept {
  switch (code) {
    case 0x00:
      return CellError::Null;
    case 0x07:
      return CellError::Div0;
    case 0x0F:
      return CellError::Value;
    case 0x17:
      return CellError::Ref;
    case 0x1D:
      return CellError::Name;
    case 0x24:
      return CellError::Num;
    case 0x2A:
      return CellError::NA;
    case 0x2B:
      return CellError::GettingData;
    default:
      return std::nullopt;
  }
}

// The match is exact, case included; other text gives none.
std::optional<CellError> cell_error_from_text(std::string_view text) noexcept {
  for (const CellError e :
       {CellError::Div0, CellError::NA, CellError::Name, CellError::Null, CellError::Num,
        CellError::Ref, CellError::Value, CellError::GettingData})
    if (cell_error_text(e) == text) return e;
  return std::nullopt;
}

// Bit 0 asks for a division by 100 and bit 1 marks an integer in the upper 30 bits. 4939 is 1234
// << 2 with both bits set, so it gives 12.34.
Cell rk_cell(std::uint32_t rk, bool date) {
  const bool div100 = rk & 1;
  double v;
  if (rk & 2) {
    // The shift is done on the signed value, so negative numbers keep their sign.
    const auto i = static_cast<std::int32_t>(rk) >> 2;
    // An undivided integer stays an integer; dates and divided values go on as floating point.
    if (!div100 && !date) return Cell::of_int(i);
    v = i;
  } else {
    // The upper 30 bits are the top of a double whose other bits are zero: 0x3FF00000 becomes 1.0.
    // The two flag bits are masked off first.
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFC) << 32;
    std::memcpy(&v, &bits, 8);
  }
  if (div100) v /= 100;
  return date ? Cell::of_date_time(v) : Cell::of_float(v);
}

std::string format_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Also catches negative zero, which would otherwise print as "-0".
  if (value == 0) return "0";
  // Fixed notation of a double can run past 300 characters, for the largest and the smallest
  // values alike. 400 holds them all, so the result's error code is not looked at.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

namespace {
// at() returns a reference, so a miss needs an object that outlives the call.
const Cell kEmptyCell;
}  // namespace

std::span<const RangeCell> SheetRange::row_cells(std::uint64_t row) const noexcept {
  if (row >= height_) return {};
  // row_starts_ has one entry more than there are rows, so `row + 1` is valid for the last row
  // too.
  return std::span<const RangeCell>(cells_.data() + row_starts_[row],
                                    row_starts_[row + 1] - row_starts_[row]);
}

// Takes positions relative to the range's origin. The binary search needs the column order that
// build() sets up.
const Cell& SheetRange::at(std::uint64_t row, std::uint64_t col) const noexcept {
  const std::span<const RangeCell> cells = row_cells(row);
  const auto it = std::lower_bound(cells.begin(), cells.end(), col,
                                   [](const RangeCell& c, std::uint64_t v) { return c.col < v; });
  return it != cells.end() && it->col == col ? it->value : kEmptyCell;
}

void SheetRangeBuilder::add(std::uint32_t row, std::uint32_t col, Cell value) {
  // Dropped here, so that cells without a value never widen the range.
  if (value.kind == CellKind::Empty) return;
  if (cells_.size() >= kMaxSheetCells)
    throw WorkbookError("sheet holds more than " + std::to_string(kMaxSheetCells) + " cells");
  // An equal position also clears the flag, so that duplicates go through the merge in build().
  if (!cells_.empty() && (row < rows_.back() || (row == rows_.back() && col <= cells_.back().col)))
    sorted_ = false;
  // rows_ and cells_ run in parallel: entry i of both describes one cell.
  rows_.push_back(row);
  cells_.push_back({col, std::move(value)});
}

SheetRange SheetRangeBuilder::build() && {
  SheetRange range;
  if (cells_.empty()) return range;
  if (!sorted_) {
    // Sort by position; of several cells at one position the last one added stays.
    std::vector<std::uint32_t> order(cells_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stability keeps cells at one position in the order they were added, which makes the last one
    // win below.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return rows_[a] != rows_[b] ? rows_[a] < rows_[b] : cells_[a].col < cells_[b].col;
    });
    std::vector<RangeCell> cells;
    std::vector<std::uint32_t> rows;
    cells.reserve(cells_.size());
    rows.reserve(cells_.size());
    for (const std::uint32_t i : order) {
      if (!cells.empty() && rows.back() == rows_[i] && cells.back().col == cells_[i].col) {
        cells.back() = std::move(cells_[i]);
      } else {
        cells.push_back(std::move(cells_[i]));
        rows.push_back(rows_[i]);
      }
    }
    cells_ = std::move(cells);
    rows_ = std::move(rows);
  }
  // Rows are in order, so the first and last give their bounds; columns are ordered only within a
  // row and need a full scan.
  std::uint32_t min_col = cells_.front().col, max_col = min_col;
  for (const RangeCell& c : cells_) {
    min_col = std::min(min_col, c.col);
    max_col = std::max(max_col, c.col);
  }
  range.origin_row_ = rows_.front();
  range.origin_col_ = min_col;
  range.height_ = rows_.back() - range.origin_row_ + 1;
  range.width_ = max_col - min_col + 1;
  // One entry per row and a closing one. Cells at row 2, column 1 and row 4, column 3 give height
  // 3, stored columns 0 and 2, and starts 0, 1, 1, 2; the middle row spans 1 to 1 and is empty.
  range.row_starts_.assign(static_cast<std::size_t>(range.height_) + 1, 0);
  std::uint32_t next_row = 0;
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    const std::uint32_t r = rows_[i] - range.origin_row_;
    while (next_row <= r) range.row_starts_[next_row++] = static_cast<std::uint32_t>(i);
    cells_[i].col -= min_col;
  }
  // Writes the closing entry, the end of the last row.
  while (next_row <= range.height_)
    range.row_starts_[next_row++] = static_cast<std::uint32_t>(cells_.size());
  range.cells_ = std::move(cells_);
  rows_.clear();
  return range;
}

// Compares case-sensitively; of several sheets with one name the first is found.
std::optional<std::size_t> find_sheet(const Workbook& workbook, std::string_view name) {
  const std::vector<std::string>& names = workbook.sheet_names();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

std::unique_ptr<Workbook> open_workbook_as(const std::filesystem::path& path, WorkbookFormat format,
                                           zip::ReadBudget* budget) {
  switch (format) {
    case WorkbookFormat::Xlsx:
      return open_xlsx(path, budget);
    case WorkbookFormat::Xlsb:
      return open_xlsb(path, budget);
    case WorkbookFormat::Xls:
      return open_xls(path);
    case WorkbookFormat::Ods:
      return open_ods(path, budget);
  }
  throw WorkbookError("unknown workbook format");
}

std::unique_ptr<Workbook> open_workbook(const std::filesystem::path& path,
                                        zip::ReadBudget* budget) {
  // The case is kept, so "XLSX" matches none of the names below and goes to the trial of formats.
  const std::optional<std::string> extension = path_extension(path);
  // A known extension settles the format: if its reader fails, that error goes to the caller and
  // no other format is tried.
  if (extension == "xlsx" || extension == "xlsm") return open_xlsx(path, budget);
  if (extension == "xlsb") return open_xlsb(path, budget);
  if (extension == "xls") return open_xls(path);
  if (extension == "ods") return open_ods(path, budget);
  // A file that cannot be opened at all says so, rather than that no format fits it.
  if (base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)); !fd)
    throw WorkbookError(base::os_error_text(errno));
  // The first reader that opens the file wins, so the order matters. Only WorkbookError moves on
  // to the next; any other exception ends the search.
  for (const WorkbookFormat format :
       {WorkbookFormat::Xls, WorkbookFormat::Xlsx, WorkbookFormat::Xlsb, WorkbookFormat::Ods}) {
    try {
      return open_workbook_as(path, format, budget);
    } catch (const WorkbookError&) {}
  }
  throw WorkbookError("cannot detect the workbook format");
}

}  // namespace tallow::docparse
