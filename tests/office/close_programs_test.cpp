// Ending office programs over a fake process table: the table order of the names, whole trees,
// refused kills, and this process's own tree left alone.
#include "office/close_programs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/error.h"
#include "platform/fake/fake_process_table.h"

namespace tallow::office {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

TEST(CloseProgramsTest, NamesComeInTableOrderWithTheirTreesEnded) {
  const int self = static_cast<int>(::getpid());
  platform::FakeProcessTable table;
  table.set_processes({
      {100, 1, "et.exe", ""},
      {101, 1, "et.exe", "et.exe"},
      {102, 100, "helper", "helper"},  // a child of a match goes with it
      {103, 1, "wpscloudlaunch.", "x"},  // the kernel's 15-byte cut of wpscloudlaunch.exe
      {104, 1, "wine-preloader", "WINWORD.EXE"},
      {105, 1, "wps.exe", ""},  // refused: left out
      {106, self, "EXCEL.EXE", ""},  // started by this process: never ended
      {107, 1, "excel.exe", ""},  // names compare exactly
      {108, 1, "bash", ""},
  });
  table.refuse_kill(105);
  EXPECT_THAT(force_close_office_programs(table),
              ElementsAre("WINWORD.EXE", "et.exe", "wpscloudlaunch.exe"));
  EXPECT_THAT(table.killed(), UnorderedElementsAre(100, 101, 102, 103, 104));
}

TEST(CloseProgramsTest, NothingRunningAndAnUnreadableTable) {
  platform::FakeProcessTable table;
  table.set_processes({{200, 1, "bash", "bash"}});
  EXPECT_THAT(force_close_office_programs(table), IsEmpty());
  EXPECT_THAT(table.killed(), IsEmpty());
  table.fail_listing("Permission denied (os error 13)");
  try {
    force_close_office_programs(table);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "检查进程失败: Permission denied (os error 13)");
  }
}

}  // namespace
}  // namespace tallow::office
