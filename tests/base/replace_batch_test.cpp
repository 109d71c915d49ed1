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

}  // namespace
}  // namespace tallow::base
