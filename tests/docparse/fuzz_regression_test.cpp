// Inputs the fuzzers found: each must fail with a workbook error, never crash or hang. The file
// name starts with the format it is read as.
#include <gtest/gtest.h>

#include <filesystem>

#include "docparse/workbook.h"
#include "support/build_paths.h"

namespace tallow::docparse {
namespace {

TEST(FuzzRegressions, EachInputFailsCleanly) {
  const std::pair<std::string_view, WorkbookFormat> formats[] = {{"xlsx-", WorkbookFormat::Xlsx},
                                                                 {"xlsb-", WorkbookFormat::Xlsb},
                                                                 {"xls-", WorkbookFormat::Xls},
                                                                 {"ods-", WorkbookFormat::Ods}};
  std::size_t seen = 0;
  for (const auto& file : std::filesystem::directory_iterator(
           tallow::testing::fixtures_dir().string() + "/docparse/fuzz")) {
    const std::string name = file.path().filename();
    for (const auto& [prefix, format] : formats) {
      if (!name.starts_with(prefix)) continue;
      ++seen;
      try {
        const auto workbook = open_workbook_as(file.path(), format);
        for (std::size_t i = 0; i < workbook->sheet_names().size(); ++i) workbook->read_sheet(i);
      } catch (const WorkbookError&) {}
    }
  }
  EXPECT_GT(seen, 0u);
}

}  // namespace
}  // namespace tallow::docparse
