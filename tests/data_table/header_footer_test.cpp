// Page header and footer sections as Excel codes, and their stored row.
#include <gtest/gtest.h>

#include <string>

#include "data_table/header_footer.h"
#include "db/connection.h"

namespace tallow::data_table {
namespace {

// Checks how left, center and right HTML fragments become one Excel header or footer code string,
// how CSS colors and tag attributes are parsed, and how the record is kept in SQLite. The first
// two tests are tables of input and exact output with no shared state. The row test has its own
// in-memory database: it upserts the same record twice, reads it back, then alters the stored
// cells with raw SQL to see how the loader treats odd values.
TEST(ComposeExcelHeaderFooter, TurnsSectionHtmlIntoCodes) {
  // An empty section yields no code, while a single space still opens one. Bold, italic, underline
  // and strike are toggles, so <b>Total</b> gives &BTotal&B, and a style left open is switched off
  // at the section's end. A line break repeats the section code on the new line.
  const struct {
    const char* left;
    const char* center;
    const char* right;
    // Pixel sizes are taken times 3/4 and rounded to points: 16px gives 12, 9px is 6.75 and gives
    // 7, while 12pt stays 12. Closing an inner color brings back the outer one, but an outermost
    // color or size has nothing to return to, so no code follows.
    const char* expected;
  } cases[] = {
      {"", "", "", ""},
      {"", "第 <page/> 页 / 共 <pages/> 页", "", "&C第 &P 页 / 共 &N 页"},
      {"<b>Total</b> <i>x", "", "", "&L&BTotal&B &Ix&I"},
      {"", "a<br>b", "", "&Ca\n&Cb"},
      {"", "", "<span data-f='page'>1</span> of <span data-f='pages'>9</span>", "&R&P of &N"},
      {"<span data-f='Page'>1</span>x", "", "", "&Lx"},
      {"<span style='color:#f00;font-size:16px'>x</span>y", "", "", "&L&KFF0000&12xy"},
      {"<span style='font-weight:bold'>x</span>y", "", "", "&L&Bx&By"},
      {"<span style='color:red'>a<span style='color:blue'>b</span>c</span>", "", "",
       "&L&KFF0000a&K0000FFb&KFF0000c"},
      {"<font color='navy' size='9' face='Arial'>x</font>", "", "", "&L&\"Arial\"&14&K000080x"},
      {"<font size=3>x</font>", "", "", "&Lx"},
      {"<span style='font-size:9px'>x</span>", "", "", "&L&7x"},
      {"<span style='font-size:12pt;color:rgb(0, 128, 255)'>x", "", "", "&L&12&K0080FFx"},
      {"<p>a</p><div>b</div>", "", "", "&Lab"},
      {"a<b", "", "", "&La&B&B"},
      {"</span>x", "", "", "&Lx"},
      // Sections together, other switches and fonts.
      {"l", " ", "<u>r</u><S>s</S>", "&Ll&C &R&Ur&U&Ss&S"},
      {"<span style=\"font-family: 'Times New Roman', serif; text-decoration: underline "
       "line-through\">x</span>",
       "", "", "&L&\"Times New Roman\"&U&Sx&U&S"},
      {"<date/><time/><file/><sheet/><br/>z", "", "", "&L&D&T&F&A\n&Lz"},
      // Attributes are matched by their whole name, never inside another name or a value.
      {"<span xdata-f='page'>1</span>x", "", "", "&L1x"},
      {"<span title='data-f=page'>1</span>x", "", "", "&L1x"},
      {"<span class=a DATA-F = pages>9</span>x", "", "", "&L&Nx"},
      {"<span xstyle='color:red' style='color:blue'>x</span>", "", "", "&L&K0000FFx"},
      {"<font xcolor='red' data-face='Arial'>x</font>", "", "", "&Lx"},
  };
  for (const auto& c : cases) {
    // The three inputs are printed because every row fails at this same source line.
    EXPECT_EQ(compose_excel_header_footer(c.left, c.center, c.right), c.expected)
        << c.left << "|" << c.center << "|" << c.right;
  }
}

TEST(ParseCssColorHex, KnowsTheFormsOfTheTable) {
  const struct {
    const char* value;
    const char* expected;  // nullptr: no colour
  } cases[] = {
      {"#f0a", "FF00AA"},
      {"#xyz", "XXYYZZ"},
      {"#12zz34", "12ZZ34"},
      {" green ", "00FF00"},
      {"rgb(255, 0, 128)", "FF0080"},
      {"rgb(+1,2,3)", "010203"},
      {"rgb(1,2)", nullptr},
      {"#", nullptr},
      {"#ab", nullptr},
      {"orange", nullptr},
      {"#é", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = parse_css_color_hex(c.value);
    // A null expectation needs its own branch, since comparing text with a null C string is
    // undefined behavior.
    if (c.expected == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.value;
    } else {
      EXPECT_EQ(got, c.expected) << c.value;
    }
  }
  // Names match without regard to case and the quotes are dropped. An unquoted value or an
  // unclosed quote counts as not found, in line with the <font size=3> row above.
  EXPECT_EQ(find_html_attribute_value(" Face=\"Arial\" size='3'", "face"), "Arial");
  EXPECT_EQ(find_html_attribute_value(" size=3", "size"), std::nullopt);
  EXPECT_EQ(find_html_attribute_value(" size='3", "size"), std::nullopt);
  // The search passes over xface and goes on to the real attribute.
  EXPECT_EQ(find_html_attribute_value(" xface='A' face='B'", "face"), "B");
  EXPECT_EQ(find_html_attribute_value(" data-face='A'", "face"), std::nullopt);
  EXPECT_EQ(find_html_attribute_value(" title=\"face='A'\"", "face"), std::nullopt);
}

TEST(DataTableHeaderFooterRow, UpsertKeepsTheFirstCreationTime) {
  sqlite::Connection conn = db::open_in_memory_database();
  conn.execute_batch(
      "INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at,"
      " updated_at, manifest_path) VALUES ('tbl', 'ws', 'file', 'spreadsheet', 't.xlsx',"
      " 't.xlsx', 't', 't', 'm')");
  EXPECT_FALSE(load_data_table_header_footer(conn, "tbl").has_value());
  // The values are positional and follow the order of the JSON keys checked below, so swapping two
  // members of the same type would still compile but mix up their contents.
  DataTableHeaderFooter row{"tbl", "l", "c", "r", "fl", "fc", "fr", true, false, "t1", "t1"};
  upsert_data_table_header_footer(conn, row);
  row.header_left = "L2";
  row.different_odd_even = true;
  // Both times move to t2, so a stored t1 can come only from the first upsert.
  row.created_at = "t2";
  row.updated_at = "t2";
  upsert_data_table_header_footer(conn, row);
  const auto stored = load_data_table_header_footer(conn, "tbl");
  ASSERT_TRUE(stored);
  DataTableHeaderFooter expected = row;
  expected.created_at = "t1";
  EXPECT_EQ(*stored, expected);
  EXPECT_EQ(json::to_text(*stored),
            R"({"fileId":"tbl","headerLeft":"L2","headerCenter":"c","headerRight":"r",)"
            R"("footerLeft":"fl","footerCenter":"fc","footerRight":"fr","differentFirst":true,)"
            R"("differentOddEven":true,"createdAt":"t1","updatedAt":"t2"})");

  // Written past the storage functions: a number other than 0 and 1 must still load as true.
  conn.execute_batch("UPDATE data_table_header_footer SET different_first = 7");
  EXPECT_TRUE(load_data_table_header_footer(conn, "tbl")->different_first);
  // SQLite does not convert a blob to suit the column's type, so it reaches the loader as a blob
  // and must be refused.
  conn.execute_batch("UPDATE data_table_header_footer SET header_left = x'00'");
  try {
    load_data_table_header_footer(conn, "tbl");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(
        e.text().starts_with("查询 data_table_header_footer 失败: Invalid column type Blob"))
        << e.text();
  }
}

}  // namespace
}  // namespace tallow::data_table
