#include "seed/seed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "base/fs.h"
#include "base/ids.h"
#include "db/connection.h"
#include "sqlite/sqlite.h"
#include "support/storage_testing.h"

namespace tallow::seed {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

using SeedTest = testing::ProfileDatabaseTest;

TEST_F(SeedTest, NewProfileGetsWorkspaceWelcomeFileAndLibraryOnce) {
  EXPECT_TRUE(seed_default_workspace(conn, profile));
  EXPECT_TRUE(seed_default_template_library(conn, profile));

  EXPECT_EQ(text("SELECT name || '|' || type || '|' || icon || '|' || description || '|' || locked "
                 "FROM workspaces"),
            "默认空间|personal|folder|Tallowmere 自动创建的默认工作空间|0");
  EXPECT_EQ(text("SELECT name || '|' || icon || '|' || description || '|' || locked FROM "
                 "template_libraries"),
            "模板库|template_library|系统默认模板库 — 存放数据表模板与文件模板|1");
  const std::string ws = text("SELECT id FROM workspaces");
  EXPECT_EQ(text("SELECT name || '|' || kind || '|' || mime_type || '|' || resource_kind || '|' || "
                 "rel_path || '|' || "
                 "ifnull(parent_id, '-') FROM resources"),
            "欢迎使用.md|file|text/markdown|markdown|欢迎使用.md|-");
  const std::string rid = text("SELECT id FROM resources");
  const fs::path blob = profile / "workspaces" / ws / ".velko" / "blobs" / rid / "欢迎使用.md";
  EXPECT_EQ(read_file(blob), std::string(welcome_document()));

  // Switching the profile in again adds nothing.
  EXPECT_FALSE(seed_default_workspace(conn, profile));
  EXPECT_FALSE(seed_default_template_library(conn, profile));
  EXPECT_EQ(
      count(
          "SELECT (SELECT COUNT(*) FROM workspaces) + (SELECT COUNT(*) FROM template_libraries) + "
          "(SELECT COUNT(*) FROM resources)"),
      3);

  // Each function looks only at its own table.
  conn.execute("DELETE FROM template_libraries");
  EXPECT_FALSE(seed_default_workspace(conn, profile));
  EXPECT_TRUE(seed_default_template_library(conn, profile));
  conn.execute("DELETE FROM resources");
  conn.execute("DELETE FROM workspaces");
  EXPECT_TRUE(seed_default_workspace(conn, profile));
  EXPECT_FALSE(seed_default_template_library(conn, profile));
  EXPECT_EQ(count("SELECT COUNT(*) FROM resources"), 1);
}

TEST_F(SeedTest, WelcomeDocumentIsMarkdownWithCrlfLines) {
  const std::string_view doc = welcome_document();
  EXPECT_EQ(doc.substr(0, 27), "# 欢迎使用 Tallowmere\r\n");
  for (std::size_t i = 0; i < doc.size(); ++i) {
    if (doc[i] == '\n') {
      ASSERT_TRUE(i > 0 && doc[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  EXPECT_TRUE(doc.ends_with("\r\n"));
  for (const char* heading :
       {"## 三步上手", "### 1. 配置 AI 模型(必做)", "### 2. 拖入文件,让 AI 读懂",
        "### 3. 唤起 AI 对话", "## 安全与隐私", "## 接下来"}) {
    EXPECT_NE(doc.find(std::string("\r\n") + heading + "\r\n"), std::string_view::npos) << heading;
  }
}

// Every draw gives the same bytes, so the ids the seed makes are known before it runs.
class FixedRandom : public base::RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override {
    std::fill(out.begin(), out.end(), std::uint8_t{0x5a});
  }
};

TEST_F(SeedTest, BlobFolderThatCannotBeCreatedLeavesRowsAndReportsTrue) {
  FixedRandom random;
  base::ScopedRandomOverride fixed(random);
  std::array<std::uint8_t, 16> bytes{};
  bytes.fill(0x5a);
  const std::string uuid = base::format_uuid_v4(bytes);
  const fs::path blobs = profile / "workspaces" / ("workspace-" + uuid) / ".velko" / "blobs";
  fs::create_directories(blobs.parent_path());
  std::ofstream(blobs) << "a file where the folder must be";

  EXPECT_TRUE(seed_default_workspace(conn, profile));
  EXPECT_EQ(count("SELECT COUNT(*) FROM workspaces"), 1);
  EXPECT_EQ(text("SELECT id FROM resources"), uuid);
  EXPECT_TRUE(fs::is_regular_file(blobs));
}

}  // namespace
}  // namespace tallow::seed
