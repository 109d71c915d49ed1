/*
 * Builds one-entry archives with names that may point outside the target folder and checks which
 * ones extract_zip_safely refuses. It then looks on disk to confirm where files did and did not
 * land.
 */
#include "zip/zip_extract.h"

#include <gtest/gtest.h>

#include <string>

#include "base/fs.h"
#include "support/temp_files.h"
#include "support/zip_builder.h"

namespace tallow::zip {
namespace {

namespace fs = std::filesystem;

TEST(ZipSlipTest, NamesThatLeaveTheFolderAreRefused) {
  base::TempDir dir = base::TempDir::create("zip-slip-");
  struct Case {
    const char* name;
    bool refused;
  } cases[] = {
      {"../x/y.dll", true},    {"..\\..\\evil.exe", true}, {"C:\\Windows\\x", true},
      {"/etc/cron.d/x", true}, {"a/../../b", true},        {"a/../b.exe", false},
      {"./c/d.txt", false},
  };
  // The archive is overwritten on each pass but the output folder is shared, so files from
  // accepted names remain for the checks after the loop.
  for (const Case& c : cases) {
    const fs::path zip = dir.path() / "p.zip";
    base::write_file_atomic(zip, testing::ZipBuilder().add(c.name, "data").build());
    const fs::path out = dir.path() / "out";
    try {
      extract_zip_safely(zip, out);
      EXPECT_FALSE(c.refused) << c.name;
    } catch (const Error& e) {
      EXPECT_TRUE(c.refused) << c.name << ": " << e.text();
      EXPECT_EQ(e.text(), std::string("zip 条目路径越界(可能为 zip slip 攻击): ") + c.name);
    }
  }
  EXPECT_EQ(testing::read_file(dir.path() / "out" / "b.exe"), "data");
  // These are the places where ../x/y.dll and a/../../b would land if they were joined to the
  // output folder.
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
  EXPECT_FALSE(fs::exists(dir.path() / "b"));
  try {
    extract_zip_safely(dir.path() / "none.zip", dir.path() / "out");
    ADD_FAILURE() << "a missing archive unpacked";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "打开 zip 文件失败: No such file or directory (os error 2)");
  }
}

}  // namespace
}  // namespace tallow::zip
