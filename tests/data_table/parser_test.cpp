// Reading a data table workbook: sheets, header rows, merged headers, types and data rows.
#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "data_table/parser.h"
#include "raw_xlsx.h"
#include "support/storage_testing.h"

namespace tallow::data_table {
namespace {

using testing::RawSheet;
using testing::Rows;

// Every parse in a test overwrites the same workbook, the one at path. That member is built from
// tmp, so tmp has to stay declared first.
struct ParserTest : ::testing::Test {
  base::TempDir tmp = base::TempDir::create("parser-test-");
  std::filesystem::path path = tmp.path() / "t.xlsx";

  ParsedDataSheet parse(const std::vector<RawSheet>& sheets,
                        std::optional<std::uint32_t> hint = std::nullopt) {
    testing::write_raw_xlsx(path, sheets);
    return parse_data_table_xlsx(path, hint);
  }
  // A parse that succeeds returns "ok", so a missing failure shows as a mismatch; exceptions other
  // than Error pass through and fail the test.
  std::string parse_error(const std::vector<RawSheet>& sheets) {
    try {
      parse(sheets);
    } catch (const Error& e) {
      return e.text();
    }
    return "ok";
  }
};

// "name:type" of every column, then the header and data rows.
std::string summary(const ParsedDataSheet& p) {
  // Each column's trailing space also sets off the bar: one text column and one data row give
  // "A=名称:text | H1 2..2 n1".
  std::string out;
  for (const ParsedColumn& c : p.columns) out += c.column + "=" + c.name + ":" + c.type + " ";
  return out + "| H" + std::to_string(p.header_rows) + " " + std::to_string(p.data_start_row) +
         ".." + std::to_string(p.data_end_row) + " n" + std::to_string(p.data_row_count);
}

// Lists group id, group label, semantic path, rowspan and colspan, with a dash for an absent
// value: an ungrouped column over two header rows gives "名称[-,-,-,2,1]".
std::string groups(const ParsedDataSheet& p) {
  std::string out;
  for (const ParsedColumn& c : p.columns) {
    out += c.name + "[" + c.group_id.value_or("-") + "," + c.group_label.value_or("-") + "," +
           c.semantic_path.value_or("-") + "," +
           (c.header_rowspan ? std::to_string(*c.header_rowspan) : "-") + "," +
           (c.header_colspan ? std::to_string(*c.header_colspan) : "-") + "] ";
  }
  return out;
}

TEST_F(ParserTest, ChoosesTheDataSheetAndReportsTheOthers) {
  ParsedDataSheet p = parse({{"Sheet1", {{"a"}, {"n:1"}}}, {"图表", {}}});
  EXPECT_EQ(p.data_sheet, "Sheet1");
  EXPECT_EQ(p.chart_sheet, "图表");
  EXPECT_FALSE(p.explanation_sheet.has_value());

  p = parse({{"其他", {{"x"}}}, {"数据", {{"名称", "数量"}, {"苹果", "n:3"}}}, {"说明", {}}});
  EXPECT_EQ(p.data_sheet, "数据");
  EXPECT_EQ(p.explanation_sheet, "说明");
  EXPECT_EQ(summary(p), "A=名称:text B=数量:integer | H1 2..2 n1");
}

TEST_F(ParserTest, FailuresNameTheirCause) {
  EXPECT_EQ(parse_error({}), "XLSX 无 Sheet");
  EXPECT_EQ(parse_error({{"数据", {}}}), "数据 Sheet 表头为空");
  // Column 2 has no header text, and without a 说明 sheet 0 fields stand against 3 data columns, so
  // its name can't be recovered.
  EXPECT_EQ(
      parse_error({{"数据", {{"a", "", "c"}, {"n:1", "n:2", "n:3"}}}}),
      "AMBIGUOUS_HEADER_LAYOUT: 第 2 列叶子表头为空，且无法由说明 Sheet 唯一恢复字段名（数据列 "
      "3，说明字段 0）");
  testing::write_file(path, "not a zip");
  try {
    parse_data_table_xlsx(path, std::nullopt);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(e.text().starts_with("打开 XLSX 失败: " + path.string() + " - ")) << e.text();
  }
}

// Columns take their names from the lowest header row unless a merge covers it: A1:A6 is cut to
// three header rows, so A keeps a, B is called d from row 3 and data starts at row 4.
TEST_F(ParserTest, DetectsHeaderRowsFromMergedRanges) {
  const struct {
    const char* what;
    RawSheet sheet;
    std::optional<std::uint32_t> hint;
    const char* expected;
  } cases[] = {
      {"groups as the writer lays them out",
       {"数据",
        {{"名称", "编号", "Amount", "", ""},
         {"", "", "Price", "Tax", "Fee"},
         {"a", "b", "n:1", "n:2", "n:3"}},
        {"A1:A2", "B1:B2", "C1:E1"}},
       {},
       "A=名称:text B=编号:text C=Price:integer D=Tax:integer E=Fee:integer | H2 3..3 n1"},
      {"a vertical merge A1:A6 caps at three rows",
       {"数据", {{"a", "b"}, {"", "c"}, {"", "d"}, {"v", "n:1"}}, {"A1:A6"}},
       {},
       "A=a:text B=d:integer | H3 4..4 n1"},
      {"a title merged across row 1 above a plain header",
       {"数据", {{"标题", ""}, {"x", "y"}, {"n:1", "n:2"}}, {"A1:B1"}},
       {},
       "A=x:integer B=y:integer | H2 3..3 n1"},
      {"row 1 merged with nothing outside it in row 2",
       {"数据", {{"g", ""}, {"x", ""}, {"n:1", "n:2"}}, {"A1:B1", "A2:B2"}},
       {},
       nullptr},
      {"a hint above the detected count wins",
       {"数据", {{"x", "y"}, {"u", "v"}, {"n:1", "n:2"}}, {}},
       2,
       "A=u:integer B=v:integer | H2 3..3 n1"},
      {"a hint below the detected count changes nothing",
       {"数据", {{"g", ""}, {"x", "y"}, {"n:1", "n:2"}}, {"A1:B1"}},
       1,
       "A=x:integer B=y:integer | H2 3..3 n1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.expected == nullptr) {
      EXPECT_EQ(parse_error({c.sheet}).substr(0, 24), "AMBIGUOUS_HEADER_LAYOUT:");
      continue;
    }
    const ParsedDataSheet p = parse({c.sheet}, c.hint);
    EXPECT_EQ(summary(p), c.expected);
  }

  // cases is used by index here and below, so new entries belong at its end. g_r0_c2 matches the
  // group's first cell C1, zero-based row 0 and column 2.
  const ParsedDataSheet grouped = parse({cases[0].sheet});
  EXPECT_EQ(groups(grouped),
            "名称[-,-,-,2,1] 编号[-,-,-,2,1] Price[g_r0_c2,Amount,Amount/Price,2,1] "
            "Tax[g_r0_c2,Amount,Amount/Tax,2,1] Fee[g_r0_c2,Amount,Amount/Fee,2,1] ");
  // The hint makes both rows header, but x and y span no merged range, so they form no groups over
  // u and v.
  const ParsedDataSheet hinted = parse({cases[4].sheet}, 2);
  EXPECT_EQ(groups(hinted), "u[-,-,-,2,1] v[-,-,-,2,1] ");
}

TEST_F(ParserTest, NamesLeafCellsFromMergesAndTheExplanationSheet) {
  // An empty leaf under a group takes the explanation entry of its position when the counts
  // match; a single-field group written as a plain label is no group.
  const RawSheet explanation{"说明",
                             {{"t"},
                              {},
                              {"d"},
                              {"字段说明"},
                              {"字段名", "类型", "备注"},
                              {"编号", "integer", "唯一"},
                              {"金额", "currency", ""},
                              {"税额", "number", "含税"},
                              {"审核人：____"},
                              {"无类型", ""}}};
  // Three entries stand against three columns, so the empty leaf C2 takes the third name, 税额.
  // Counting 无类型 below the signature line would make it four and break the match. The entries'
  // types also win over the cells, which alone would make every column integer.
  ParsedDataSheet p = parse(
      {{"数据", {{"编号", "组", ""}, {"", "金额", ""}, {"n:1", "n:2", "n:3"}}, {"A1:A2", "B1:C1"}},
       explanation});
  EXPECT_EQ(summary(p), "A=编号:integer B=金额:currency C=税额:number | H2 3..3 n1");
  EXPECT_EQ(p.columns[0].comment, "唯一");
  EXPECT_FALSE(p.columns[1].comment.has_value());
  EXPECT_EQ(groups(p),
            "编号[-,-,-,2,1] 金额[g_r0_c1,组,组/金额,2,1] 税额[g_r0_c1,组,组/税额,2,1] ");

  EXPECT_EQ(
      parse_error(
          {{"数据", {{"a", "组", ""}, {"", "b", ""}, {"n:1", "n:2", "n:3"}}, {"A1:A2", "B1:C1"}}}),
      "AMBIGUOUS_HEADER_LAYOUT: 第 3 列叶子表头为空，且无法由说明 Sheet 唯一恢复字段名（数据列 "
      "3，说明字段 0）");

  // The merge A1:A2 is what makes row 2 a header row here. The entries a and b carry no type,
  // which gives text although the cells are numbers.
  p = parse({{"数据", {{"a", "单"}, {"", "b"}, {"n:1", "n:2"}}, {"A1:A2"}},
             {"说明", {{"t"}, {}, {}, {}, {}, {"a"}, {"b"}}}});
  EXPECT_EQ(summary(p), "A=a:text B=b:text | H2 3..3 n1");
  EXPECT_EQ(groups(p), "a[-,-,-,2,1] b[-,-,-,2,1] ");
}

TEST_F(ParserTest, ReadsATablePlacedAnywhereLikeOneAtA1) {
  const Rows rows = {{"名称", "", "组", ""}, {"", "编号", "x", "y"}, {"a", "n:1", "n:2", "n:3"}};
  const ParsedDataSheet at_a1 = parse({{"数据", rows, {"A1:A2", "C1:D1"}}});
  // Merges are given where they lie in the sheet, so A1:A2 becomes C3:C4 when both offsets are 2.
  // The results still have to match, because column letters, rows and group ids count from the
  // table's own corner.
  RawSheet moved{"数据", rows, {"C3:C4", "E3:F3"}, 2, 2};
  const ParsedDataSheet moved_result = parse({moved});
  EXPECT_EQ(summary(moved_result), summary(at_a1));
  EXPECT_EQ(groups(moved_result), groups(at_a1));
  EXPECT_EQ(summary(at_a1), "A=名称:text B=编号:integer C=x:integer D=y:integer | H2 3..3 n1");
}

TEST_F(ParserTest, FindsTheMergedRangesOfTheChosenSheetsOwnPart) {
  // The sheet parts are numbered in reverse, so the data sheet's merges live in sheet2.xml.
  const ParsedDataSheet p = parse({{"数据", {{"g", ""}, {"x", "y"}, {"n:1", "n:2"}}, {"A1:B1"}},
                                   {"其他", {{"a", "b"}}, {"A1:A3"}}});
  EXPECT_EQ(p.header_rows, 2u);
  // A range holds first row, first column, last row, last column, zero-based: A1:B1 is {0, 0, 0,
  // 1}.
  EXPECT_EQ(read_merged_cells(path, 0), (std::vector<MergedRange>{{0, 0, 0, 1}}));
  EXPECT_EQ(read_merged_cells(path, 1), (std::vector<MergedRange>{{0, 0, 2, 0}}));
}

TEST_F(ParserTest, InfersTypesFromTwentyRowsBelowTheHeader) {
  // The cells of a column are weighed together: ¥100 with 3 is currency, but with 12.5 it is
  // number, and a time with a date is date. An error cell has no say, so #N/A with 2 stays
  // integer.
  const struct {
    std::vector<std::string> cells;
    const char* type;
  } cases[] = {
      {{"12.5%", "3%"}, "percentage"},       {{"¥100", "n:3"}, "currency"},
      {{"¥100", "n:12.5"}, "number"},        {{"n:1", "x"}, "text"},
      {{"TRUE", "false", "b:1"}, "boolean"}, {{"d:45292", "d:45292.5"}, "datetime"},
      {{"d:45292", "d:45293"}, "date"},      {{"d:0.25", "d:0.5"}, "time"},
      {{"d:0.25", "d:45292"}, "date"},       {{"n:1", "n:2"}, "integer"},
      {{"e:#N/A", "n:2"}, "integer"},        {{"USD 5", "EUR1"}, "currency"},
      {{"元", "n:1"}, "currency"},           {{"US", "n:1"}, "text"},
  };
  for (const auto& c : cases) {
    Rows rows{{"h", "k"}};
    for (const std::string& cell : c.cells) rows.push_back({cell, "n:1"});
    EXPECT_EQ(parse({{"数据", rows}}).columns[0].type, c.type) << c.cells[0];
  }
  Rows long_rows{{"h"}};
  for (int i = 0; i < 20; ++i) long_rows.push_back({"n:1"});
  long_rows.push_back({"text"});  // the 21st row below the header is never sampled
  EXPECT_EQ(parse({{"数据", long_rows}}).columns[0].type, "integer");
  EXPECT_EQ(parse({{"数据", {{"h", "k"}}}}).columns[1].type, "text");
}

TEST_F(ParserTest, FindsTheDataRows) {
  // The subtotal and the row with one filled cell count as data. The signature in row 9 ends the
  // table, so rows 2 to 8 make 7, and row 11 behind the blank row is left out. =SUM(B2) is stored
  // here as plain text, not as a formula.
  const ParsedDataSheet p = parse({{"数据",
                                    {{"名称", "数量", "备"},
                                     {"a", "n:1", "x"},
                                     {"小计", "n:1", ""},
                                     {"b", "n:2", "y"},
                                     {"只有一格", "", ""},
                                     {"=SUM(B2)", "n:3", "z"},
                                     {"c", "n:3", "出生日期"},
                                     {"d", "n:4", "w"},
                                     {"审核人：张三", "", ""},
                                     {"", "", ""},
                                     {"e", "n:5", "v"}}}});
  EXPECT_EQ(summary(p), "A=名称:text B=数量:integer C=备:text | H1 2..8 n7");
  // With no data rows the end lies one before the start, 2..1.
  EXPECT_EQ(summary(parse({{"数据", {{"a", "b"}}}})), "A=a:text B=b:text | H1 2..1 n0");
}

TEST(ParserPieces, ColumnLettersAndReferences) {
  EXPECT_EQ(parse_excel_column_letters("A"), 0u);
  EXPECT_EQ(parse_excel_column_letters("z"), 25u);
  EXPECT_EQ(parse_excel_column_letters("AA"), 26u);
  EXPECT_EQ(parse_excel_column_letters(""), UINT64_MAX);
  try {
    parse_excel_column_letters("A1");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "无效的列字母: A1");
  }
  // These lie at the changes of length, Z to AA and ZZ to AAA; 16383 is XFD, Excel's last column.
  for (std::uint64_t i : {0u, 25u, 26u, 701u, 702u, 16383u}) {
    EXPECT_EQ(parse_excel_column_letters(excel_column_letters(i)), i);
  }
  EXPECT_EQ(excel_column_letters(27), "AB");

  using Ref = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  // The pair is zero-based with the row first, so B3 is row 2, column 1.
  EXPECT_EQ(parse_cell_reference("B3"), Ref({2, 1}));
  EXPECT_EQ(parse_cell_reference("$aa$10"), Ref({9, 26}));
  EXPECT_EQ(parse_cell_reference("B"), Ref());
  EXPECT_EQ(parse_cell_reference("3"), Ref());
  // Rows count from 1, so A0 is refused; 4294967296 is one more than 32 bits hold.
  EXPECT_EQ(parse_cell_reference("A0"), Ref());
  EXPECT_EQ(parse_cell_reference("A4294967296"), Ref());

  EXPECT_TRUE(has_currency_prefix("$1"));
  EXPECT_TRUE(has_currency_prefix("￥1"));
  EXPECT_TRUE(has_currency_prefix("GBP"));
  EXPECT_TRUE(has_currency_prefix("元"));
  // US is only part of USD, and lower case doesn't match.
  EXPECT_FALSE(has_currency_prefix("US"));
  EXPECT_FALSE(has_currency_prefix("usd 1"));
}

}  // namespace
}  // namespace tallow::data_table
