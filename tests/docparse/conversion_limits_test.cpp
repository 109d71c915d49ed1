// The bounds of one conversion: the zip part data inflated in all, each read of a part counted,
// and the text returned. The packages are built here, small on disk, under the ratio cap.
#include <gtest/gtest.h>

#include <string>

#include "docparse/dispatch.h"
#include "support/document_bombs.h"
#include "support/temp_files.h"
#include "support/zip_builder.h"

namespace tallow::docparse {
namespace {

using testing::docx_package;
using testing::kMiB;
using testing::low_entropy_text;
constexpr const char* kTooLarge = "文档过大，已停止解析（解压后超过 256 MiB）";
constexpr const char* kTextTooLong = "文档文本过长（超过 64 MiB）";

// An XLSX whose `sheets` sheets all name one part of about 7 MiB (below the size where the ratio
// cap applies), mostly text the reader skips.
std::string shared_part_xlsx(std::size_t sheets) {
  return testing::xlsx_sheets_of_one_part(sheets, 7 * kMiB);
}

std::string outcome(const std::filesystem::path& path) {
  try {
    const ParsedDocument doc = parse_document_file(path);
    return "ok, " + std::to_string(doc.sections.size()) + " sections";
  } catch (const DocParseError& e) {
    return e.what();
  }
}

TEST(ConversionLimits, InflatedDataAndTextAreBoundedPerConversion) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* outcome;
  };
  const Case cases[] = {
      // One document.xml of 300 MiB: reading stops at the budget.
      {"bomb.docx", docx_package(300, 200), kTooLarge},
      // 40 reads of one 7 MiB part pass the budget although the part alone is small.
      {"shared.xlsx", shared_part_xlsx(40), kTooLarge},
      // Two reads of it stay under the budget.
      {"two.xlsx", shared_part_xlsx(2), "ok, 2 sections"},
      // 68 MiB of paragraphs inflate within the budget, but their text passes 64 MiB.
      {"long.docx", docx_package(68, 1000), kTextTooLong},
  };
  testing::TempFiles files;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.bytes.size(), 6 * kMiB);
    EXPECT_EQ(outcome(files.write(c.name, c.bytes)), c.outcome);
  }
}

TEST(ConversionLimits, TheTabularEntryIsBoundedToo) {
  testing::TempFiles files;
  const std::filesystem::path bomb = files.write("bomb.xlsx", [] {
    testing::ZipBuilder zip;
    zip.add("xl/workbook.xml",
            R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
            R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
            R"(<sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)");
    zip.add(
        "xl/_rels/workbook.xml.rels",
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
        "</Relationships>");
    zip.add(testing::repeated_deflate_entry(
        "xl/worksheets/sheet1.xml",
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData/><extLst>)",
        low_entropy_text(kMiB), 300, "</extLst></worksheet>"));
    return zip.build();
  }());
  try {
    parse_tabular_document_range(bomb, TabularRangeOptions{});
    ADD_FAILURE() << "converted";
  } catch (const DocParseError& e) {
    EXPECT_EQ(e.kind(), DocParseErrorKind::TooLarge);
    EXPECT_STREQ(e.what(), kTooLarge);
  }
}

}  // namespace
}  // namespace tallow::docparse
