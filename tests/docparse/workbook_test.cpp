/*
 * Reads fixture workbooks from several writers through open_workbook and compares sheet names,
 * cell texts, cell kinds and merged ranges with expected values. One set of expected rows serves
 * several file formats, so a reader that differs from the others fails a comparison tagged with
 * the file name. Two tests need no fixture: one fixes the text of single cells, the other how
 * SheetRangeBuilder turns scattered cells into a rectangle. Positions given to at() count from the
 * range's own origin, while merged ranges use sheet coordinates, so the two differ wherever the
 * used cells do not start at row 0, column 0.
 */
#include "docparse/workbook.h"

#include <gtest/gtest.h>

#include "docparse/spreadsheet.h"
#include "support/build_paths.h"

namespace tallow::docparse {
namespace {

std::string fixture(const std::string& name) {
  return tallow::testing::fixtures_dir().string() + "/docparse/sheets/" + name;
}

// A sheet as rows of cell texts (empty cells as "").
std::vector<std::vector<std::string>> texts(const SheetRange& range) {
  // The result is a full rectangle of height() by width(), so expected rows must spell out their
  // trailing empty cells, as in {"footer", "", ""}.
  std::vector<std::vector<std::string>> rows;
  for (std::uint32_t r = 0; r < range.height(); ++r) {
    rows.emplace_back();
    for (std::uint32_t c = 0; c < range.width(); ++c)
      rows.back().push_back(format_cell_text(range.at(r, c)));
  }
  return rows;
}

using Rows = std::vector<std::vector<std::string>>;

TEST(Workbook, SheetJsWorkbooksReadAlikeInEveryFormat) {
  // Row numbers used below count from 0: 3 holds the booleans, 4 the dates, 7 the errors, 8 the
  // merged pair. Dates appear as serial numbers, so 45306.5 is noon on 2024-01-15.
  const Rows types = {{"kind", "value", "other"},
                      {"number", "42", "2.5"},
                      {"text", "two  spaces\nand a line", ""},
                      {"bool", "TRUE", "FALSE"},
                      {"date", "45306", "45306.5"},
                      {"big", "10000000000000000", "0.1"},
                      {"neg", "-7", "-0.5"},
                      {"errors", "#ERR:Div0", "#ERR:NA"},
                      {"merged", "", "3"}};
  // sheetjs-biff5.xls is Excel 95, its text in code page 936 (GBK).
  for (const char* name :
       {"sheetjs.xlsx", "sheetjs.xlsb", "sheetjs.xls", "sheetjs.ods", "sheetjs-biff5.xls"}) {
    // The assertions are shared by five files, so a failure needs the file name to be traceable.
    SCOPED_TRACE(name);
    const std::unique_ptr<Workbook> book = open_workbook(fixture(name));
    EXPECT_EQ(book->sheet_names(), (std::vector<std::string>{"Types", "Offset", "Empty", "数据"}));
    const Sheet sheet = book->read_sheet(0);
    // A copy, because the OpenDocument file replaces one row and the other files still need the
    // original.
    Rows expected = types;
    if (std::string_view(name) == "sheetjs.ods") expected[7] = {"errors", "", ""};  // not written
    EXPECT_EQ(texts(sheet.range), expected);
    // Text alone cannot tell a boolean from the string "TRUE", or a date serial from a plain
    // number, so the kinds are checked separately.
    EXPECT_EQ(sheet.range.at(3, 1).kind, CellKind::Bool);
    if (std::string_view(name) != "sheetjs.ods") {  // where SheetJS writes a plain number
      EXPECT_EQ(sheet.range.at(4, 1).kind, CellKind::DateTime);
    }
    // Excel 95 has no merged ranges (SheetJS writes none there).
    if (std::string_view(name) == "sheetjs-biff5.xls") {
      EXPECT_TRUE(sheet.merged.empty());
    } else {
      // The order is first row, first column, last row, last column: row 8, columns 0 to 1. The
      // covered cell at column 1 reads as "".
      EXPECT_EQ(sheet.merged, (std::vector<MergedRange>{{8, 0, 8, 1}}));
    }

    const Sheet offset = book->read_sheet(1);
    // Origins count from 0, so row 4 and column 2 mean that the used cells start at C5. The "x" at
    // (1, 1) of the range is then D6.
    EXPECT_EQ(offset.range.origin_row(), 4u);
    EXPECT_EQ(offset.range.origin_col(), 2u);
    EXPECT_EQ(texts(offset.range), (Rows{{"1", ""}, {"", "x"}}));
    EXPECT_TRUE(book->read_sheet(2).range.empty());
    EXPECT_EQ(texts(book->read_sheet(3).range), (Rows{{"名称", "数量"}, {"苹果", "3"}}));
  }
}

TEST(Workbook, LibreOfficeWorkbooksKeepKindsUsedRangeAndMerges) {
  // gnumeric-biff7.xls is libreoffice.ods as Gnumeric writes it for Excel 95, in code page 936.
  for (const char* name :
       {"libreoffice.xlsx", "libreoffice.xls", "libreoffice.ods", "gnumeric-biff7.xls"}) {
    SCOPED_TRACE(name);
    const std::unique_ptr<Workbook> book = open_workbook(fixture(name));
    EXPECT_EQ(book->sheet_names(), (std::vector<std::string>{"Types", "Long", "Empty", "数据"}));
    const Sheet sheet = book->read_sheet(0);
    // Nine rows from row 4 reach row 12, and three columns from column 2 reach column 4. The merge
    // in row 12 therefore lies in the last row of the range.
    EXPECT_EQ(sheet.range.origin_row(), 4u);
    EXPECT_EQ(sheet.range.origin_col(), 2u);
    EXPECT_EQ(sheet.range.height(), 9u);
    EXPECT_EQ(sheet.range.width(), 3u);
    EXPECT_EQ(sheet.merged, (std::vector<MergedRange>{{12, 2, 12, 3}}));
    const bool ods = std::string_view(name).ends_with(".ods");
    // Dates: a serial number in the Excel formats, ISO text in OpenDocument.
    const Cell& date = sheet.range.at(5, 1);
    EXPECT_EQ(date.kind, ods ? CellKind::DateTimeIso : CellKind::DateTime);
    EXPECT_EQ(format_cell_text(date), ods ? "2024-01-15" : "45306");
    // A time is a fraction of a day in the Excel formats: 0.25 of 24 hours is the six hours that
    // OpenDocument spells out.
    EXPECT_EQ(format_cell_text(sheet.range.at(6, 1)), ods ? "PT06H00M00S" : "0.25");
    EXPECT_EQ(format_cell_text(sheet.range.at(7, 1)), "#ERR:Div0");
    EXPECT_EQ(format_cell_text(sheet.range.at(7, 2)), "#ERR:NA");
    EXPECT_EQ(format_cell_text(sheet.range.at(1, 2)), "two  spaces\nand a line");
    // Index (8, 1) is sheet row 4 + 8 = 12 and column 2 + 1 = 3, the second cell of the merge.
    EXPECT_EQ(sheet.range.at(8, 1).kind, CellKind::Empty);  // covered by the merge
    const Sheet long_sheet = book->read_sheet(1);
    EXPECT_EQ(long_sheet.range.height(), 202u);
    EXPECT_EQ(long_sheet.range.width(), 60u);
    EXPECT_EQ(texts(book->read_sheet(3).range), (Rows{{"名称", "数量"}, {"苹果", "3"}}));
  }
}

TEST(Workbook, Excel95TextIsReadInTheWorkbooksCodePage) {
  const std::unique_ptr<Workbook> western = open_workbook(fixture("sheetjs-biff5-cp1252.xls"));
  EXPECT_EQ(western->sheet_names(), (std::vector<std::string>{"Données", "Übersicht"}));
  const Sheet sheet = western->read_sheet(0);
  // The euro sign, Œ and the long dash do not exist in Latin-1, so decoding the bytes as Latin-1
  // would fail here even though the plain accented letters would pass.
  EXPECT_EQ(texts(sheet.range), (Rows{{"Café", "Prix €", "Déjà vu"},
                                      {"crème brûlée", "4.5", "TRUE"},
                                      {"naïve", "", "FALSE"},
                                      {"36525", "-12", "Œuvre — «fin»"}}));
  EXPECT_EQ(sheet.range.at(3, 0).kind, CellKind::DateTime);
  EXPECT_EQ(texts(western->read_sheet(1).range), (Rows{{"Straße", "1995"}}));

  // Written for Excel 97 and 95 at once, the Excel 97 stream is read: code page 936 has no Thai.
  const std::unique_ptr<Workbook> dual = open_workbook(fixture("gnumeric-dual.xls"));
  EXPECT_EQ(texts(dual->read_sheet(0).range),
            (Rows{{"name", "value"}, {"中文", "1"}, {"ภาษาไทย", "2"}}));
}

TEST(Workbook, ExcelJsStylesDatesRichTextAndHiddenSheets) {
  const std::unique_ptr<Workbook> book = open_workbook(fixture("exceljs.xlsx"));
  // A hidden sheet is listed and can be read by index like a visible one.
  EXPECT_EQ(book->sheet_names(), (std::vector<std::string>{"Report", "Hidden"}));
  const Sheet sheet = book->read_sheet(0);
  // The blank row stays in the range as empty texts, which keeps the footer at row 5, where the
  // merge below expects it.
  EXPECT_EQ(texts(sheet.range), (Rows{{"name", "amount", "when"},
                                      {"alpha", "12.5", "45306"},
                                      {"rich", "3", ""},
                                      {"sum", "15.5", "TRUE"},
                                      {"", "", ""},
                                      {"footer", "", ""}}));
  EXPECT_EQ(sheet.range.at(1, 2).kind, CellKind::DateTime);
  EXPECT_EQ(sheet.merged, (std::vector<MergedRange>{{5, 0, 5, 2}}));
  const Sheet hidden = book->read_sheet(1);
  // The value sits in the second sheet row, yet at(0, 0) reaches it because indices are relative
  // to the origin.
  EXPECT_EQ(hidden.range.origin_row(), 1u);
  EXPECT_EQ(format_cell_text(hidden.range.at(0, 0)), "hidden value");
}

TEST(Workbook, FormatByExtensionAsWrittenElseTriedInTurn) {
  const std::filesystem::path copy = std::filesystem::temp_directory_path() / "tm-wb-REPORT.XLSB";
  // Overwriting lets the test run again when a copy from an earlier run is still in the temporary
  // directory.
  std::filesystem::copy_file(fixture("sheetjs.xlsb"), copy,
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(open_workbook(copy)->sheet_names().size(), 4u);
  // Naming the format rules out trying the others: the same file opens as Xlsx but throws when it
  // is read as Xls.
  EXPECT_EQ(open_workbook_as(fixture("sheetjs.xlsx"), WorkbookFormat::Xlsx)->sheet_names().size(),
            4u);
  EXPECT_THROW(open_workbook_as(fixture("sheetjs.xlsx"), WorkbookFormat::Xls), WorkbookError);
  std::filesystem::remove(copy);
}

TEST(CellText, FollowsTheConverterRule) {
  // Whole floats lose their fraction, negative zero loses its sign, and neither large nor small
  // values use an exponent: 1e16 becomes a 1 with sixteen zeros and 1.5e-7 becomes 0.00000015.
  const std::pair<Cell, std::string> cases[] = {
      {Cell{}, ""},
      {Cell::of_int(42), "42"},
      {Cell::of_int(-3), "-3"},
      {Cell::of_float(3.0), "3"},
      {Cell::of_float(-0.0), "0"},
      {Cell::of_float(2.5), "2.5"},
      {Cell::of_float(0.1), "0.1"},
      {Cell::of_float(1e16), "10000000000000000"},
      {Cell::of_float(1e20), "100000000000000000000"},
      {Cell::of_float(1.5e-7), "0.00000015"},
      {Cell::of_bool(true), "TRUE"},
      {Cell::of_bool(false), "FALSE"},
      {Cell::of_date_time(45306.5), "45306.5"},
      {Cell::of_iso(CellKind::DateTimeIso, "2024-01-15T12:00:00"), "2024-01-15T12:00:00"},
      {Cell::of_error(CellError::Div0), "#ERR:Div0"},
      {Cell::of_error(CellError::GettingData), "#ERR:GettingData"},
  };
  for (const auto& [cell, text] : cases) EXPECT_EQ(format_cell_text(cell), text);
}

TEST(SheetRange, BuilderKeepsTheLastCellAtAPositionAndSparseRows) {
  // The cells arrive out of order. Rows 2 to 9 and columns 3 to 5 give a height of 8 and a width
  // of 3. Had the empty cell at (4, 1) counted, the origin column would be 1 and the width 5.
  SheetRangeBuilder builder;
  builder.add(9, 5, Cell::of_int(1));
  builder.add(2, 3, Cell::of_int(2));
  builder.add(2, 3, Cell::of_int(3));
  builder.add(4, 1, Cell{});  // empty cells do not count
  const SheetRange range = std::move(builder).build();
  EXPECT_EQ(range.origin_row(), 2u);
  EXPECT_EQ(range.origin_col(), 3u);
  EXPECT_EQ(range.height(), 8u);
  EXPECT_EQ(range.width(), 3u);
  EXPECT_EQ(range.at(0, 0), Cell::of_int(3));
  EXPECT_EQ(range.at(7, 2), Cell::of_int(1));
  // Index 3 is sheet row 5, which received no cell. It yields an empty row here, and at() beyond
  // the rectangle yields an Empty cell instead of failing.
  EXPECT_TRUE(range.row_cells(3).empty());
  EXPECT_EQ(range.at(100, 100).kind, CellKind::Empty);
}

}  // namespace
}  // namespace tallow::docparse
