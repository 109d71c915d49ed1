// Rolling workbook backups beside the workbook.
#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "data_table/backup.h"
#include "support/storage_testing.h"

namespace tallow::data_table {
namespace {

using testing::read_file;
using testing::write_file;

// The number goes before the last extension only, so `a.b.xlsm` keeps `a.b` as its stem. A name
// without an extension gets `.xlsx`.
TEST(RollDataTableBackup, NamesTheBackupBesideTheWorkbook) {
  EXPECT_EQ(roll_data_table_backup("/w/Sales 2024.xlsx", 2), "/w/Sales 2024.bak.2.xlsx");
  EXPECT_EQ(roll_data_table_backup("/w/data", 1), "/w/data.bak.1.xlsx");
  EXPECT_EQ(roll_data_table_backup("/w/a.b.xlsm", 1), "/w/a.b.bak.1.xlsm");
  // Here the whole name counts as the extension and the stem is empty. `std::filesystem` splits it
  // the other way round, with `.xlsx` as the stem, so its result cannot be used as it is.
  EXPECT_EQ(roll_data_table_backup("/w/.xlsx", 3), "/w/.bak.3.xlsx");
}

TEST(BackupDataTableFile, KeepsThreeRollingCopies) {
  const base::TempDir tmp = base::TempDir::create("backup-test-");
  const auto plan = tmp.path() / "plan.xlsx";
  const auto bak = [&](int n) { return roll_data_table_backup(plan, n); };
  // Four rounds are one more than the copies kept: the fourth pushes v1 out, leaving v4, v3 and v2
  // in slots 1 to 3.
  for (int version = 1; version <= 4; ++version) {
    write_file(plan, "v" + std::to_string(version));
    EXPECT_EQ(backup_data_table_file(plan), bak(1));
  }
  EXPECT_EQ(read_file(bak(1)), "v4");
  EXPECT_EQ(read_file(bak(2)), "v3");
  EXPECT_EQ(read_file(bak(3)), "v2");
  EXPECT_FALSE(std::filesystem::exists(bak(4)));

  // Leftovers from 4 on go up to the first gap; a missing 2 leaves 3 as it was.
  write_file(bak(4), "old4");
  write_file(bak(5), "old5");
  write_file(bak(7), "old7");
  // Opens a gap at 2. The roll then moves v4 from 1 to 2 and has nothing to move into 3, so v2
  // stays there. Slots 4 and 5 are cleared, and the missing 6 ends the clean-up before it reaches
  // 7.
  std::filesystem::remove(bak(2));
  write_file(plan, "v5");
  backup_data_table_file(plan);
  EXPECT_EQ(read_file(bak(1)), "v5");
  EXPECT_EQ(read_file(bak(2)), "v4");
  EXPECT_EQ(read_file(bak(3)), "v2");
  EXPECT_FALSE(std::filesystem::exists(bak(4)));
  EXPECT_FALSE(std::filesystem::exists(bak(5)));
  EXPECT_EQ(read_file(bak(7)), "old7");
}

TEST(BackupDataTableFile, AMissingWorkbookCreatesNothing) {
  const base::TempDir tmp = base::TempDir::create("backup-test-");
  const auto missing = tmp.path() / "gone.xlsx";
  try {
    backup_data_table_file(missing);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "文件不存在: " + missing.string());
  }
  // The check for the workbook comes before any change on disk, so a failed call leaves no backup
  // behind.
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));

  // A folder where backup 3 belongs fails the roll with the system's text.
  const auto plan = tmp.path() / "plan.xlsx";
  write_file(plan, "v1");
  // Backup 2 has to exist, otherwise nothing would be moved to 3 and the folder there would not
  // matter.
  write_file(roll_data_table_backup(plan, 2), "v0");
  // The inner folder `x` keeps the obstacle from being empty, so it cannot be removed by a plain
  // delete.
  std::filesystem::create_directories(roll_data_table_backup(plan, 3) / "x");
  try {
    backup_data_table_file(plan);
    ADD_FAILURE();
  } catch (const Error& e) {
    // The text names the step that failed, from 2 to 3, followed by the system's message and error
    // number.
    EXPECT_EQ(e.text(), "滚动备份失败: " + roll_data_table_backup(plan, 2).string() + " → " +
                            roll_data_table_backup(plan, 3).string() +
                            " - Is a directory (os error 21)");
  }
}

}  // namespace
}  // namespace tallow::data_table
