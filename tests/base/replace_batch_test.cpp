#include "base/replace_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/fs.h"
#include "support/temp_files.h"

namespace tallow::base {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Batches below and above the size that is synced before its renames, the first file replacing
// one or taking a free name.
TEST(ReplaceBatch, ReplacesOrCreatesEveryFileAndLeavesNoTemporaryFile) {
  for (const int count : {1, 4, 5, 40}) {
    for (const int replaced : {0, 1}) {
      SCOPED_TRACE(count);
      SCOPED_TRACE(replaced);
      TempDir dir = TempDir::create();
      std::vector<std::string> expected;
      ReplaceBatch batch;
      for (int i = 0; i < count; ++i) {
        const fs::path target = dir.path() / (std::to_string(i) + ".json");
        if (i % 2 == replaced) std::ofstream(target) << "old content that is longer";
        batch.add(target, "new " + std::to_string(i));
        expected.push_back(target.filename().string());
      }
      if (replaced == 0) {
        EXPECT_EQ(testing::read_file(dir.path() / "0.json"), "old content that is longer");
      }
      batch.commit();
      EXPECT_TRUE(batch.empty());
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(names_in(dir.path()), expected);
      for (int i = 0; i < count; ++i) {
        EXPECT_EQ(testing::read_file(dir.path() / (std::to_string(i) + ".json")),
                  "new " + std::to_string(i));
      }
    }
  }
}

TEST(ReplaceBatch, UncommittedOrFailedFilesKeepTheirOldContent) {
  TempDir dir = TempDir::create();
  const fs::path kept = dir.path() / "kept.json";
  std::ofstream(kept) << "old";
  {
    ReplaceBatch batch;
    batch.add(kept, "new");
    EXPECT_THROW(batch.add(dir.path() / "missing" / "x.json", "x"), OsError);
  }
  EXPECT_EQ(testing::read_file(kept), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"kept.json"});

  // A target that became a folder fails its rename; the files before it are replaced, the
  // others keep what they had and no temporary file stays.
  const fs::path first = dir.path() / "first.json", blocked = dir.path() / "blocked",
                 last = dir.path() / "last.json";
  std::ofstream(last) << "old last";
  {
    ReplaceBatch batch;
    batch.add(first, "new first");
    batch.add(blocked, "new blocked");
    batch.add(last, "new last");
    fs::create_directories(blocked / "inside");
    EXPECT_THROW(batch.commit(), OsError);
  }
  EXPECT_EQ(testing::read_file(first), "new first");
  EXPECT_EQ(testing::read_file(last), "old last");
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"blocked", "first.json", "kept.json", "last.json"}));
}

// The replaced files are held open until the closer takes them; a closer with room for only a few
// makes the batch hand them over in chunks. Every descriptor is closed afterwards, on success and
// on failure alike.
TEST(ReplaceBatch, HeldDescriptorsAreAllClosedInChunksBelowTheLimit) {
  for (const std::size_t limit : {1, 3, 1000}) {
    SCOPED_TRACE(limit);
    BackgroundCloser closer(limit);
    TempDir dir = TempDir::create();
    const std::size_t before = open_descriptors();
    {
      ReplaceBatch batch(closer);
      for (int i = 0; i < 40; ++i) {
        const fs::path target = dir.path() / (std::to_string(i) + ".json");
        std::ofstream(target) << "old " << i;
        batch.add(target, "new " + std::to_string(i));
      }
      batch.commit();
    }
    closer.wait_idle();
    EXPECT_EQ(open_descriptors(), before);
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(testing::read_file(dir.path() / (std::to_string(i) + ".json")),
                "new " + std::to_string(i));
    }

    // A rename that fails midway: what was held so far is still closed.
    const fs::path blocked = dir.path() / "blocked";
    {
      ReplaceBatch batch(closer);
      for (int i = 0; i < 10; ++i) batch.add(dir.path() / (std::to_string(i) + ".json"), "again");
      batch.add(blocked, "x");
      batch.add(dir.path() / "20.json", "never");
      fs::create_directories(blocked / "inside");
      EXPECT_THROW(batch.commit(), OsError);
    }
    closer.wait_idle();
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(testing::read_file(dir.path() / "9.json"), "again");
    EXPECT_EQ(testing::read_file(dir.path() / "20.json"), "new 20");
  }
}

}  // namespace
}  // namespace tallow::base
