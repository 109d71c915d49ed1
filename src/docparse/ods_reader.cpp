// The OpenDocument spreadsheet reader (ods): every table of content.xml is read at open.
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "docparse/ooxml_package.h"
#include "docparse/workbook_formats.h"

namespace tallow::docparse {
namespace {

// Reads a repeat or span attribute. A missing, malformed or zero value counts as 1, so the cell or
// row itself is kept. A number too large for 64 bits becomes UINT64_MAX, which end_cell and
// end_row cap before adding to it.
std::uint64_t repeat_count(const char* text) {
  if (text == nullptr) return 1;
  std::uint64_t n = 0;
  const auto result = std::from_chars(text, text + std::strlen(text), n);
  if (result.ec == std::errc::result_out_of_range) return UINT64_MAX;
  return result.ec == std::errc() && n > 0 ? n : 1;
}

struct ParsedTable {
  std::string name;
  SheetRangeBuilder cells;
  std::vector<MergedRange> merged;
};

// Builds one ParsedTable per top-level table from the XML events. Cells and merges gather in
// row_cells_ and row_merges_ until the row closes, because the row's repeat count applies to both;
// end_row then writes them out once per repeated row. row_ and col_ hold the current position and
// stop at the sheet limits. skip_ and annotation_ suspend collection inside nested tables and cell
// notes.
class ContentHandler : public xml::Handler {
 public:
  std::vector<ParsedTable> tables;

  void start_element(std::string_view name, const xml::Attributes& a) override {
    if (annotation_ > 0) {
      // Inside a note only further notes are tracked, so that the matching end tag brings the
      // count back to 0. Everything else, its text:p paragraphs included, stays out of the cell's
      // text.
      if (name == "office:annotation") ++annotation_;
      return;
    }
    if (name == "table:table") {
      if (in_table_) {  // a table nested in a cell (of a chart, say) is skipped whole
        // A count, not a flag: with two levels of nesting the inner end tag takes skip_ from 2 to
        // 1, and the outer table resumes only at 0.
        ++skip_;
        return;
      }
      in_table_ = true;
      const char* table_name = a.get("table:name");
      tables.push_back({table_name ? table_name : "", {}, {}});
      row_ = 0;
    } else if (skip_ > 0 || !in_table_) {
      return;
    } else if (name == "table:table-row") {
      row_repeat_ = repeat_count(a.get("table:number-rows-repeated"));
      col_ = 0;
      row_cells_.clear();
      row_merges_.clear();
    } else if (name == "table:table-cell" || name == "table:covered-table-cell") {
      start_cell(name == "table:covered-table-cell", a);
    } else if (in_cell_ && name == "text:p") {
      // The paragraph count decides, not the text so far, so an empty first paragraph still leaves
      // its line.
      if (paragraphs_++ > 0) text_.push_back('\n');
      in_paragraph_ = true;
    } else if (in_paragraph_ && name == "text:s") {
      // One short element can claim any number of spaces; the cap bounds what it adds.
      text_.append(std::min<std::uint64_t>(repeat_count(a.get("text:c")), 1024), ' ');
    } else if (in_paragraph_ && name == "text:tab") {
      text_.push_back('\t');
    } else if (in_paragraph_ && name == "text:line-break") {
      text_.push_back('\n');
    } else if (name == "office:annotation") {
      annotation_ = 1;
    }
  }

  void end_element(std::string_view name) override {
    if (annotation_ > 0) {
      if (name == "office:annotation") --annotation_;
      return;
    }
    if (name == "table:table") {
      if (skip_ > 0) {
        --skip_;
        return;
      }
      in_table_ = false;
    } else if (skip_ > 0 || !in_table_) {
      return;
    } else if (name == "table:table-row") {
      end_row();
    } else if (name == "table:table-cell" || name == "table:covered-table-cell") {
      end_cell();
    } else if (name == "text:p") {
      in_paragraph_ = false;
    }
  }

  void text(std::string_view piece) override {
    if (in_paragraph_ && annotation_ == 0 && skip_ == 0) text_.append(piece);
  }

 private:
  // Takes the value from the attributes where they hold it; plain text must wait for end_cell, as
  // the paragraphs come later. A covered cell gives no value, but its column repeat is still read
  // so that the cells after it land in the right column.
  void start_cell(bool covered, const xml::Attributes& a) {
    in_cell_ = true;
    covered_ = covered;
    col_repeat_ = repeat_count(a.get("table:number-columns-repeated"));
    text_.clear();
    paragraphs_ = 0;
    value_ = {};
    if (covered) return;
    const char* type = a.get("office:value-type");
    const char* calc_type = a.get("calcext:value-type");
    value_type_ = type ? type : "";
    is_error_ = calc_type != nullptr && std::string_view(calc_type) == "error";
    const auto attr = [&](const char* key) { return std::string(a.get(key) ? a.get(key) : ""); };
    if (value_type_ == "float" || value_type_ == "percentage" || value_type_ == "currency") {
      const std::string v = attr("office:value");
      double number = 0;
      const auto result = std::from_chars(v.data(), v.data() + v.size(), number);
      // The whole attribute must be a number: "1.5x" stops early and a missing value is an empty
      // string, so both throw where they could pass for 1.5 or 0.
      if (result.ec != std::errc() || result.ptr != v.data() + v.size())
        throw WorkbookError("invalid number " + v);
      value_ = Cell::of_float(number);
    } else if (value_type_ == "boolean") {
      value_ = Cell::of_bool(attr("office:boolean-value") == "true");
    } else if (value_type_ == "date") {
      value_ = Cell::of_iso(CellKind::DateTimeIso, attr("office:date-value"));
    } else if (value_type_ == "time") {
      value_ = Cell::of_iso(CellKind::DurationIso, attr("office:time-value"));
    } else if (value_type_ == "string" && a.get("office:string-value") != nullptr) {
      string_value_ = attr("office:string-value");
      has_string_value_ = true;
    } else {
      has_string_value_ = false;
    }
    const std::uint64_t rows = repeat_count(a.get("table:number-rows-spanned"));
    const std::uint64_t cols = repeat_count(a.get("table:number-columns-spanned"));
    // Once clamped to a limit, row_ or col_ no longer names a cell of the sheet, so no merge may
    // start there.
    if ((rows > 1 || cols > 1) && col_ < kMaxSheetCols && row_ < kMaxSheetRows) {
      const auto end = [](std::uint64_t start, std::uint64_t n, std::uint32_t max) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(start + n - 1, max - 1));
      };
      // Rows are kept as offsets from the current row, since a repeated row repeats its merges and
      // end_row adds the real row number. Columns are already absolute: a span of 3 from column 2
      // gives 2 to 4.
      row_merges_.push_back({0, col_, end(0, rows, kMaxSheetRows), end(col_, cols, kMaxSheetCols)});
    }
  }

  void end_cell() {
    in_cell_ = false;
    in_paragraph_ = false;
    // A text cell is still Empty here, because its value can depend on paragraphs that had to be
    // read first.
    if (!covered_ && value_.kind == CellKind::Empty && value_type_ == "string") {
      // An error result keeps an empty string value; its paragraph shows the error.
      if (is_error_) {
        if (const auto error = cell_error_from_text(text_)) value_ = Cell::of_error(*error);
      }
      std::string text = has_string_value_ ? string_value_ : text_;
      // An error text that was not recognised also arrives here and is kept as a string.
      if (value_.kind == CellKind::Empty) value_ = Cell::of_string(std::move(text));
    }
    // The repeat is capped before the addition, so that UINT64_MAX cannot wrap round. With col_ at
    // 3 and a repeat of 4, the cell fills columns 3 to 6 and col_ becomes 7.
    const std::uint64_t end = std::min<std::uint64_t>(
        col_ + std::min<std::uint64_t>(col_repeat_, kMaxSheetCols), kMaxSheetCols);
    // Empty and covered cells only move col_ on, so a long run of blanks up to the right edge
    // stores nothing.
    if (!covered_ && value_.kind != CellKind::Empty) {
      for (std::uint64_t c = col_; c < end; ++c) {
        if (row_cells_.size() >= kMaxSheetCells)
          throw WorkbookError("sheet holds more than " + std::to_string(kMaxSheetCells) + " cells");
        row_cells_.push_back({static_cast<std::uint32_t>(c), value_});
      }
    }
    col_ = static_cast<std::uint32_t>(end);
    value_type_.clear();
  }

  void end_row() {
    // Nested tables are never pushed, so the last entry is the table this row belongs to.
    ParsedTable& table = tables.back();
    const std::uint64_t end = std::min<std::uint64_t>(
        row_ + std::min<std::uint64_t>(row_repeat_, kMaxSheetRows), kMaxSheetRows);
    // A blank row repeated down to the foot of the sheet skips the loop and only moves row_.
    if (!row_cells_.empty() || !row_merges_.empty()) {
      for (std::uint64_t r = row_; r < end; ++r) {
        const auto row = static_cast<std::uint32_t>(r);
        for (const RangeCell& c : row_cells_) table.cells.add(row, c.col, c.value);
        // Copied by value, so that row_merges_ keeps its offsets for the next repeat. A two-row
        // merge (offset 1) in row 5, repeated twice, becomes rows 5 to 6 and then 6 to 7.
        for (MergedRange m : row_merges_) {
          m.end_row = std::min<std::uint32_t>(row + m.end_row, kMaxSheetRows - 1);
          m.start_row = row;
          table.merged.push_back(m);
        }
      }
    }
    row_ = static_cast<std::uint32_t>(end);
  }

  bool in_table_ = false, in_cell_ = false, in_paragraph_ = false, covered_ = false;
  bool is_error_ = false, has_string_value_ = false;
  int skip_ = 0, annotation_ = 0, paragraphs_ = 0;
  std::uint32_t row_ = 0, col_ = 0;
  std::uint64_t row_repeat_ = 1, col_repeat_ = 1;
  std::string value_type_, text_, string_value_;
  Cell value_;
  std::vector<RangeCell> row_cells_;
  std::vector<MergedRange> row_merges_;
};

// The constructor parses all of content.xml, so a broken file fails at open and later calls need
// neither the package nor the budget.
class OdsWorkbook final : public Workbook {
 public:
  OdsWorkbook(const std::filesystem::path& path, zip::ReadBudget* budget) {
    const zip::ZipArchive package = open_package(path, budget);
    ContentHandler handler;
    parse_part(package, require_part(package, "content.xml"), handler);
    // Names and sheets are pushed in step, so an index into sheet_names() is also the index for
    // read_sheet().
    for (ParsedTable& t : handler.tables) {
      names_.push_back(t.name);
      Sheet sheet;
      sheet.range = std::move(t.cells).build();
      sheet.merged = std::move(t.merged);
      sheets_.push_back(std::move(sheet));
    }
  }

  const std::vector<std::string>& sheet_names() const noexcept override { return names_; }
  // Returns a copy, so a sheet can be read more than once; an index past the end throws
  // std::out_of_range.
  Sheet read_sheet(std::size_t index) override { return sheets_.at(index); }

 private:
  std::vector<std::string> names_;
  std::vector<Sheet> sheets_;
};

}  // namespace

std::unique_ptr<Workbook> open_ods(const std::filesystem::path& path, zip::ReadBudget* budget) {
  return std::make_unique<OdsWorkbook>(path, budget);
}

}  // namespace tallow::docparse
