// A workbook our writer made, opened by LibreOffice (headless, converted to CSV): the package is
// valid beyond our own reader, and the cells, merges and number formats come out as written.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/fs.h"
#include "base/process.h"
#include "data_table/workbook_writer.h"
#include "support/storage_testing.h"

namespace tallow::data_table {
namespace {

MetaField field(const char* name, const char* type, const char* group = nullptr) {
  MetaField f;
  f.name = name;
  f.type = type;
  if (group != nullptr) {
    f.group_id = "g_1";
    f.group_label = group;
    f.semantic_path = std::string(group) + "/" + name;
    f.header_rowspan = 1;
  } else {
    f.header_rowspan = 2;
  }
  return f;
}

TEST(LibreOfficeOpensOurWorkbook, CellsComeBackAsWritten) {
  const base::TempDir tmp = base::TempDir::create("libreoffice-check-");
  const auto workbook = tmp.path() / "表.xlsx";

  DataTableMeta meta;
  meta.header_rows = 2;
  meta.fields = {field("名称", "text"),           field("数量", "integer", "金额"),
                 field("单价", "number", "金额"), field("比例", "percentage", "金额"),
                 field("日期", "date"),           field("是否", "boolean")};
  DataTableWorkbook book;
  for (const MetaField& f : meta.fields) {
    book.headers.push_back(f.name);
    book.types.push_back(f.type);
  }
  book.meta = meta;
  book.rows = {{"苹果", "1234", "12.5", "0.5", "2024-01-01", "是"},
               {"梨, \"x\"", "-3", "1e3", "0.125", "", "no"}};
  book.header = {"", "<b>报表</b>", ""};
  book.footer = {"", "第 <page/> 页", ""};
  write_data_table_workbook(workbook, book);

  base::ProcessOptions options;
  options.argv = {"soffice",
                  "-env:UserInstallation=file://" + (tmp.path() / "profile").string(),
                  "--headless",
                  "--convert-to",
                  "csv:Text - txt - csv (StarCalc):44,34,76,1",
                  "--outdir",
                  (tmp.path() / "out").string(),
                  workbook.string()};
  options.inherit_env = true;
  options.env = {{"HOME", tmp.path().string()}};
  options.timeout = std::chrono::seconds(120);
  const base::ProcessResult result = base::run_process(options);
  ASSERT_TRUE(result.success()) << result.stdout_data << result.stderr_data;

  // Text cells come out quoted; numbers and dates (serials) unquoted, as their formats show them;
  // merged cells once.
  EXPECT_EQ(testing::read_file(tmp.path() / "out" / "表.csv"),
            "\"名称\",\"金额\",,,\"日期\",\"是否\"\n"
            ",\"数量\",\"单价\",\"比例\",,\n"
            "\"苹果\",\"1,234\",12.50,50.00%,2024-01-01,TRUE\n"
            "\"梨, \"\"x\"\"\",-3,\"1,000.00\",12.50%,,FALSE\n");
}

}  // namespace
}  // namespace tallow::data_table
