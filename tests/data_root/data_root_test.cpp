/*
 * Checks how the data root is chosen from the executable's path: a `data` folder beside it wins
 * when usable, otherwise the per-user folder under XDG_DATA_HOME or HOME is answered. The fixture
 * points both candidates into one temporary tree, and the tests arrange files there, call the
 * resolver and look at what it returned and left on disk. Two marker files carry the state between
 * starts: `.migrating` while a copy is under way and `.portable_v1` once it is complete. The last
 * tests cover creating the root with private permissions and showing paths that are not valid
 * UTF-8.
 */
#include "data_root/data_root.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "base/fs.h"
#include "base/time.h"
#include "context/app_config.h"
#include "support/scoped_env.h"
#include "support/storage_testing.h"

namespace tallow::data_root {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

using testing::ScopedEnv;

// Neither `app_data` nor `portable` exists when a test begins, so each test makes just the state
// it needs. The executable itself is never created; only its path is passed on.
struct DataRootTest : ::testing::Test {
  // Must stay the first member: members are initialised in declaration order, and the paths below
  // are built from it.
  base::TempDir tmp = base::TempDir::create("data-root-test-");
  fs::path home = tmp.path() / "xdg";
  fs::path app_data = home / std::string(context::kIdentifier);
  fs::path exe_dir = tmp.path() / "install";
  fs::path exe = exe_dir / "tallowmere";
  fs::path portable = exe_dir / "data";
  // Keeps the per-user lookup inside the temporary tree instead of the real folder of whoever runs
  // the tests.
  ScopedEnv xdg{"XDG_DATA_HOME", home.c_str()};

  void SetUp() override { fs::create_directories(exe_dir); }
};

TEST_F(DataRootTest, PerUserFolderFollowsXdgThenHome) {
  EXPECT_EQ(resolve_data_root_for(exe), app_data);
  EXPECT_FALSE(fs::exists(app_data)) << "resolving never creates the per-user folder";
  EXPECT_FALSE(fs::exists(portable)) << "portable mode is never switched on by the program";

  const fs::path user_home = tmp.path() / "home";
  ScopedEnv h("HOME", user_home.c_str());
  {
    // A relative XDG_DATA_HOME is ignored, as if unset, so the answer comes from HOME.
    ScopedEnv relative("XDG_DATA_HOME", "relative/dir");
    EXPECT_EQ(resolve_data_root_for(exe),
              user_home / ".local" / "share" / std::string(context::kIdentifier));
  }
  ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(app_data_dir(), user_home / ".local" / "share" / std::string(context::kIdentifier));
  // With neither variable there is no per-user path left to build, and resolving reports an error
  // rather than guessing a folder.
  ScopedEnv no_home("HOME", nullptr);
  try {
    resolve_data_root_for(exe);
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "无法获取 app_data_dir: Unknown path");
  }
}

TEST_F(DataRootTest, FirstPortableStartCopiesThePerUserTree) {
  write_file(app_data / "profiles" / "user-1" / "index.sqlite", "db");
  write_file(app_data / "crash.log", "log");
  write_file(app_data / "profiles" / "user-1" / ".migrating", "must not travel");
  write_file(app_data / ".write_probe", "must not travel");
  write_file(tmp.path() / "outside" / "secret.txt", "outside");
  // The three links cover the three outcomes: a link to a file arrives as a plain file with the
  // target's bytes, while a link to a folder and a dangling link are left out.
  fs::create_symlink(tmp.path() / "outside" / "secret.txt", app_data / "linked.txt");
  fs::create_symlink(tmp.path() / "outside", app_data / "linked_dir");
  fs::create_symlink(tmp.path() / "missing", app_data / "dangling");
  // The empty folder is what asks for portable mode; the copy starts only because it already
  // stands there.
  fs::create_directories(portable);

  // Fixes the time so that `migrated_at` in the marker can be compared exactly.
  base::ManualClock clock(base::Timestamp{1767225600, 0});  // 2026-01-01T00:00:00Z
  base::ScopedClockOverride fixed(clock);
  EXPECT_EQ(resolve_data_root_for(exe), portable);

  EXPECT_EQ(read_file(portable / "profiles" / "user-1" / "index.sqlite"), "db");
  EXPECT_EQ(read_file(portable / "crash.log"), "log");
  EXPECT_EQ(read_file(portable / "linked.txt"), "outside");
  EXPECT_FALSE(fs::is_symlink(portable / "linked.txt"));
  // `symlink_status` looks at the entry itself. A plain `exists` follows links and would also be
  // false for a copied dangling link, hiding the mistake.
  EXPECT_FALSE(fs::exists(fs::symlink_status(portable / "linked_dir")))
      << "folder links are not followed";
  EXPECT_FALSE(fs::exists(fs::symlink_status(portable / "dangling")));
  // The marker name is skipped at any depth, here two folders down, not just at the top of the
  // tree.
  EXPECT_FALSE(fs::exists(portable / "profiles" / "user-1" / ".migrating"));
  EXPECT_FALSE(fs::exists(portable / ".write_probe"));
  EXPECT_FALSE(fs::exists(portable / ".migrating"));
  EXPECT_EQ(read_file(portable / ".portable_v1"),
            "migrated_from=" + app_data.string() + "\nmigrated_at=1767225600\nversion=v0.20.13\n");
  EXPECT_EQ(read_file(app_data / "crash.log"), "log") << "the per-user folder is left as it was";

  // Later starts use the folder as it is.
  fs::remove(app_data / "crash.log");
  // One file removed and one added in the per-user folder: neither change may reach the portable
  // folder, which shows that the copy runs once and is no sync.
  write_file(app_data / "index.sqlite", "new");
  EXPECT_EQ(resolve_data_root_for(exe), portable);
  EXPECT_FALSE(fs::exists(portable / "index.sqlite"));
  EXPECT_TRUE(fs::exists(portable / "crash.log"));
}

// Names that are not UTF-8 are copied as they are; the marker shows the folder with U+FFFD.
TEST_F(DataRootTest, PerUserFolderWhoseNameIsNotUtf8) {
  // The byte 0xFF cannot occur in UTF-8, so this folder name has no valid text form.
  const fs::path odd_home = tmp.path() / std::string("x\xff");
  const fs::path odd_app_data = odd_home / std::string(context::kIdentifier);
  ScopedEnv odd("XDG_DATA_HOME", odd_home.c_str());
  write_file(odd_app_data / "profiles" / std::string("n\xfe.txt"), "odd");
  fs::create_directories(portable);

  EXPECT_EQ(resolve_data_root_for(exe), portable);
  EXPECT_EQ(read_file(portable / "profiles" / std::string("n\xfe.txt")), "odd");
  const std::string marker = read_file(portable / ".portable_v1");
  const std::string shown = (tmp.path() / "x\uFFFD" / std::string(context::kIdentifier)).string();
  // Only the first line is compared, because the clock is not fixed here and `migrated_at` varies.
  EXPECT_EQ(marker.substr(0, marker.find('\n')), "migrated_from=" + shown);
}

TEST_F(DataRootTest, PortableFolderStates) {
  struct Case {
    const char* name;
    std::vector<const char*> portable_files;  // relative paths made before the call
    bool app_data_has_data;
    std::vector<const char*> expect_present;
    std::vector<const char*> expect_absent;
  };
  // The markers decide: `.migrating` alone means the contents are a partial copy and may be wiped,
  // while `.portable_v1` beside it protects everything. Without markers, files already there block
  // the copy. With nothing to copy no marker is written, so a later start that finds per-user data
  // can still copy it.
  const std::vector<Case> cases = {
      {"empty folder, nothing to copy", {}, false, {}, {".portable_v1", ".migrating"}},
      {"interrupted copy is cleaned, then copied again",
       {".migrating", "half/copied.txt"},
       true,
       {".portable_v1", "profiles/user-1/index.sqlite"},
       {".migrating", "half"}},
      {"both markers: nothing is deleted",
       {".migrating", ".portable_v1", "mine.txt"},
       true,
       {".migrating", ".portable_v1", "mine.txt"},
       {"profiles"}},
      {"folder in use without marker: never copied into",
       {"mine.txt"},
       true,
       {"mine.txt"},
       {".portable_v1", "profiles"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so both trees are cleared to keep files of one case from
    // deciding the next.
    fs::remove_all(portable);
    fs::remove_all(app_data);
    fs::create_directories(portable);
    for (const char* f : c.portable_files) write_file(portable / f, "x");
    // Placed under `profiles` so that the presence of that folder in `portable` tells whether a
    // copy ran.
    if (c.app_data_has_data) write_file(app_data / "profiles" / "user-1" / "index.sqlite", "db");
    EXPECT_EQ(resolve_data_root_for(exe), portable);
    for (const char* f : c.expect_present) EXPECT_TRUE(fs::exists(portable / f)) << f;
    for (const char* f : c.expect_absent) EXPECT_FALSE(fs::exists(portable / f)) << f;
  }
}

TEST_F(DataRootTest, UnusablePortableFolderFallsBackToPerUserFolder) {
  // The write test fails: `.write_probe` cannot be created where a folder of that name stands.
  fs::create_directories(portable / ".write_probe");
  EXPECT_EQ(resolve_data_root_for(exe), app_data);
  fs::remove_all(portable);

  // `data` is a file, not a folder.
  write_file(portable, "not a folder");
  EXPECT_EQ(resolve_data_root_for(exe), app_data);
  fs::remove(portable);

  // A copy that fails half-way (a FIFO cannot be copied): the partial copy is removed, the folder
  // the user made stays, and the per-user folder is answered untouched.
  write_file(app_data / "profiles" / "a.txt", "a");
  ASSERT_EQ(::mkfifo((app_data / "profiles" / "pipe").c_str(), 0600), 0);
  fs::create_directories(portable);
  EXPECT_EQ(resolve_data_root_for(exe), app_data);
  EXPECT_TRUE(fs::is_directory(portable));
  // Empty also means that no `.migrating` is left, so the next start begins again as a first one.
  EXPECT_TRUE(directory_is_empty(portable));
  EXPECT_EQ(read_file(app_data / "profiles" / "a.txt"), "a");
}

TEST_F(DataRootTest, EnsureDataRootCreatesAPrivateFolder) {
  // The parents `a` and `b` are missing too and have to be created on the way.
  const fs::path root = tmp.path() / "a" / "b" / "root";
  ensure_data_root(root);
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ensure_data_root(root);  // an existing root is fine

  write_file(tmp.path() / "file", "x");
  // A plain file in the root's place is an error, unlike an existing folder.
  EXPECT_THROW(ensure_data_root(tmp.path() / "file"), base::OsError);
}

TEST(DisplayPath, ReplacesBytesThatAreNotUtf8) {
  EXPECT_EQ(display_path("/data/用户/a.txt"), "/data/用户/a.txt");
  // Each invalid byte gets its own U+FFFD: the two bytes 0xFF 0xFE become two replacement
  // characters.
  EXPECT_EQ(display_path(fs::path(std::string("/data/\xff\xfe/x"))), "/data/\uFFFD\uFFFD/x");
}

}  // namespace
}  // namespace tallow::data_root
