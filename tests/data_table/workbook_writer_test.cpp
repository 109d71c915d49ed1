// The data table workbook as written, read back through the parser and the workbook reader.
#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "data_table/parser.h"
#include "data_table/workbook_writer.h"
#include "docparse/workbook.h"
#include "support/storage_testing.h"
#include "zip/zip_reader.h"

namespace tallow::data_table {
namespace {

using docparse::Cell;

// Writes workbooks to a temporary directory and checks them from three sides: cells through the
// workbook reader, columns through the data table parser, and details such as styles and page
// headers in the raw XML parts. Each helper opens the file anew, so a test sees what is on disk at
// that moment. The tests cover cell conversion by field type, the two-row header layout, escaping,
// the fallbacks for input the layout cannot take, and failed saves, after which the earlier
// workbook must still be there unchanged.
struct WorkbookWriterTest : ::testing::Test {
  base::TempDir tmp = base::TempDir::create("writer-test-");
  std::filesystem::path path = tmp.path() / "销售 2024.xlsx";

  docparse::Sheet sheet(std::size_t index) {
    return docparse::open_workbook_as(path, docparse::WorkbookFormat::Xlsx)->read_sheet(index);
  }
  // The entry is dereferenced without a check, so the named part must exist in the archive.
  std::string part(std::string_view name) {
    const zip::ZipArchive archive = zip::ZipArchive::open(path);
    return archive.read_text(*archive.find(name));
  }
  // Gives the error's text, or "ok" when the write succeeds; exceptions of other types pass
  // through and fail the test.
  std::string write_error(const DataTableWorkbook& book) {
    try {
      write_data_table_workbook(path, book);
    } catch (const Error& e) {
      return e.text();
    }
    return "ok";
  }
};

// Describes a field as the regular two-row header has it: a grouped field takes one row beneath
// its group's label, an ungrouped one spans both rows. A group needs a label with it, because the
// label is dereferenced to build the path.
MetaField field(std::string name, std::string type, std::optional<std::string> group = {},
                std::optional<std::string> label = {}) {
  MetaField f;
  f.name = std::move(name);
  f.type = std::move(type);
  if (group) {
    f.group_id = group;
    f.group_label = label;
    f.semantic_path = *label + "/" + f.name;
    f.header_rowspan = 1;
  } else {
    f.header_rowspan = 2;
  }
  f.header_colspan = 1;
  return f;
}

TEST_F(WorkbookWriterTest, EveryFieldTypeRoundTrips) {
  DataTableWorkbook book;
  book.headers = {"名称", "数量", "单价", "金额", "比例", "日期", "时间", "时刻", "是否", "备注"};
  book.types = {"text", "integer", "number",   "currency", "percentage",
                "date", "time",    "datetime", "boolean"};  // the last one is missing: text
  // Types and comments may be shorter than the headers. The blanks around the first comment are
  // gone when it is read back.
  book.comments = {" 商品名 ", "", "含税"};
  book.description = "月度销售";
  // The first row has an eleventh value for ten headers, which is dropped. The other rows mix
  // values that fit their column's type with ones that do not and must stay as text.
  book.rows = {
      {"苹果", "3", " 12.5 ", "¥37.5", "0.5", "2024-01-01", "08:30:00", "2024-01-01 08:30:00",
       "Yes", "无", "dropped"},
      {"梨", "1,234", "-1e3", "37.5", "50%", "", "", "", " TRUE ", ""},
      {"桃", "0", "0.1", "1e400", "nan", "x", "y", "z", "否", "备注：b"},
  };
  write_data_table_workbook(path, book);

  const ParsedDataSheet parsed = parse_data_table_xlsx(path, std::nullopt);
  ASSERT_EQ(parsed.columns.size(), 10u);
  std::string types;
  for (const ParsedColumn& c : parsed.columns) types += c.type + " ";
  EXPECT_EQ(types, "text integer number currency percentage date time datetime boolean text ");
  EXPECT_EQ(parsed.columns[0].comment, "商品名");
  EXPECT_EQ(parsed.columns[2].comment, "含税");
  EXPECT_EQ(parsed.header_rows, 1u);
  // The parser counts rows from 1: the header is row 1 and the data rows are 2 and 3. The cell
  // checks below count from 0, so at(1, ...) is the first data row.
  EXPECT_EQ(parsed.data_end_row, 3u);  // the last row holds a marker and is skipped
  EXPECT_EQ(parsed.data_row_count, 2u);
  // The book asks for neither sheet; the writer adds both, the explanation second and the chart
  // sheet third and empty.
  EXPECT_EQ(parsed.explanation_sheet, "说明");
  EXPECT_EQ(parsed.chart_sheet, "图表");

  const docparse::SheetRange data = sheet(0).range;
  EXPECT_EQ(data.width(), 10u);
  EXPECT_EQ(data.at(1, 1), Cell::of_float(3));
  EXPECT_EQ(data.at(1, 2), Cell::of_float(12.5));
  // The currency sign keeps this value from being read as a number, so it is stored unchanged, as
  // are "1,234" and "50%" in their columns.
  EXPECT_EQ(data.at(1, 3), Cell::of_string("¥37.5"));
  EXPECT_EQ(data.at(1, 4), Cell::of_float(0.5));
  // Dates and times are serials (shown in their column's format); a text no date reads as stays.
  EXPECT_EQ(data.at(1, 5), Cell::of_date_time(45292));
  // A time is a fraction of a day, 08:30 being 8.5 / 24, and a date with a time is the sum of both
  // serials.
  EXPECT_EQ(data.at(1, 6), Cell::of_date_time(8.5 / 24));
  EXPECT_EQ(data.at(1, 7), Cell::of_date_time(45292 + 8.5 / 24));
  EXPECT_EQ(data.at(3, 5), Cell::of_string("x"));
  EXPECT_EQ(data.at(1, 8), Cell::of_bool(true));
  EXPECT_EQ(data.at(2, 1), Cell::of_string("1,234"));
  EXPECT_EQ(data.at(2, 2), Cell::of_float(-1000));
  EXPECT_EQ(data.at(2, 4), Cell::of_string("50%"));
  // An empty value leaves the cell empty instead of storing an empty string.
  EXPECT_EQ(data.at(2, 5), Cell{});
  // Surrounding blanks and letter case do not matter for a boolean, and "Yes" and "否" are
  // understood as well.
  EXPECT_EQ(data.at(2, 8), Cell::of_bool(true));
  EXPECT_EQ(data.at(3, 3), Cell::of_string("1e400"));  // beyond the double range: kept as text
  EXPECT_EQ(data.at(3, 4), Cell::of_string("nan"));
  EXPECT_EQ(data.at(3, 8), Cell::of_bool(false));

  const docparse::SheetRange explanation = sheet(1).range;
  // The title takes the file name without its extension.
  EXPECT_EQ(explanation.at(0, 0), Cell::of_string("销售 2024 数据表"));
  EXPECT_EQ(explanation.at(2, 0), Cell::of_string("月度销售"));
  EXPECT_EQ(explanation.at(3, 0), Cell::of_string("字段说明"));
  EXPECT_EQ(explanation.at(4, 2), Cell::of_string("备注(抽取说明)"));
  // The field list has its header in row 4 and the ten fields in rows 5 to 14, so this is the last
  // one, shown as text because its type was missing.
  EXPECT_EQ(explanation.at(14, 0), Cell::of_string("备注"));
  EXPECT_EQ(explanation.at(14, 1), Cell::of_string("text"));
  EXPECT_EQ(explanation.at(15, 0), Cell{});
  EXPECT_EQ(explanation.at(16, 0), Cell::of_string("审核人：________"));
  EXPECT_EQ(explanation.at(18, 0), Cell::of_string("日期：________"));
  EXPECT_TRUE(explanation.at(20, 0).text.starts_with("填写指南："));
  EXPECT_TRUE(sheet(2).range.empty());

  const std::string styles = part("xl/styles.xml");
  for (const char* code : {"yyyy-mm-dd", "hh:mm:ss", "yyyy-mm-dd hh:mm:ss", "¥#,##0.00"}) {
    EXPECT_NE(styles.find(std::string("formatCode=\"") + code + "\""), std::string::npos) << code;
  }
}

TEST_F(WorkbookWriterTest, TwoRowGroupsHiddenFieldsAndPageCodes) {
  DataTableMeta meta;
  meta.header_rows = 2;
  // One group of three with a hidden member, one group of a single field, and an ungrouped field
  // at either end.
  meta.fields = {field("编号", "integer"),
                 field("单价", "number", "g_1", "金额"),
                 field("隐藏", "text", "g_1", "金额"),
                 field("税额", "number", "g_1", "金额"),
                 field("运费", "number", "g_2", "其他"),
                 field("备注", "text")};
  DataTableWorkbook book;
  for (const MetaField& f : meta.fields) {
    book.headers.push_back(f.name);
    book.types.push_back(f.type);
  }
  // Shorter than the six fields: the third is hidden and the ones without an entry stay visible.
  book.visible = {true, true, false};
  book.meta = meta;
  book.rows = {{"1", "2.5", "h", "0.3", "5", "r"}};
  book.header = {"<b>左</b>", "", "R&amp;D"};
  book.footer = {"", "第 <page/> 页 / 共 <pages/> 页", ""};
  write_data_table_workbook(path, book);

  const docparse::Sheet data = sheet(0);
  // Each range reads first row, first column, last row, last column. The ungrouped fields merge
  // downwards; the label 金额 merges across columns 1 to 3, the hidden one included.
  EXPECT_EQ(data.merged,
            (std::vector<docparse::MergedRange>{{0, 0, 1, 0}, {0, 1, 0, 3}, {0, 5, 1, 5}}));
  EXPECT_EQ(data.range.at(0, 1), Cell::of_string("金额"));
  EXPECT_EQ(data.range.at(0, 4), Cell::of_string("其他"));  // a one-field group: a plain label
  EXPECT_EQ(data.range.at(1, 2), Cell{});                   // the hidden field's header cells
  EXPECT_EQ(data.range.at(1, 3), Cell::of_string("税额"));
  // Hiding a field blanks its header but keeps its data.
  EXPECT_EQ(data.range.at(2, 2), Cell::of_string("h"));

  const std::string xml = part("xl/worksheets/sheet1.xml");
  // Column numbers in the XML start at 1, so 3 is the hidden field at index 2.
  EXPECT_NE(xml.find("<col min=\"3\" max=\"3\" width=\"9.140625\" style=\""), std::string::npos);
  EXPECT_NE(xml.find("hidden=\"1\""), std::string::npos);
  // The left and right sections get their position codes, the bold tags become a bold toggle on
  // each side, and the empty centre adds nothing. The ampersand in the right text is not decoded
  // first, so it comes out escaped a second time.
  EXPECT_NE(xml.find("<oddHeader>&amp;L&amp;B左&amp;B&amp;RR&amp;amp;D</oddHeader>"),
            std::string::npos)
      << xml.substr(xml.find("<headerFooter>"));
  EXPECT_NE(xml.find("<oddFooter>&amp;C第 &amp;P 页 / 共 &amp;N 页</oddFooter>"),
            std::string::npos);

  // Read back, the hidden field's empty header is named from the explanation sheet under its
  // group's merged label.
  const ParsedDataSheet parsed = parse_data_table_xlsx(path, std::nullopt);
  std::string shape;
  for (const ParsedColumn& c : parsed.columns) {
    shape += c.name + "(" + c.group_id.value_or("-") + "," + c.semantic_path.value_or("-") + ") ";
  }
  // Group ids are not stored in the sheet: the parser makes them from the label's position, row 0
  // and column 1, in place of g_1. The single-field group has no merged label, so 运费 comes back
  // without a group.
  EXPECT_EQ(shape,
            "编号(-,-) 单价(g_r0_c1,金额/单价) 隐藏(g_r0_c1,金额/隐藏) 税额(g_r0_c1,金额/税额) "
            "运费(-,-) 备注(-,-) ");
  EXPECT_EQ(parsed.header_rows, 2u);
  EXPECT_EQ(parsed.data_start_row, 3u);
}

// Markup characters are written as entities and control characters, which XML cannot carry, in
// the spreadsheet's own _xHHHH_ form; both come back as they were.
TEST_F(WorkbookWriterTest, MarkupAndControlCharactersComeBackAsWritten) {
  DataTableWorkbook book;
  book.headers = {"文本"};
  book.types = {"text"};
  // The letters after \x01 and \x1F are not hex digits, so each escape ends there. The tab is
  // legal in XML and is written as it is.
  book.rows = {{"a<b>&\"c\""}, {"x\x01y\x1Fz\tw"}};
  write_data_table_workbook(path, book);
  const std::string strings = part("xl/sharedStrings.xml");
  EXPECT_NE(strings.find("a&lt;b&gt;&amp;&quot;c&quot;"), std::string::npos) << strings;
  EXPECT_NE(strings.find("x_x0001_y_x001F_z\tw"), std::string::npos) << strings;
  const docparse::Sheet data = sheet(0);
  EXPECT_EQ(data.range.at(1, 0), Cell::of_string("a<b>&\"c\""));
}

TEST_F(WorkbookWriterTest, IrregularTwoRowMetaAndLongPageStringsFallBackQuietly) {
  DataTableMeta meta;
  meta.header_rows = 2;
  meta.fields = {field("a", "text", "g", "组"), field("b", "text")};
  meta.fields[0].semantic_path.reset();  // a group without a path is not the standard layout
  DataTableWorkbook book;
  book.headers = {"a", "b"};
  book.meta = meta;
  // One character over the 255 allowed, even before the position code is added; the whole header
  // is then left out and the save still succeeds.
  book.header.center = std::string(256, 'x');
  book.footer.left = std::string(253, 'y');  // "&L" + 253 = 255 characters: kept
  write_data_table_workbook(path, book);
  // The irregular layout falls back to a single header row, with the names in row 0 and nothing
  // merged.
  EXPECT_TRUE(sheet(0).merged.empty());
  EXPECT_EQ(sheet(0).range.at(0, 0), Cell::of_string("a"));
  const std::string xml = part("xl/worksheets/sheet1.xml");
  EXPECT_EQ(xml.find("<oddHeader>"), std::string::npos);
  EXPECT_NE(xml.find("<oddFooter>"), std::string::npos);
}

TEST_F(WorkbookWriterTest, ASaveThatCannotHappenLeavesTheOldWorkbook) {
  DataTableWorkbook book;
  book.headers = {"a"};
  book.rows = {{"1"}};
  write_data_table_workbook(path, book);
  const std::string before = testing::read_file(path);

  book.rows = {{"2"}};
  // The lock file's mere presence beside the workbook must stop the save. The error carries a
  // fixed marker and the path, parted by ":::".
  testing::write_file(workbook_lock_file(path), "user,host");
  const std::string locked = write_error(book);
  EXPECT_TRUE(locked.starts_with("__FILE_LOCKED__:::" + path.string() + ":::")) << locked;
  EXPECT_EQ(testing::read_file(path), before);
  // Without this the later failures would be reported as a lock, and the entry count below would
  // be 2.
  std::filesystem::remove(workbook_lock_file(path));

  // The writer does not create a missing parent directory.
  const auto nowhere = tmp.path() / "missing" / "t.xlsx";
  try {
    write_data_table_workbook(nowhere, book);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(),
              "保存 XLSX 失败: " + nowhere.string() + " - No such file or directory (os error 2)");
  }
  const auto entries = std::distance(std::filesystem::directory_iterator(tmp.path()),
                                     std::filesystem::directory_iterator());
  EXPECT_EQ(entries, 1);  // the workbook alone: no temporary file left behind

  // One character more than the 32,767 a spreadsheet cell can hold, so the write fails at the
  // header, before the old file is replaced.
  book.headers = {std::string(32768, 'x')};
  EXPECT_TRUE(write_error(book).starts_with("写表头失败: ")) << write_error(book).substr(0, 40);
  EXPECT_EQ(testing::read_file(path), before);
}

}  // namespace
}  // namespace tallow::data_table
