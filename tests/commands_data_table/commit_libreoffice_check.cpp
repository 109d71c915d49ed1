// Workbooks that the extraction commit wrote through our office tool, in each mode, opened by
// LibreOffice (headless, converted to CSV): the package is valid beyond our own reader and the
// rows come out in the order the commit left them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.h"
#include "commit_fixture.h"
#include "support/fake_office_tool.h"

namespace tallow::commands::data_table {
namespace {

using ::testing::HasSubstr;

// The first cell of each CSV line below the header, unquoted; rows the writers blanked (their
// cells set to a space) are left out.
std::vector<std::string> first_column(const std::string& csv) {
  std::vector<std::string> out;
  std::istringstream lines(csv);
  std::string line;
  for (bool header = true; std::getline(lines, line); header = false) {
    if (header) continue;
    std::string cell = line.substr(0, line.find(','));
    if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"') {
      cell = cell.substr(1, cell.size() - 2);
    }
    if (cell.find_first_not_of(' ') == std::string::npos) continue;
    out.push_back(cell);
  }
  return out;
}

struct CommitLibreOfficeCheck : CommitFixture {
  // The data sheet as LibreOffice reads it.
  std::string libreoffice_csv(const std::string& name) {
    const fs::path out = tmp.path() / ("out-" + name);
    const fs::path copy = tmp.path() / (name + ".xlsx");
    fs::copy_file(workbook(table), copy, fs::copy_options::overwrite_existing);
    base::ProcessOptions options;
    options.argv = {"soffice",
                    "-env:UserInstallation=file://" + (tmp.path() / "lo-profile").string(),
                    "--headless",
                    "--convert-to",
                    "csv:Text - txt - csv (StarCalc):44,34,76,1",
                    "--outdir",
                    out.string(),
                    copy.string()};
    options.inherit_env = true;
    options.env = {{"HOME", tmp.path().string()}};
    // A first start of LibreOffice with a new profile took over two minutes on a loaded machine.
    options.timeout = std::chrono::seconds(300);
    const base::ProcessResult result = base::run_process(options);
    EXPECT_TRUE(result.success()) << result.stdout_data << result.stderr_data;
    return testing::read_file(out / (name + ".csv"));
  }
};

TEST_F(CommitLibreOfficeCheck, EachModeLeavesAWorkbookLibreOfficeOpens) {
  // Rows already there, so the commits go through the office tool's batch.
  ASSERT_THAT(append(table, {{"旧", "1", "甲"}}, file_b), HasSubstr("first_new_row"));
  testing::FakeOfficeTool tool(testing::FakeOfficeTool::Presence::Real);
  const Pending initial = open(file_a);
  ASSERT_THAT(commit(initial, {{"苹果", "3", "烟台"}, {"梨", "4", "莱阳"}}), HasSubstr("journalId"));
  EXPECT_EQ(first_column(libreoffice_csv("initial")),
            (std::vector<std::string>{"旧", "苹果", "梨"}));

  const Pending again = open(file_a, "reextract");
  ASSERT_THAT(commit(again, {{"桃", "5", "肥城"}}), HasSubstr("journalId"));
  EXPECT_EQ(first_column(libreoffice_csv("reextract")), (std::vector<std::string>{"旧", "桃"}));
}

}  // namespace
}  // namespace tallow::commands::data_table
