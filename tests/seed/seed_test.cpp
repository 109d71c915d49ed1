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

std::string fixed_uuid() {
  std::array<std::uint8_t, 16> bytes{};
  bytes.fill(0x5a);
  return base::format_uuid_v4(bytes);
}

// What a profile holds of the seed: the row counts of the seeded tables, the entries of
// `workspaces` and whether the journal is there.
std::string seed_state(testing::ProfileDatabaseTest& t) {
  std::string out = t.text(
      "SELECT (SELECT COUNT(*) FROM workspaces) || '/' || (SELECT COUNT(*) FROM resources) || '/' "
      "|| (SELECT COUNT(*) FROM resources_fts) || '/' || (SELECT COUNT(*) FROM "
      "template_libraries)");
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(t.profile / "workspaces", ec))
    out += " " + e.path().filename().string();
  if (fs::exists(seed_journal_path(t.profile))) out += " journal";
  return out;
}

// A step of the unit that fails leaves nothing: no row, no folder, no journal. The next seed,
// once the obstacle is gone, makes the whole unit.
TEST_F(SeedTest, AFailedStepKeepsNothingAndTheNextSeedMakesTheWholeUnit) {
  FixedRandom random;
  base::ScopedRandomOverride fixed(random);
  const std::string uuid = fixed_uuid();
  const fs::path ws_dir = profile / "workspaces" / ("workspace-" + uuid);
  const fs::path lib_dir = profile / "workspaces" / ("library-" + uuid);
  struct Case {
    fs::path obstacle;  // a file (or, for the blob, a folder) where the seed writes
    bool folder;
    bool library;
    std::string line;  // how standard error begins
  };
  const Case cases[] = {
      {ws_dir / ".velko", false, false, "[seed] create_workspace failed: failed to create dir "},
      {ws_dir / ".velko" / "manifests", false, false,
       "[seed] create welcome resource failed: io: "},
      {ws_dir / ".velko" / "blobs", false, false, "[seed] create blob dir failed "},
      {ws_dir / ".velko" / "blobs" / uuid / "欢迎使用.md", true, false,
       "[seed] write welcome blob failed "},
      {lib_dir / ".velko", false, true,
       "[seed] create_template_library failed: failed to create dir "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.folder) {
      fs::create_directories(c.obstacle);
    } else {
      testing::write_file(c.obstacle, "in the way");
    }
    ::testing::internal::CaptureStderr();
    const bool made = c.library ? seed_default_template_library(conn, profile)
                                : seed_default_workspace(conn, profile);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(made);
    EXPECT_TRUE(err.starts_with(c.line)) << err;
    EXPECT_EQ(seed_state(*this), "0/0/0/0");

    EXPECT_TRUE(c.library ? seed_default_template_library(conn, profile)
                          : seed_default_workspace(conn, profile));
    EXPECT_EQ(seed_state(*this),
              c.library ? "0/0/0/1 library-" + uuid : "1/1/1/0 workspace-" + uuid);
    conn.execute_batch(
        "DELETE FROM resources_fts; DELETE FROM resources; DELETE FROM workspaces; "
        "DELETE FROM template_libraries;");
    fs::remove_all(profile / "workspaces");
  }
}

// A journal left by a process that died inside a unit: the next seed keeps a root whose rows
// were committed and removes the files of one whose rows were not, then seeds what is missing.
TEST_F(SeedTest, TheNextSeedFinishesAnInterruptedUnit) {
  EXPECT_TRUE(seed_default_workspace(conn, profile));
  const std::string ws = text("SELECT id FROM workspaces");
  const fs::path half = profile / "workspaces" / "library-half";
  testing::write_file(half / ".velko" / "template_library.json", "{}");
  testing::write_file(profile / "outside", "x");

  // The committed workspace stays; the library without rows goes and is seeded anew.
  testing::write_file(seed_journal_path(profile), ws + "\nlibrary-half\n..\n");
  EXPECT_FALSE(seed_default_workspace(conn, profile));
  EXPECT_FALSE(fs::exists(half));
  EXPECT_FALSE(fs::exists(seed_journal_path(profile)));
  EXPECT_TRUE(fs::exists(profile / "outside"));
  EXPECT_EQ(seed_state(*this), "1/1/1/0 " + ws);
  EXPECT_TRUE(seed_default_template_library(conn, profile));

  // A workspace killed before its commit: its files go and a new one is made in its place.
  conn.execute_batch("DELETE FROM resources_fts; DELETE FROM resources; DELETE FROM workspaces;");
  testing::write_file(seed_journal_path(profile), ws + "\n");
  EXPECT_TRUE(seed_default_workspace(conn, profile));
  const std::string again = text("SELECT id FROM workspaces");
  EXPECT_NE(again, ws);
  EXPECT_FALSE(fs::exists(profile / "workspaces" / ws));
  EXPECT_EQ(count("SELECT COUNT(*) FROM resources WHERE workspace_id = '" + again + "'"), 1);
  EXPECT_FALSE(fs::exists(seed_journal_path(profile)));
}

}  // namespace
}  // namespace tallow::seed
