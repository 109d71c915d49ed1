/*
 * Runs the spreadsheet converter over fixture workbooks and over packages built in the tests. Two
 * ways in are covered: the whole workbook, which gives one section for each sheet with long sheets
 * cut, and a window of rows and columns of one sheet, which gives a single section and reports the
 * range it really used. The later tests feed damaged, mislabelled and empty workbooks and expect
 * the exact message or, for random damage, at least an error of the XLSX kind.
 */
#include "docparse/spreadsheet.h"

#include <gtest/gtest.h>

#include "docparse/dispatch.h"
#include "docparse/text.h"
#include "support/build_paths.h"
#include "support/temp_files.h"
#include "support/zip_builder.h"

namespace tallow::docparse {
namespace {

std::string fixture(const std::string& name) {
  return tallow::testing::fixtures_dir().string() + "/docparse/sheets/" + name;
}

// The values are passed on by position, so their order must follow the options type. Without a
// sheet name the first sheet is taken.
TabularRangeOptions window(std::optional<std::string> sheet, std::uint64_t start_row,
                           std::uint64_t row_limit, std::uint64_t start_col,
                           std::uint64_t col_limit) {
  return {std::move(sheet), start_row, row_limit, start_col, col_limit};
}

// Lets the tests compare whole messages. Exceptions other than DocParseError pass through and fail
// the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const DocParseError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(Spreadsheet, WholeWorkbookInEveryFormat) {
  // gnumeric-biff7.xls: the same workbook as Excel 95 writes it, its text in code page 936.
  for (const char* name :
       {"libreoffice.xlsx", "libreoffice.xls", "libreoffice.ods", "gnumeric-biff7.xls"}) {
    SCOPED_TRACE(name);
    const ParsedDocument doc = parse_document_file(fixture(name));
    EXPECT_EQ(doc.mime, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_EQ(doc.kind, DocumentKind::Xlsx);
    EXPECT_EQ(doc.title, std::filesystem::path(name).stem());
    ASSERT_EQ(doc.sections.size(), 4u);
    // ODS stores dates and times as ISO text, while the other formats hold serial day numbers:
    // 45306.5 is noon on 2024-01-15, and 0.25 of a day is six hours.
    const bool ods = std::string_view(name).ends_with(".ods");
    EXPECT_EQ(
        doc.sections[0].text,
        std::string("kind value note integer 42 two spaces and a line float 2.5 3 big "
                    "10000000000000000 0.1 bool 1 0 date ") +
            (ods ? "2024-01-15 2024-01-15T12:00:00 time PT06H00M00S" : "45306 45306.5 time 0.25") +
            " 0.125 errors #ERR:Div0 #ERR:NA merged -7");
    // The sheet has 202 rows, as the range test shows, but the whole-workbook text stops after 200
    // and says so.
    EXPECT_TRUE(doc.sections[1].text.ends_with("r200 2001 2002 …(后续行已截断)"));
    EXPECT_EQ(doc.sections[2].title, "Empty");
    EXPECT_EQ(doc.sections[2].text, "");
    EXPECT_EQ(doc.sections[3].text, "名称 数量 苹果 3");
    for (const DocumentSection& s : doc.sections) EXPECT_EQ(s.level, 0);
    EXPECT_EQ(doc.metadata.at("sheet_count"), "4");
    EXPECT_EQ(doc.metadata.at("sheet_names"), "Types,Long,Empty,数据");
    // The rows cut from the long sheet are not counted.
    EXPECT_EQ(doc.metadata.at("total_cells"), "630");  // 26 + 200 rows of 3 + 4
    // The empty sheet keeps its section but adds nothing here, not even a second space.
    EXPECT_EQ(doc.plain_text,
              doc.sections[0].text + " " + doc.sections[1].text + " " + doc.sections[3].text);
  }
}

TEST(Spreadsheet, RangeWindows) {
  // Windows are fitted to the sheet. Five rows from 199 would end at 204 but stop at 202, the
  // sheet's end, so three come back. A limit of 0 acts as 1, and a start row past the end gives
  // the empty range 500:500. A start column past the end is reported as given, with the end at the
  // sheet's 60 columns.
  struct Case {
    TabularRangeOptions options;
    // An empty text means that the case does not check the text, not that the window is expected
    // to be empty.
    std::string title, text, rows_returned, range;
  } cases[] = {
      {window(std::nullopt, 0, 200, 0, 50), "Types", "", "9", "Types[0:9, 0:3]"},
      {window("Long", 199, 5, 0, 2), "Long", "r200 2001 r201 2011 1 2", "3", "Long[199:202, 0:2]"},
      {window("Long", 0, 0, 0, 0), "Long", "r1", "1", "Long[0:1, 0:1]"},
      {window("Long", 500, 10, 0, 10), "Long", "", "0", "Long[500:500, 0:10]"},
      {window("Long", 201, 1, 300, 5), "Long", "", "1", "Long[201:202, 300:60]"},
      {window("Long", 201, 1, 0, 100), "Long", "", "1", "Long[201:202, 0:60]"},
      {window("数据", 1, 5000, 1, 500), "数据", "3", "1", "数据[1:2, 1:2]"},
  };
  for (const Case& c : cases) {
    const ParsedDocument doc = parse_tabular_document_range(fixture("libreoffice.xlsx"), c.options);
    ASSERT_EQ(doc.sections.size(), 1u);
    EXPECT_EQ(doc.sections[0].title, c.title);
    if (!c.text.empty()) {
      EXPECT_EQ(doc.plain_text, c.text);
    }
    EXPECT_EQ(doc.sections[0].text, doc.plain_text);
    EXPECT_EQ(doc.metadata.at("rows_returned"), c.rows_returned);
    EXPECT_EQ(doc.metadata.at("range_applied"), c.range);
    EXPECT_EQ(doc.metadata.at("sheet_count"), "4");
  }
  // 60 cells in one row: the default 50 columns, or all with a wider window.
  const auto wide = [](std::uint64_t cols) {
    const ParsedDocument doc =
        parse_spreadsheet_range(fixture("libreoffice.ods"), window("Long", 201, 1, 0, cols));
    // Counts the cells by the spaces between them, which works because each cell of that row is a
    // single word.
    return std::count(doc.plain_text.begin(), doc.plain_text.end(), ' ') + 1;
  };
  EXPECT_EQ(wide(50), 50);
  EXPECT_EQ(wide(100), 60);
  const ParsedDocument offset =
      parse_spreadsheet_range(fixture("sheetjs.xlsb"), window("Offset", 0, 200, 0, 50));
  EXPECT_EQ(offset.plain_text, "1 x");
  // The totals describe the sheet itself, not the 200 by 50 window asked for.
  EXPECT_EQ(offset.metadata.at("total_rows"), "2");
  EXPECT_EQ(offset.metadata.at("total_cols"), "2");
}

TEST(Spreadsheet, SheetChoiceErrors) {
  // Sheet names are matched by case, so "types" does not find "Types". The message lists the names
  // in workbook order.
  EXPECT_EQ(error_of([] {
              parse_spreadsheet_range(fixture("libreoffice.xlsx"), window("types", 0, 1, 0, 1));
            }),
            "XLSX 解析失败: sheet \"types\" 不存在,可用: Types, Long, Empty, 数据");
}

// Builds broken workbooks from a sound base, so that each case differs from a readable file in one
// respect.
class BadWorkbooks : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    return files_.write(name, bytes);
  }
  // A minimal package around one sheet part.
  std::string package(
      const std::string& sheet_xml,
      const std::string& sheets = "<sheet name=\"S1\" sheetId=\"1\" r:id=\"rId1\"/>",
      std::uint16_t method = 8) {
    // The Id must be the r:id used in the default sheets entry, and the target is relative to xl/,
    // where the sheet part is added below.
    const std::string rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>";
    // The compression method applies to the sheet part alone; the other two parts keep the
    // builder's default.
    return testing::ZipBuilder()
        .add("xl/workbook.xml",
             "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/"
             "relationships\"><sheets>" +
                 sheets + "</sheets></workbook>")
        .add("xl/_rels/workbook.xml.rels", rels)
        .add("xl/worksheets/sheet1.xml", sheet_xml, method)
        .build();
  }
  // The file with its globals' BOF (an Excel 95 one) naming another BIFF version.
  static std::string biff_version(std::string file, std::uint16_t version) {
    // The length of 8 keeps the zero bytes in the search string. The first two bytes are the
    // record's type, the next two its length, and the version follows at offset 4.
    const std::size_t at = file.find(std::string("\x09\x08\x08\x00\x00\x05\x05\x00", 8));
    EXPECT_NE(at, std::string::npos);
    // Numbers in these records are stored low byte first, so 0x0400 becomes 00 04.
    file[at + 4] = static_cast<char>(version & 0xFF);
    file[at + 5] = static_cast<char>(version >> 8);
    return file;
  }
  testing::TempFiles files_;
};

TEST_F(BadWorkbooks, EachGetsTheXlsxErrorWithAClearText) {
  const std::string good = package(
      "<worksheet><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v></c></row></sheetData></worksheet>");
  std::string bomb_sheet = "<worksheet><sheetData>";
  // About 84 million spaces compress to almost nothing, which takes the sheet far past the allowed
  // ratio of 250. The XML around them is well formed, so the ratio is what gets refused.
  bomb_sheet += std::string(80 << 20, ' ');
  bomb_sheet += "</sheetData></worksheet>";
  std::string real = read_whole_file(fixture("libreoffice.xlsx"));
  const std::string word =
      read_whole_file(tallow::testing::fixtures_dir() / "docparse/docs/debian-reference-ch08.docx");

  // The name matters as much as the bytes, since the extension picks the reader. The same word
  // processing package fails in three ways as .xlsx, .xlsb and .XLSX; the upper-case one is not
  // taken for an XLSX name and ends in format detection. The half file fails at once because a
  // zip's directory sits at its end.
  struct Case {
    std::string name, bytes, error;
  } cases[] = {
      {"text.xlsx", "not a workbook",
       "XLSX 解析失败: not a zip archive (no end of central directory)"},
      {"text.xls", "not a workbook either, padded to more than 512 bytes" + std::string(600, '.'),
       "XLSX 解析失败: not a compound file"},
      {"csv.ods", "a,b\n1,2\n", "XLSX 解析失败: not a zip archive (no end of central directory)"},
      {"docx-as.xlsx", testing::ZipBuilder().add("word/document.xml", "<w:document/>").build(),
       "XLSX 解析失败: missing part xl/workbook.xml"},
      {"malformed.xlsx", package("<worksheet><sheetData><row></sheetData></worksheet>"),
       "XLSX 解析失败: sheet S1: xl/worksheets/sheet1.xml: line 1, column 30: mismatched tag"},
      {"badref.xlsx",
       package("<worksheet><sheetData><row><c r=\"A0\"><v>1</v></c></row></sheetData></worksheet>"),
       "XLSX 解析失败: sheet S1: invalid cell reference A0"},
      {"badsst.xlsx",
       package("<worksheet><sheetData><row><c r=\"A1\" "
               "t=\"s\"><v>7</v></c></row></sheetData></worksheet>"),
       "XLSX 解析失败: sheet S1: shared string index 7 is out of range"},
      {"bomb.xlsx", package(bomb_sheet, "<sheet name=\"S1\" sheetId=\"1\" r:id=\"rId1\"/>", 93),
       "XLSX 解析失败: sheet S1: entry xl/worksheets/sheet1.xml expands more than 250 times its "
       "compressed size (refused as a zip bomb)"},
      {"truncated.xlsx", real.substr(0, real.size() / 2),
       "XLSX 解析失败: not a zip archive (no end of central directory)"},
      // A word processing package under a workbook's name has a main part, but no workbook.
      {"report.xlsx", word,
       "XLSX 解析失败: no workbook part: word/document.xml holds <w:document>"},
      {"report.xlsb", word,
       "XLSX 解析失败: no workbook part: word/document.xml is not a workbook stream"},
      {"REPORT.XLSX", word, "XLSX 解析失败: cannot detect the workbook format"},
      // Excel 95 and Excel 97 workbooks behind a password alike.
      {"locked.xls", read_whole_file(fixture("sheetjs-biff5-filepass.xls")),
       "XLSX 解析失败: workbook is encrypted"},
      {"old.xls", biff_version(read_whole_file(fixture("sheetjs-biff5.xls")), 0x0400),
       "XLSX 解析失败: only BIFF5 and BIFF8 workbooks (Excel 5.0 and later) are supported"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of([&] { parse_spreadsheet(write(c.name, c.bytes)); }), c.error) << c.name;
  }
  // Here a missing file also carries the XLSX prefix, unlike the plain text and PPTX converters,
  // which report a general read error.
  EXPECT_EQ(error_of([&] { parse_spreadsheet(files_.path() / "missing.xlsx"); }),
            "XLSX 解析失败: No such file or directory (os error 2)");
  // The control: the same package() with a valid sheet parses, so the errors above come from what
  // each case changed.
  EXPECT_EQ(parse_spreadsheet(write("good.xlsx", good)).plain_text, "1");
}

// No sheets is a valid result for the whole workbook but an error for a window, which needs one to
// read. With a name given, the message is the one for an unknown sheet, its list empty.
TEST_F(BadWorkbooks, AWorkbookWithoutSheets) {
  const auto path = write("none.xlsx", package("<worksheet/>", ""));
  const ParsedDocument doc = parse_spreadsheet(path);
  EXPECT_TRUE(doc.sections.empty());
  EXPECT_EQ(doc.plain_text, "");
  EXPECT_EQ(doc.metadata.at("sheet_count"), "0");
  EXPECT_EQ(doc.metadata.at("sheet_names"), "");
  EXPECT_EQ(doc.metadata.at("total_cells"), "0");
  EXPECT_EQ(error_of([&] { parse_spreadsheet_range(path, window(std::nullopt, 0, 1, 0, 1)); }),
            "XLSX 解析失败: 工作簿无 sheet");
  EXPECT_EQ(error_of([&] { parse_spreadsheet_range(path, window("Sheet1", 0, 1, 0, 1)); }),
            "XLSX 解析失败: sheet \"Sheet1\" 不存在,可用: ");
}

TEST_F(BadWorkbooks, TruncatedAndFlippedFilesNeverCrash) {
  for (const char* name : {"libreoffice.xlsx", "libreoffice.xls", "libreoffice.ods", "sheetjs.xlsb",
                           "gnumeric-biff7.xls", "sheetjs-biff5.xls"}) {
    const std::string bytes = read_whole_file(fixture(name));
    // The extension is kept so that the damaged bytes still reach the reader for their format.
    const std::string ext = std::filesystem::path(name).extension();
    for (std::size_t i = 0; i < 40; ++i) {
      std::string damaged = bytes;
      // Spreads the damage over the file in a repeatable way: step 0 flips byte 0, step 1 cuts a
      // file longer than 7919 bytes at that length. Even steps flip, odd steps cut, and the XOR
      // with a value other than zero is sure to change the byte.
      const std::size_t at = (i * 7919) % damaged.size();
      if (i % 2)
        damaged.resize(at);
      else
        damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
      try {
        parse_spreadsheet(write("d" + ext, damaged));
      } catch (const DocParseError& e) {
        // A parse that succeeds is fine as well, since some damage goes unnoticed. What may not
        // happen is a crash or an error of another kind.
        EXPECT_EQ(e.kind(), DocParseErrorKind::Xlsx);
      }
    }
  }
}

}  // namespace
}  // namespace tallow::docparse
