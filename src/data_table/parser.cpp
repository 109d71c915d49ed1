#include "data_table/parser.h"

#include <cmath>
#include <limits>
#include <map>

#include <fmt/format.h>

#include "base/error.h"
#include "base/stderr_line.h"
#include "base/unicode.h"
#include "data_table/meta.h"

namespace tallow::data_table {

namespace {

constexpr std::string_view kDataSheetName = "数据";
constexpr std::string_view kExplanationSheetName = "说明";
constexpr std::string_view kChartSheetName = "图表";
// Rows of the explanation sheet above its field list: title, blank, description, heading and the
// column headings.
constexpr std::uint64_t kExplanationHeadingRows = 5;
constexpr std::uint32_t kMaxDetectedHeaderRows = 3;
constexpr std::uint32_t kTypeSampleRows = 20;

struct ExplanationEntry {
  std::string name;
  std::string type;
  std::string comment;
};

struct Explanations {
  std::vector<ExplanationEntry> entries;                                // sheet order
  std::map<std::string, const ExplanationEntry*, std::less<>> by_name;  // the later repeat wins
};

void warn(std::string_view text) { base::write_stderr_line(std::string(text) + "\n"); }

std::string trimmed_display(const Cell& cell) {
  if (cell.kind == CellKind::String || cell.kind == CellKind::DateTimeIso ||
      cell.kind == CellKind::DurationIso) {
    return std::string(base::trim(cell.text));
  }
  return std::string(base::trim(cell_display_text(cell)));
}

// Whether the trimmed display text is empty; numbers, booleans and errors never are.
bool display_blank(const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Empty:
      return true;
    case CellKind::String:
    case CellKind::DateTimeIso:
    case CellKind::DurationIso:
      return base::trim(cell.text).empty();
    default:
      return false;
  }
}

Explanations read_explanations(docparse::Workbook& workbook, std::size_t index) {
  Explanations out;
  SheetRange grid;
  try {
    grid = workbook.read_sheet(index).range;
  } catch (const Error&) {
    return out;  // an unreadable explanation sheet only costs the explanations
  }
  for (std::uint64_t r = kExplanationHeadingRows; r < grid.height(); ++r) {
    ExplanationEntry entry;
    entry.name = trimmed_display(grid.at(r, 0));
    if (entry.name.empty()) continue;
    if (grid.width() == 1) {
      entry.type = "text";
    } else {
      entry.type = trimmed_display(grid.at(r, 1));
      if (entry.type.empty()) continue;  // the sign-off lines fill column A only
      if (grid.width() >= 3) entry.comment = trimmed_display(grid.at(r, 2));
    }
    out.entries.push_back(std::move(entry));
  }
  for (const ExplanationEntry& e : out.entries) out.by_name.insert_or_assign(e.name, &e);
  return out;
}

// Merged ranges in grid positions; a range that starts above or left of the grid covers no value
// of it and is left out.
std::vector<MergedRange> to_grid(const std::vector<MergedRange>& merged, const SheetRange& grid) {
  std::vector<MergedRange> out;
  out.reserve(merged.size());
  for (const MergedRange& m : merged) {
    if (m.start_row < grid.origin_row() || m.start_col < grid.origin_col()) continue;
    out.push_back({m.start_row - grid.origin_row(), m.start_col - grid.origin_col(),
                   m.end_row - grid.origin_row(), m.end_col - grid.origin_col()});
  }
  return out;
}

bool covers_column(const MergedRange& m, std::uint64_t col) {
  return m.start_col <= col && col <= m.end_col;
}

std::uint32_t detect_header_rows(std::span<const MergedRange> merged, const SheetRange& grid) {
  if (merged.empty()) return 1;
  std::optional<std::uint32_t> deepest;
  for (const MergedRange& m : merged) {
    if (m.start_row == 0 && m.end_row >= 1) deepest = std::max(deepest.value_or(0), m.end_row);
  }
  if (deepest) return std::min(*deepest + 1, kMaxDetectedHeaderRows);

  bool row0_group = false;
  for (const MergedRange& m : merged) {
    if (m.start_row == 0 && m.end_row == 0 && m.end_col > m.start_col) row0_group = true;
  }
  if (!row0_group || grid.height() < 2) return 1;
  const RowCells second = grid_row(grid, 1);
  bool any_filled = false;
  bool filled_outside = false;
  for (const docparse::RangeCell& c : second.cells) {
    if (display_blank(c.value)) continue;
    any_filled = true;
    bool covered = false;
    for (const MergedRange& m : merged) {
      if (m.start_row <= 1 && m.end_row >= 1 && covers_column(m, c.col)) covered = true;
    }
    if (!covered) filled_outside = true;
  }
  return any_filled && filled_outside ? 2 : 1;
}

std::string infer_type(const SheetRange& grid, std::uint32_t header_rows, std::uint64_t col) {
  if (grid.height() <= header_rows) return "text";
  bool integer = false, fraction = false, boolean = false, currency = false, percent = false,
       other_text = false, time_only = false, datetime = false, date = false;
  const std::uint64_t end = std::min<std::uint64_t>(grid.height(), header_rows + kTypeSampleRows);
  for (std::uint64_t r = header_rows; r < end; ++r) {
    const Cell& cell = grid.at(r, col);
    switch (cell.kind) {
      case CellKind::Int:
        integer = true;
        break;
      case CellKind::Float:
        if (!std::isfinite(cell.number) || cell.number != std::trunc(cell.number)) {
          fraction = true;
        } else {
          integer = true;
        }
        break;
      case CellKind::String: {
        const std::string_view t = base::trim(cell.text);
        if (t.empty()) break;
        if (base::equals_ignore_ascii_case(t, "true") ||
            base::equals_ignore_ascii_case(t, "false")) {
          boolean = true;
        } else if (has_currency_prefix(t)) {
          currency = true;
        } else if (t.ends_with('%')) {
          percent = true;
        } else {
          other_text = true;
        }
        break;
      }
      case CellKind::Bool:
        boolean = true;
        break;
      case CellKind::DateTime:
        if (cell.number < 1.0) {
          time_only = true;
        } else if (cell.number != std::trunc(cell.number)) {
          datetime = true;
        } else {
          date = true;
        }
        break;
      default:
        break;
    }
  }
  if (time_only && !date && !datetime) return "time";
  if (datetime) return "datetime";
  if (date) return "date";
  if (boolean && !integer && !fraction && !other_text && !currency && !percent) return "boolean";
  if (currency && !fraction) return "currency";
  if (percent && !fraction) return "percentage";
  if (fraction) return "number";
  if (integer && !other_text) return "integer";
  return "text";
}

[[noreturn]] void ambiguous_header(std::uint64_t j, std::uint32_t width, std::size_t entries) {
  throw Error(
      fmt::format("AMBIGUOUS_HEADER_LAYOUT: 第 {} 列叶子表头为空，且无法由说明 Sheet "
                  "唯一恢复字段名（数据列 {}，"
                  "说明字段 {}）",
                  j + 1, width, entries));
}

std::vector<ParsedColumn> build_columns(const SheetRange& grid, std::uint32_t header_rows,
                                        std::span<const MergedRange> merged,
                                        const Explanations& explanations) {
  std::vector<ParsedColumn> columns;
  if (grid.empty() || grid.height() < header_rows || header_rows == 0) return columns;
  const std::uint64_t leaf = header_rows - 1;
  const std::uint32_t width = grid.width();
  const bool usable = !merged.empty();
  for (std::uint64_t j = 0; j < width; ++j) {
    std::string name = trimmed_display(grid.at(leaf, j));
    if (header_rows >= 2 && name.empty() && usable) {
      for (const MergedRange& m : merged) {
        if (m.start_row < m.end_row && m.start_row <= leaf && leaf <= m.end_row &&
            covers_column(m, j)) {
          name = trimmed_display(grid.at(m.start_row, m.start_col));
          break;
        }
      }
    }
    if (header_rows >= 2 && name.empty()) {
      if (!usable || explanations.entries.size() != width) {
        ambiguous_header(j, width, explanations.entries.size());
      }
      bool grouped = false;
      for (const MergedRange& m : merged) {
        if (m.start_row == 0 && m.start_col < m.end_col && covers_column(m, j)) {
          grouped = true;
          break;
        }
      }
      if (!grouped) ambiguous_header(j, width, explanations.entries.size());
      name = explanations.entries[j].name;
    }
    if (name.empty()) ambiguous_header(j, width, explanations.entries.size());

    ParsedColumn column;
    column.column = excel_column_letters(j);
    const auto found = explanations.by_name.find(name);
    if (!explanations.by_name.empty() && found != explanations.by_name.end()) {
      column.type = found->second->type;
      if (!found->second->comment.empty()) column.comment = found->second->comment;
    } else {
      column.type = infer_type(grid, header_rows, j);
    }
    column.name = std::move(name);
    columns.push_back(std::move(column));
  }
  return columns;
}

std::uint32_t find_data_end_row(const SheetRange& grid, std::uint32_t header_rows) {
  std::uint32_t data_end_row = header_rows;
  for (std::uint64_t r = header_rows; r < grid.height(); ++r) {
    const RowCells row = grid_row(grid, r);
    if (is_non_data_row(row)) continue;
    if (is_blank_row(row)) break;
    data_end_row = static_cast<std::uint32_t>(r + 1);
  }
  return data_end_row;
}

bool contains_marker(std::string_view text) {
  for (const std::string_view marker : kNonDataMarkers) {
    if (text.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::string cell_display_text(const Cell& cell) {
  switch (cell.kind) {
    case CellKind::Empty:
      return {};
    case CellKind::Int:
      return std::to_string(cell.integer);
    case CellKind::Float:
    case CellKind::DateTime:
      return docparse::format_decimal(cell.number);
    case CellKind::String:
    case CellKind::DateTimeIso:
    case CellKind::DurationIso:
      return cell.text;
    case CellKind::Bool:
      return cell.boolean ? "true" : "false";
    case CellKind::Error:
      return std::string(docparse::cell_error_text(cell.error));
  }
  return {};
}

RowCells grid_row(const SheetRange& grid, std::uint64_t row) {
  return RowCells{grid.row_cells(row), grid.width()};
}

bool is_blank_row(const RowCells& row) {
  for (const docparse::RangeCell& c : row.cells) {
    if (!display_blank(c.value)) return false;
  }
  return true;
}

bool is_non_data_row(const RowCells& row) {
  if (is_blank_row(row)) return false;
  for (const docparse::RangeCell& c : row.cells) {
    if (c.value.kind == CellKind::String && base::trim_start(c.value.text).starts_with('=')) {
      return true;
    }
  }
  for (const docparse::RangeCell& c : row.cells) {
    // Only texts can hold a marker: numbers, booleans and error codes render in ASCII.
    const CellKind k = c.value.kind;
    if ((k == CellKind::String || k == CellKind::DateTimeIso || k == CellKind::DurationIso) &&
        contains_marker(c.value.text)) {
      return true;
    }
  }
  if (row.width < 2) return false;
  std::size_t filled = 0;
  for (const docparse::RangeCell& c : row.cells) {
    if (!display_blank(c.value)) ++filled;
  }
  return filled == 1;
}

std::uint64_t parse_excel_column_letters(std::string_view text) {
  std::uint64_t index = 0;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') throw Error("无效的列字母: " + std::string(text));
    const auto digit = static_cast<std::uint64_t>(c - 'A' + 1);
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    index = index > (kMax - digit) / 26 ? kMax : index * 26 + digit;
  }
  return index - 1;  // the empty text wraps to the largest index
}

std::string excel_column_letters(std::uint64_t index) {
  std::string letters;
  while (true) {
    letters.insert(letters.begin(), static_cast<char>('A' + index % 26));
    if (index < 26) break;
    index = index / 26 - 1;
  }
  return letters;
}

bool has_currency_prefix(std::string_view text) {
  for (const std::string_view sign : {"$", "£", "¥", "€", "￥"}) {
    if (text.starts_with(sign)) return true;
  }
  if (text.size() < 3) return false;
  for (const std::string_view word : {"元", "USD", "CNY", "EUR", "GBP"}) {
    if (text.starts_with(word)) return true;
  }
  return false;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_cell_reference(std::string_view text) {
  std::string letters;
  std::string digits;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') {
      letters += c;
    } else if (c >= '0' && c <= '9') {
      digits += c;
    }
  }
  if (letters.empty() || digits.empty()) return std::nullopt;
  std::uint32_t col = 0;  // wraps like the 32-bit arithmetic it mirrors
  for (char c : letters) col = col * 26u + static_cast<std::uint32_t>(c - 'A' + 1);
  std::uint64_t row = 0;
  for (char c : digits) {
    row = row * 10 + static_cast<std::uint64_t>(c - '0');
    if (row > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  if (row == 0) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(row - 1), col - 1};
}

std::vector<MergedRange> read_merged_cells(const std::filesystem::path& path,
                                           std::size_t sheet_index) {
  std::unique_ptr<docparse::Workbook> workbook;
  try {
    workbook = docparse::open_workbook_as(path, docparse::WorkbookFormat::Xlsx);
  } catch (const Error& e) {
    throw Error("打开 XLSX 失败(merge_cells): " + path.string() + " - " + e.text());
  }
  if (sheet_index >= workbook->sheet_names().size()) {
    warn("XLSX sheet XML 不存在: sheet " + std::to_string(sheet_index + 1) + ",降级为单行表头");
    return {};
  }
  try {
    return workbook->read_sheet(sheet_index).merged;
  } catch (const Error& e) {
    throw Error("读取 sheet XML 内容失败: " + e.text());
  }
}

std::vector<HeaderGroup> assign_header_groups(std::uint32_t header_rows,
                                              std::span<const MergedRange> merged,
                                              const SheetRange& grid,
                                              std::span<const ParsedColumn> columns) {
  std::vector<HeaderGroup> groups;
  groups.reserve(columns.size());
  for (const ParsedColumn& column : columns) {
    std::uint64_t c = 0;
    try {
      c = parse_excel_column_letters(column.column);
    } catch (const Error&) {
      c = 0;
    }
    HeaderGroup g;
    const MergedRange* group = nullptr;
    for (const MergedRange& m : merged) {
      if (m.start_row == 0 && m.start_col < m.end_col && covers_column(m, c)) {
        group = &m;
        break;
      }
    }
    if (group == nullptr) {
      g.header_rowspan = header_rows;
      g.header_colspan = 1;
      groups.push_back(std::move(g));
      continue;
    }
    std::string label = trimmed_display(grid.at(0, group->start_col));
    if (!label.empty()) {
      g.group_id = fmt::format("g_r{}_c{}", group->start_row, group->start_col);
      g.semantic_path = label + "/" + column.name;
      g.group_label = std::move(label);
      g.header_rowspan = header_rows;
      g.header_colspan = 1;
    }
    groups.push_back(std::move(g));
  }
  return groups;
}

ParsedWorkbook parse_data_table_workbook(const std::filesystem::path& path,
                                         std::optional<std::uint32_t> header_rows_hint) {
  std::unique_ptr<docparse::Workbook> workbook;
  try {
    workbook = docparse::open_workbook_as(path, docparse::WorkbookFormat::Xlsx);
  } catch (const Error& e) {
    throw Error("打开 XLSX 失败: " + path.string() + " - " + e.text());
  }
  const std::vector<std::string>& names = workbook->sheet_names();
  if (names.empty()) throw Error("XLSX 无 Sheet");

  ParsedWorkbook out;
  ParsedDataSheet& result = out.sheet;
  const std::size_t data_index = docparse::find_sheet(*workbook, kDataSheetName).value_or(0);
  result.data_sheet = names[data_index];
  const std::optional<std::size_t> explanation_index =
      docparse::find_sheet(*workbook, kExplanationSheetName);
  if (explanation_index) result.explanation_sheet = std::string(kExplanationSheetName);
  if (docparse::find_sheet(*workbook, kChartSheetName)) {
    result.chart_sheet = std::string(kChartSheetName);
  }

  Explanations explanations;
  if (explanation_index) explanations = read_explanations(*workbook, *explanation_index);

  docparse::Sheet sheet;
  try {
    sheet = workbook->read_sheet(data_index);
  } catch (const Error& e) {
    throw Error("读取 Sheet '" + result.data_sheet + "' 失败: " + e.text());
  }
  out.grid = std::move(sheet.range);
  const SheetRange& grid = out.grid;
  const std::vector<MergedRange> merged = to_grid(sheet.merged, grid);

  std::uint32_t header_rows = detect_header_rows(merged, grid);
  if (header_rows_hint && *header_rows_hint > header_rows) {
    warn(
        fmt::format("detect_header_rows_enhanced 返回 {},但 sidecar JSON hint 为 {},使用 hint(可能 "
                    "read_merged_cells 失败)",
                    header_rows, *header_rows_hint));
    header_rows = *header_rows_hint;
  }

  result.columns = build_columns(grid, header_rows, merged, explanations);
  if (result.columns.empty()) throw Error("数据 Sheet 表头为空");
  if (header_rows >= 2) {
    const std::vector<HeaderGroup> groups =
        assign_header_groups(header_rows, merged, grid, result.columns);
    for (std::size_t i = 0; i < groups.size(); ++i) {
      ParsedColumn& c = result.columns[i];
      c.group_id = groups[i].group_id;
      c.group_label = groups[i].group_label;
      c.semantic_path = groups[i].semantic_path;
      c.header_rowspan = groups[i].header_rowspan;
      c.header_colspan = groups[i].header_colspan;
    }
  }

  result.header_row = 1;
  result.header_rows = header_rows;
  result.data_start_row = header_rows + 1;
  result.data_end_row = find_data_end_row(grid, header_rows);
  result.data_row_count =
      result.data_end_row >= result.data_start_row ? result.data_end_row - header_rows : 0;
  return out;
}

ParsedDataSheet parse_data_table_xlsx(const std::filesystem::path& path,
                                      std::optional<std::uint32_t> header_rows_hint) {
  return parse_data_table_workbook(path, header_rows_hint).sheet;
}

}  // namespace tallow::data_table
