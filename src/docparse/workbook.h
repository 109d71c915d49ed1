#pragma once
// The workbook reader: opens xlsx, xlsm, xlsb, xls and ods files, lists their sheets and reads a
// sheet's used range cell by cell, with typed values and the sheet's merged ranges.
//
// The used range is the bounding box of the cells that hold a value (formatting alone and the
// covered cells of merged ranges do not count). Positions in a range count from 0 at its
// top-left cell; `origin_row` and `origin_col` say where that cell lies in the sheet, so merged
// ranges (which are absolute) and range positions can be compared in one system.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tallow::zip {
class ReadBudget;
}

namespace tallow::docparse {

// A failure to open a workbook or read a sheet; what() is a printable description.
class WorkbookError : public Error {
 public:
  using Error::Error;
};

enum class CellKind {
  Empty,
  Int,          // integer
  Float,        // floating-point number
  String,       // text
  Bool,         // boolean
  DateTime,     // a date, time or duration held as a serial day number (`number`)
  DateTimeIso,  // a date or date-time held as ISO 8601 text (`text`)
  DurationIso,  // a duration held as ISO 8601 text (`text`)
  Error,        // a spreadsheet error (`error`)
};

enum class CellError { Div0, NA, Name, Null, Num, Ref, Value, GettingData };

struct Cell {
  CellKind kind = CellKind::Empty;
  bool boolean = false;
  CellError error = CellError::Value;
  std::int64_t integer = 0;
  double number = 0;  // Float, DateTime
  std::string text;   // String, DateTimeIso, DurationIso

  static Cell of_int(std::int64_t v) { return {CellKind::Int, false, {}, v, 0, {}}; }
  static Cell of_float(double v) { return {CellKind::Float, false, {}, 0, v, {}}; }
  static Cell of_string(std::string v) { return {CellKind::String, false, {}, 0, 0, std::move(v)}; }
  static Cell of_bool(bool v) { return {CellKind::Bool, v, {}, 0, 0, {}}; }
  static Cell of_date_time(double serial) { return {CellKind::DateTime, false, {}, 0, serial, {}}; }
  static Cell of_iso(CellKind kind, std::string v) { return {kind, false, {}, 0, 0, std::move(v)}; }
  static Cell of_error(CellError e) { return {CellKind::Error, false, e, 0, 0, {}}; }

  bool operator==(const Cell&) const = default;
};

// The code name of an error ("Div0", "NA", ...) and its spreadsheet text ("#DIV/0!", "#N/A", ...).
std::string_view cell_error_code_name(CellError error) noexcept;
std::string_view cell_error_text(CellError error) noexcept;

// The shortest decimal text that reads back as the same double, never in exponent notation;
// a value without fractional part below 1e16 in magnitude as an integer (3.0 gives "3", -0.0
// gives "0"). NaN gives "NaN", infinities "inf" and "-inf".
std::string format_decimal(double value);

// One merged range, absolute zero-based sheet positions, both ends inclusive.
struct MergedRange {
  std::uint32_t start_row = 0;
  std::uint32_t start_col = 0;
  std::uint32_t end_row = 0;
  std::uint32_t end_col = 0;

  bool operator==(const MergedRange&) const = default;
};

// A cell of a range that holds a value, with its column inside the range.
struct RangeCell {
  std::uint32_t col = 0;
  Cell value;
};

// A sheet's used range. Stores only the cells that hold a value.
class SheetRange {
 public:
  SheetRange() = default;

  std::uint32_t origin_row() const noexcept { return origin_row_; }
  std::uint32_t origin_col() const noexcept { return origin_col_; }
  std::uint32_t height() const noexcept { return height_; }
  std::uint32_t width() const noexcept { return width_; }
  bool empty() const noexcept { return height_ == 0; }

  // The cell at a range position; an empty cell where none holds a value or outside the range.
  const Cell& at(std::uint64_t row, std::uint64_t col) const noexcept;
  // The cells of one range row that hold a value, in column order (none outside the range).
  std::span<const RangeCell> row_cells(std::uint64_t row) const noexcept;
  // How many cells hold a value.
  std::size_t cell_count() const noexcept { return cells_.size(); }

 private:
  friend class SheetRangeBuilder;
  std::uint32_t origin_row_ = 0, origin_col_ = 0, height_ = 0, width_ = 0;
  std::vector<RangeCell> cells_;           // row-major
  std::vector<std::uint32_t> row_starts_;  // height_ + 1 offsets into cells_
};

// No sheet may hold more value cells than this: a reader fails instead of exhausting memory.
inline constexpr std::size_t kMaxSheetCells = 10'000'000;

// Collects a sheet's cells in any order; a later cell at the same position replaces an earlier
// one. Empty cells are dropped.
class SheetRangeBuilder {
 public:
  // Throws WorkbookError past kMaxSheetCells.
  void add(std::uint32_t row, std::uint32_t col, Cell value);
  SheetRange build() &&;

 private:
  std::vector<RangeCell> cells_;     // columns absolute until build()
  std::vector<std::uint32_t> rows_;  // the row of each cell
  bool sorted_ = true;
};

struct Sheet {
  SheetRange range;
  std::vector<MergedRange> merged;  // in document order
};

enum class WorkbookFormat { Xlsx, Xlsb, Xls, Ods };

class Workbook {
 public:
  virtual ~Workbook() = default;
  // Every sheet the workbook lists, in workbook order (hidden sheets and chart sheets
  // included; a chart sheet reads as an empty range).
  virtual const std::vector<std::string>& sheet_names() const noexcept = 0;
  // Reads one sheet by its position. Throws WorkbookError.
  virtual Sheet read_sheet(std::size_t index) = 0;
};

// Opens a workbook by its extension as written: xlsx and xlsm as Office Open XML, xlsb, xls,
// ods; any other extension (REPORT.XLSX included) tries BIFF, Office Open XML, XLSB and
// OpenDocument in turn. Every part inflated, then and by later sheet reads, counts against
// `budget` when it is set (the budget must outlive the workbook). Throws WorkbookError, or
// zip::ReadBudgetExceeded when the budget runs out.
std::unique_ptr<Workbook> open_workbook(const std::filesystem::path& path,
                                        zip::ReadBudget* budget = nullptr);
// Opens a workbook as the given format, whatever its extension. Throws as open_workbook.
std::unique_ptr<Workbook> open_workbook_as(const std::filesystem::path& path, WorkbookFormat format,
                                           zip::ReadBudget* budget = nullptr);

// The position of a sheet name (exact, byte for byte), or none.
std::optional<std::size_t> find_sheet(const Workbook& workbook, std::string_view name);

}  // namespace tallow::docparse
