/*
 * Checks that append_crash_log creates missing folders, adds each text to crash.log under a UTC
 * time header and reports file system failures as OsError with their errno. A manual clock
 * replaces the real one, so the whole file can be compared as text.
 */
#include "app/crash_log.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/fs.h"
#include "base/time.h"
#include "support/temp_files.h"

namespace tallow::app {
namespace {

TEST(CrashLogTest, EntriesAreAppendedFramedAndFolderIsCreated) {
  auto dir = base::TempDir::create();
  const auto folder = dir.path() / "data" / "root";  // neither exists yet
  base::ManualClock clock({1709622489, 120000000});  // 2024-03-05T07:08:09.120
  base::ScopedClockOverride use_clock(clock);

  const auto file = append_crash_log(folder, "staging failed:\nline two");
  EXPECT_EQ(file, folder / "crash.log");
  // A whole second: the header then shows no fraction, 07:08:10 against 07:08:09.120 before.
  clock.set({1709622490, 0});
  append_crash_log(folder, "second start");

  EXPECT_EQ(testing::read_file(file),
            "=== 2024-03-05T07:08:09.120+00:00 ===\nstaging failed:\nline two\n\n"
            "=== 2024-03-05T07:08:10+00:00 ===\nsecond start\n\n");
}

TEST(CrashLogTest, UnusableFolderIsAnOsErrorAndWritesNothing) {
  auto dir = base::TempDir::create();
  const auto blocker = dir.path() / "not-a-folder";
  std::ofstream(blocker) << "x";
  try {
    // The parent is a regular file, so no folder can be made under it.
    append_crash_log(blocker / "sub", "text");
    FAIL() << "expected an error";
  } catch (const base::OsError& e) {
    EXPECT_EQ(e.code(), ENOTDIR);
    EXPECT_STREQ(e.what(), "Not a directory (os error 20)");
  }
  EXPECT_EQ(testing::read_file(blocker), "x");
}

TEST(CrashLogTest, FailedWriteIsAnOsError) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto dir = base::TempDir::create();
  std::filesystem::create_symlink("/dev/full", dir.path() / "crash.log");  // every write fails
  try {
    // The folder exists already, so it is the write that fails, as ENOSPC shows.
    append_crash_log(dir.path(), "text");
    FAIL() << "expected an error";
  } catch (const base::OsError& e) {
    EXPECT_EQ(e.code(), ENOSPC);
  }
}

}  // namespace
}  // namespace tallow::app
