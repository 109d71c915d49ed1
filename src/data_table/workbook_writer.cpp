/*
 * Builds a data table's workbook in memory and replaces the file on disk only after every sheet is
 * complete. write_data_table_workbook sets the order: shared formats first, because cells refer to
 * them by id, then the data sheet, the explanation sheet and the empty third sheet, and last the
 * lock check and the save. Cell writes go through step, which puts the name of the failing step
 * before the writer's text. A field's index is its column number throughout, so a hidden field
 * still takes up its column.
 */
#include "data_table/workbook_writer.h"

#include <cmath>
#include <system_error>

#include "base/unicode.h"
#include "data_table/cell_values.h"
#include "data_table/header_footer.h"
#include "data_table/mirror.h"
#include "data_table/mirror_sync.h"
#include "office/ploverkit.h"

namespace tallow::data_table {

namespace {

using xlsx::CellFormat;
using xlsx::FormatId;
using xlsx::Worksheet;

// Excel refuses a page header or footer string longer than this.
constexpr std::size_t kMaxHeaderFooterCharacters = 255;
// The words of the operating system's "file in use" error; a save failing with one of them is a
// workbook held by another program.
constexpr std::string_view kInUseSigns[] = {"os error 32", "正在使用此文件",
                                            "being used by another process"};
constexpr std::string_view kInUseText = "另一个程序正在使用此文件，进程无法访问。";

// Runs one step of the write; a writer failure becomes `prefix` + its text.
template <class F>
void step(std::string_view prefix, F&& write) {
  // Only XlsxError is reworded; other exceptions pass through as they are. The callable has
  // finished when step returns, so callers may capture locals by reference.
  try {
    write();
  } catch (const xlsx::XlsxError& e) {
    throw Error(std::string(prefix) + e.text());
  }
}

// Returns a reference, so the fallback has to be static. With types {"date"}, index 0 gives "date"
// and index 1 gives "text".
const std::string& type_at(const DataTableWorkbook& book, std::size_t i) {
  static const std::string kText = "text";
  return i < book.types.size() ? book.types[i] : kText;
}

bool is_hidden(const DataTableWorkbook& book, std::size_t i) {
  return i < book.visible.size() && !book.visible[i];
}

struct Formats {
  FormatId plain_header, group_header, title, section_title, table_header;
};

Formats make_formats(xlsx::Workbook& wb) {
  CellFormat bold;
  bold.bold = true;
  CellFormat group = bold;
  group.horizontal = xlsx::HAlign::Center;
  group.vertical = xlsx::VAlign::Center;
  CellFormat title = bold;
  title.font_size = 14;
  CellFormat section = bold;
  section.fill_rgb = "E5E7EB";
  CellFormat table = bold;
  table.thin_border = true;
  // The values are positional: their order must match the members of Formats.
  return {wb.add_format(bold), wb.add_format(group), wb.add_format(title), wb.add_format(section),
          wb.add_format(table)};
}

// Needs book.meta to be set. Walks the fields from left to right, one group a turn: with an
// ungrouped A at 0 and B, C in one group, A is merged down rows 0 and 1 of column 0, the group's
// label spans columns 1 to 2 of row 0, and B and C stand below it in row 1.
void write_two_row_header(Worksheet& sheet, const DataTableWorkbook& book, const Formats& f) {
  const std::vector<MetaField>& fields = book.meta->fields;
  std::size_t i = 0;
  while (i < fields.size()) {
    if (is_hidden(book, i)) {
      ++i;
      continue;
    }
    const MetaField& first = fields[i];
    const auto col = static_cast<std::uint32_t>(i);
    if (!first.group_id) {
      step("纵向合并单字段失败: " + first.name + " - ",
           [&] { sheet.merge_range(0, col, 1, col, first.name, f.group_header); });
      ++i;
      continue;
    }
    std::vector<std::size_t> members{i};
    std::size_t next = i + 1;
    for (; next < fields.size(); ++next) {
      // A hidden field neither joins nor ends the group, whichever group it has. With 1 and 3
      // visible and 2 hidden, the members are {1, 3} and the label is merged over columns 1 to 3.
      if (is_hidden(book, next)) continue;
      if (fields[next].group_id != first.group_id) break;
      members.push_back(next);
    }
    const std::string label = first.group_label.value_or("");
    // A merged range needs at least two cells, so a group with one visible member gets its label
    // as a plain cell.
    if (members.size() > 1) {
      const auto last = static_cast<std::uint32_t>(members.back());
      step("合并父分组失败: " + label + " - ",
           [&] { sheet.merge_range(0, col, 0, last, label, f.group_header); });
    } else {
      step("写父分组失败: " + label + " - ",
           [&] { sheet.write_string(0, col, label, f.group_header); });
    }
    for (const std::size_t m : members) {
      step("写叶子字段失败: " + fields[m].name + " - ", [&] {
        sheet.write_string(1, static_cast<std::uint32_t>(m), fields[m].name, f.plain_header);
      });
    }
    i = next;
  }
}

// A blank text leaves no cell; dates and times are serials shown in their column's format.
void write_data_cell(Worksheet& sheet, std::uint32_t row, std::uint32_t col,
                     const std::string& text, const std::string& type, FormatId format) {
  const TypedCell cell = typed_cell(text, type);
  switch (cell.kind) {
    case TypedCell::Kind::Empty:
      return;
    case TypedCell::Kind::DateTime:
      step("写日期失败: " + text + " - ",
           [&] { sheet.write_number(row, col, cell.number, format); });
      return;
    case TypedCell::Kind::Number:
      step("写数字失败: " + text + " - ",
           [&] { sheet.write_number(row, col, cell.number, format); });
      return;
    case TypedCell::Kind::Boolean:
      step("写布尔值失败: " + text + " - ", [&] { sheet.write_boolean(row, col, cell.boolean); });
      return;
    case TypedCell::Kind::Text:
      break;
  }
  // Reached for Kind::Text alone. A text in a date or time column that typed_cell did not turn
  // into a serial is kept as a string; only the error prefix differs.
  step(
      std::string(is_date_time_field_type(type) ? "写日期失败: " : "写字符串失败: ") + text + " - ",
      [&] { sheet.write_string(row, col, text, format); });
}

// Rows are fixed up to the field table, which starts at row 5; what follows moves with the field
// count n. With 3 fields they fill rows 5 to 7, the sign-off lines are rows 9 to 11 and the guide
// is row 13.
void write_explanation_sheet(xlsx::Workbook& wb, const std::filesystem::path& path,
                             const DataTableWorkbook& book, const Formats& f) {
  Worksheet* sheet = nullptr;
  step("设置 Sheet2 名称失败: ", [&] { sheet = &wb.add_worksheet("说明"); });
  const std::string stem = base::to_utf8_lossy(path.stem().string());
  step("写标题失败: ", [&] { sheet->write_string(0, 0, stem + " 数据表", f.title); });
  if (book.description) {
    step("写说明失败: ", [&] { sheet->write_string(2, 0, *book.description); });
  }
  step("写字段说明区标题失败: ", [&] { sheet->write_string(3, 0, "字段说明", f.section_title); });
  step("写字段表头失败: ", [&] {
    sheet->write_string(4, 0, "字段名", f.table_header);
    sheet->write_string(4, 1, "类型", f.table_header);
    sheet->write_string(4, 2, "备注(抽取说明)", f.table_header);
  });
  const auto n = static_cast<std::uint32_t>(book.headers.size());
  for (std::uint32_t j = 0; j < n; ++j) {
    step("写字段名失败: " + book.headers[j] + " - ",
         [&] { sheet->write_string(5 + j, 0, book.headers[j]); });
    step("写字段类型失败: ", [&] { sheet->write_string(5 + j, 1, type_at(book, j)); });
    const std::string_view comment =
        j < book.comments.size() ? base::trim(book.comments[j]) : std::string_view();
    if (!comment.empty()) {
      step("写字段备注失败: ", [&] { sheet->write_string(5 + j, 2, comment); });
    }
  }
  step("写审核人占位失败: ", [&] { sheet->write_string(n + 6, 0, "审核人：________"); });
  step("写审批人占位失败: ", [&] { sheet->write_string(n + 7, 0, "审批人：________"); });
  step("写日期占位失败: ", [&] { sheet->write_string(n + 8, 0, "日期：________"); });
  step("写填写指南失败: ", [&] {
    sheet->write_string(n + 10, 0, "填写指南：数据请填入 Sheet1「数据」,不要在此 Sheet 填写数据。");
  });
}

// The page header or footer string, or none when it is empty or too long for Excel.
std::optional<std::string> page_string(const PageSections& s) {
  std::string text = compose_excel_header_footer(s.left, s.center, s.right);
  // The limit is checked on the composed string, in code points rather than bytes: 255 are kept,
  // and 256 drop the whole text instead of cutting it.
  if (text.empty() || base::code_point_count(text) > kMaxHeaderFooterCharacters) {
    return std::nullopt;
  }
  return text;
}

bool is_in_use(std::string_view cause) {
  for (const std::string_view sign : kInUseSigns) {
    if (cause.find(sign) != std::string_view::npos) return true;
  }
  return false;
}

std::string locked_text(const std::filesystem::path& path, std::string_view cause) {
  return "__FILE_LOCKED__:::" + path.string() + ":::" + std::string(cause);
}

}  // namespace

std::filesystem::path workbook_lock_file(const std::filesystem::path& path) {
  return path.parent_path() / (".~lock." + path.filename().string() + "#");
}

void refuse_locked_workbook(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path lock = workbook_lock_file(path);
  // symlink_status does not follow links, so a lock file that is a dangling link still counts. A
  // status that cannot be read counts as no lock.
  if (std::filesystem::exists(std::filesystem::symlink_status(lock, ec))) {
    throw Error(locked_text(path, std::string(kInUseText) + " (" + lock.string() + ")"));
  }
}

CellFormat format_for_field_type(std::string_view type) {
  static constexpr std::pair<std::string_view, std::string_view> kFormats[] = {
      {"text", "@"},
      {"date", "yyyy-mm-dd"},
      {"time", "hh:mm:ss"},
      {"datetime", "yyyy-mm-dd hh:mm:ss"},
      {"number", "#,##0.00"},
      {"integer", "#,##0"},
      {"currency", "¥#,##0.00"},
      {"percentage", "0.00%"}};
  CellFormat format;
  for (const auto& [name, code] : kFormats) {
    if (name == type) format.number_format = std::string(code);
  }
  return format;
}

void write_data_table_workbook(const std::filesystem::path& path, const DataTableWorkbook& book) {
  xlsx::Workbook wb;
  const Formats f = make_formats(wb);
  Worksheet* data = nullptr;
  step("设置 Sheet1 名称失败: ", [&] { data = &wb.add_worksheet("数据"); });
  if (auto header = page_string(book.header)) data->set_header(std::move(*header));
  if (auto footer = page_string(book.footer)) data->set_footer(std::move(*footer));

  const bool two_rows =
      book.meta && book.meta->header_rows == 2 && has_two_row_group_layout(*book.meta);
  const std::uint32_t header_rows = two_rows ? 2 : 1;
  if (two_rows) {
    write_two_row_header(*data, book, f);
  } else {
    for (std::size_t i = 0; i < book.headers.size(); ++i) {
      step("写表头失败: " + book.headers[i] + " - ", [&] {
        data->write_string(0, static_cast<std::uint32_t>(i), book.headers[i], f.plain_header);
      });
    }
  }

  std::vector<FormatId> cell_formats;
  for (std::size_t i = 0; i < book.headers.size(); ++i) {
    const std::string& type = type_at(book, i);
    CellFormat column = format_for_field_type(type);
    // Registered before the alignment is added: in Excel a cell's own format replaces its
    // column's, so written cells carry the number format themselves, and the right alignment stays
    // with the column format.
    cell_formats.push_back(wb.add_format(column));
    if (is_numeric_field_type(type)) column.horizontal = xlsx::HAlign::Right;
    const auto col = static_cast<std::uint32_t>(i);
    step("设置列格式失败: ", [&] { data->set_column_format(col, wb.add_format(column)); });
    if (is_hidden(book, i)) step("隐藏列失败: ", [&] { data->set_column_hidden(col); });
  }

  for (std::size_t r = 0; r < book.rows.size(); ++r) {
    // Data starts at row 1 or 2. The clamp keeps a huge row index from wrapping round to the
    // header rows.
    const auto row = static_cast<std::uint32_t>(std::min<std::size_t>(r + header_rows, UINT32_MAX));
    const std::vector<std::string>& cells = book.rows[r];
    // Stops at the shorter of the two: cells beyond the headers are dropped, since no column
    // format exists for them, and a short row leaves its last columns blank.
    for (std::size_t c = 0; c < cells.size() && c < book.headers.size(); ++c) {
      if (cells[c].empty()) continue;
      write_data_cell(*data, row, static_cast<std::uint32_t>(c), cells[c], type_at(book, c),
                      cell_formats[c]);
    }
  }

  write_explanation_sheet(wb, path, book, f);
  step("设置 Sheet3 名称失败: ", [&] { wb.add_worksheet("图表"); });

  if (const auto tool = office::locate_ploverkit_executable()) {
    office::close_ploverkit_document(*tool, path);
  }

  // Checked only now, when everything is built, to keep the gap before the save short. A program
  // that takes the file in that gap can only be noticed through the text of the save error.
  refuse_locked_workbook(path);
  try {
    wb.save(path);
  } catch (const Error& e) {
    if (is_in_use(e.text())) throw Error(locked_text(path, e.text()));
    throw Error("保存 XLSX 失败: " + path.string() + " - " + e.text());
  }
}

}  // namespace tallow::data_table
