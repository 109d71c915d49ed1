#include "docparse/workbook.h"

#include <algorithm>
#include <charconv>
#include <cmath>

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
  return "";
}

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

std::string format_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (value == 0) return "0";
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

namespace {
const Cell kEmptyCell;
}  // namespace

std::span<const RangeCell> SheetRange::row_cells(std::uint64_t row) const noexcept {
  if (row >= height_) return {};
  return std::span<const RangeCell>(cells_.data() + row_starts_[row],
                                    row_starts_[row + 1] - row_starts_[row]);
}

const Cell& SheetRange::at(std::uint64_t row, std::uint64_t col) const noexcept {
  const std::span<const RangeCell> cells = row_cells(row);
  const auto it = std::lower_bound(cells.begin(), cells.end(), col,
                                   [](const RangeCell& c, std::uint64_t v) { return c.col < v; });
  return it != cells.end() && it->col == col ? it->value : kEmptyCell;
}

void SheetRangeBuilder::add(std::uint32_t row, std::uint32_t col, Cell value) {
  if (value.kind == CellKind::Empty) return;
  if (entries_.size() >= kMaxSheetCells)
    throw WorkbookError("sheet holds more than " + std::to_string(kMaxSheetCells) + " cells");
  if (!entries_.empty()) {
    const Entry& last = entries_.back();
    if (row < last.row || (row == last.row && col <= last.col)) sorted_ = false;
  }
  entries_.push_back({row, col, std::move(value)});
}

SheetRange SheetRangeBuilder::build() && {
  SheetRange range;
  if (entries_.empty()) return range;
  const auto position_less = [](const Entry& a, const Entry& b) {
    return a.row != b.row ? a.row < b.row : a.col < b.col;
  };
  if (!sorted_) {
    std::stable_sort(entries_.begin(), entries_.end(), position_less);
    // Keep the last of several cells at one position.
    std::vector<Entry> unique;
    unique.reserve(entries_.size());
    for (Entry& e : entries_) {
      if (!unique.empty() && unique.back().row == e.row && unique.back().col == e.col)
        unique.back() = std::move(e);
      else
        unique.push_back(std::move(e));
    }
    entries_ = std::move(unique);
  }
  std::uint32_t min_col = entries_.front().col, max_col = min_col;
  for (const Entry& e : entries_) {
    min_col = std::min(min_col, e.col);
    max_col = std::max(max_col, e.col);
  }
  range.origin_row_ = entries_.front().row;
  range.origin_col_ = min_col;
  range.height_ = entries_.back().row - range.origin_row_ + 1;
  range.width_ = max_col - min_col + 1;
  range.cells_.reserve(entries_.size());
  range.row_starts_.assign(static_cast<std::size_t>(range.height_) + 1, 0);
  std::uint32_t next_row = 0;
  for (Entry& e : entries_) {
    const std::uint32_t r = e.row - range.origin_row_;
    while (next_row <= r)
      range.row_starts_[next_row++] = static_cast<std::uint32_t>(range.cells_.size());
    range.cells_.push_back({e.col - min_col, std::move(e.value)});
  }
  while (next_row <= range.height_)
    range.row_starts_[next_row++] = static_cast<std::uint32_t>(range.cells_.size());
  entries_.clear();
  return range;
}

std::optional<std::size_t> find_sheet(const Workbook& workbook, std::string_view name) {
  const std::vector<std::string>& names = workbook.sheet_names();
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

std::unique_ptr<Workbook> open_workbook_as(const std::filesystem::path& path,
                                           WorkbookFormat format) {
  switch (format) {
    case WorkbookFormat::Xlsx:
      return open_xlsx(path);
    case WorkbookFormat::Xlsb:
      return open_xlsb(path);
    case WorkbookFormat::Xls:
      return open_xls(path);
    case WorkbookFormat::Ods:
      return open_ods(path);
  }
  throw WorkbookError("unknown workbook format");
}

std::unique_ptr<Workbook> open_workbook(const std::filesystem::path& path) {
  const std::optional<std::string> extension = path_extension(path);
  if (extension == "xlsx" || extension == "xlsm") return open_xlsx(path);
  if (extension == "xlsb") return open_xlsb(path);
  if (extension == "xls") return open_xls(path);
  if (extension == "ods") return open_ods(path);
  for (const WorkbookFormat format :
       {WorkbookFormat::Xls, WorkbookFormat::Xlsx, WorkbookFormat::Xlsb, WorkbookFormat::Ods}) {
    try {
      return open_workbook_as(path, format);
    } catch (const WorkbookError&) {}
  }
  throw WorkbookError("cannot detect the workbook format");
}

}  // namespace tallow::docparse
