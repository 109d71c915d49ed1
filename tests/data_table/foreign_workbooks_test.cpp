// Workbooks made by tools nobody here wrote: ExcelJS (two-row grouped headers, number formats,
// formulas, errors, a page header, a table placed away from A1) and LibreOffice (an OpenDocument
// spreadsheet saved as .xlsx), read by the parser and mirrored.
#include <gtest/gtest.h>

#include <string>

#include "data_table/mirror_sync.h"
#include "data_table/parser.h"
#include "db/connection.h"
#include "support/build_paths.h"
#include "support/storage_testing.h"

namespace tallow::data_table {
namespace {

const std::filesystem::path kFixtures = tallow::testing::fixtures_dir() / "data_table";

std::string shape(const ParsedDataSheet& p) {
  std::string out;
  for (const ParsedColumn& c : p.columns) {
    out += c.column + ":" + c.name + ":" + c.type + ":" + c.semantic_path.value_or("-") + " ";
  }
  return out + "| H" + std::to_string(p.header_rows) + " " + std::to_string(p.data_start_row) +
         ".." + std::to_string(p.data_end_row) + " n" + std::to_string(p.data_row_count);
}

// The mirror's rows, each column as SQLite's quote() of its value.
std::string mirrored(const std::filesystem::path& workbook) {
  sqlite::Connection conn = db::open_in_memory_database();
  conn.execute_batch(
      "INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at,"
      " updated_at, manifest_path) VALUES ('t', 'ws', 'file', 'spreadsheet', 't.xlsx',"
      " 't.xlsx', 't', 't', 'm')");
  sync_xlsx_to_sqlite(conn, workbook, "t", MirrorRebuild::Always, SidecarColumns::Ignore);
  const auto names = conn.query_map("SELECT name FROM pragma_table_info('data_t')",
                                    [](sqlite::Statement& s) { return s.get<std::string>(0); });
  std::string expr;
  for (const std::string& n : names) {
    if (!expr.empty()) expr += " || ',' || ";
    expr += "quote(\"" + n + "\")";
  }
  return testing::query_text(
      conn, "SELECT group_concat(r, ' | ') FROM (SELECT " + expr + " AS r FROM data_t)");
}

TEST(ForeignWorkbooks, ExcelJsGroupedHeader) {
  const auto path = kFixtures / "exceljs_grouped.xlsx";
  const ParsedDataSheet p = parse_data_table_xlsx(path, std::nullopt);
  EXPECT_EQ(shape(p),
            "A:编号:text:- B:单价:number:金额/单价 C:税率:number:金额/税率 "
            "D:合计:number:金额/合计 E:日期:datetime:- F:完成:boolean:- | H2 3..6 n4");
  EXPECT_EQ(p.columns[1].group_id, "g_r0_c1");  // 编号 is text: the 小计 row is sampled too
  EXPECT_EQ(p.chart_sheet, "图表");
  EXPECT_EQ(mirrored(path),
            "'1',12.5,0.13,14.125,'2024-01-15 00:00:00','true' | "
            "'2',8.0,0.06,8.48,'2024-02-01 12:00:00','false' | "
            "'3',NULL,0.1,0.0,'2024-03-03 00:00:00','true'");
}

TEST(ForeignWorkbooks, ExcelJsTableAwayFromA1ReadsLikeOneAtA1) {
  const ParsedDataSheet at_a1 =
      parse_data_table_xlsx(kFixtures / "exceljs_grouped.xlsx", std::nullopt);
  const ParsedDataSheet moved =
      parse_data_table_xlsx(kFixtures / "exceljs_offset.xlsx", std::nullopt);
  EXPECT_EQ(shape(moved), shape(at_a1));
  EXPECT_EQ(mirrored(kFixtures / "exceljs_offset.xlsx"),
            mirrored(kFixtures / "exceljs_grouped.xlsx"));
}

TEST(ForeignWorkbooks, LibreOfficeSpreadsheetSavedAsXlsx) {
  const auto path = kFixtures / "libreoffice_ods.xlsx";
  const ParsedDataSheet p = parse_data_table_xlsx(path, std::nullopt);
  EXPECT_EQ(shape(p),
            "A:名称:text:- B:单价:number:金额/单价 C:税率:number:金额/税率 D:合计:number:金额/合计 "
            "E:日期:datetime:- F:时间:time:- G:完成:integer:- | H2 3..6 n4");
  // LibreOffice stores booleans as the numbers 1 and 0 under a boolean number format.
  EXPECT_EQ(mirrored(path),
            "'苹果',12.5,0.13,14.13,'2024-01-15 00:00:00','08:30:00',1.0 | "
            "'梨',-3.0,0.06,1000.0,'2024-02-01 12:00:00','23:59:59',0.0 | "
            "'桃',0.1,1.0,0.0,'1900-03-01 00:00:00','00:00:01',1.0");
}

}  // namespace
}  // namespace tallow::data_table
