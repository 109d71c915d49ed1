/*
 * Checks which paths a FileScope lets through for reading, writing and importing, by running
 * confine_to_file_scope against a real tree of files and links on disk. The fixture builds the
 * tree and the scope afresh for each test, and judge turns the outcome into a string, so that
 * tables of paths can be compared with one expression. A test that alters scope changes just its
 * own fixture. The last test asks a ResolvedFileScope directly, with paths below folders it has
 * already made canonical.
 */
#include "base/file_scope.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/error.h"
#include "base/fs.h"

namespace tallow::base {
namespace {

namespace fs = std::filesystem;

using enum FileAccess;

// A data root laid out as the program lays it out, inside the temporary folder as in every test
// run, with a home beside it.
struct FileScopeTest : ::testing::Test {
  // Members are initialized in the order of declaration and the paths below build on one another,
  // so the order must stay. Being first, tmp is destroyed last, after the members that point into
  // its tree.
  TempDir tmp = TempDir::create("file-scope-test-");
  fs::path temp = tmp.path();
  fs::path root = temp / "data";
  fs::path profile = root / "profiles" / "user-1";
  fs::path workspaces = profile / "workspaces";
  fs::path home = temp / "home";
  // The fourth value is the open_folders that a test below clears; the fifth holds the command
  // folders, where writes are refused. The folders profile / "templates" and temp / "cmds" are not
  // created by the constructor, so the scope has to judge paths below folders that are not on
  // disk.
  FileScope scope{
      root, temp, home, {workspaces, profile / "templates"}, {home / "bin", temp / "cmds"}};

  // The files come first because they bring the folders in which the links are then placed;
  // create_symlink needs its parent folder, though not its target.
  FileScopeTest() {
    for (const fs::path& file : {root / "keys" / "ai-vendor.key", root / ".auth_master_key",
                                 profile / "index.sqlite", profile / "ai-vendor-keys.json",
                                 profile / "auth_vault" / "site.json", workspaces / "w" / "doc.txt",
                                 home / ".ssh" / "id_ed25519", home / "Documents" / "a.txt"}) {
      // An ofstream does not create missing folders; without this the write would fail silently
      // and the tests would run on an incomplete tree.
      fs::create_directories(file.parent_path());
      std::ofstream(file) << "x";
    }
    fs::create_directories(home / "bin");
    fs::create_symlink(root / "keys" / "ai-vendor.key", workspaces / "w" / "key-link");
    fs::create_symlink(root / "keys", home / "Documents" / "keys-link");
    fs::create_symlink(workspaces / "w" / "doc.txt", home / "Documents" / "doc-link");
    // The name ends in .desktop while the target is a plain text file, so a refused write here can
    // rest only on the link's own name.
    fs::create_symlink(home / "Documents" / "a.txt", home / "Desktop-app.desktop");
  }

  // "in" or the refusal's text.
  std::string judge(const fs::path& path, FileAccess access) const {
    // Only Error becomes a text to compare; an exception of another type escapes and fails the
    // test.
    try {
      confine_to_file_scope(scope, path.string(), access);
      return "in";
    } catch (const Error& e) {
      return e.text();
    }
  }
};

TEST_F(FileScopeTest, InsideTheDataRootOnlyTheOpenFoldersAreInScope) {
  const fs::path in[] = {
      workspaces / "w" / "doc.txt", workspaces / "w" / "new" / "deeper.docx",
      profile / "templates" / "default" / "t_a.xlsx",
      home / "Documents" / "doc-link",  // a link into the workspaces
  };
  // Some of these do not exist, such as new.key and the -wal and -shm neighbours of the database,
  // so the refusal must not depend on finding a file. The folders root and profile are refused
  // themselves although open folders lie below them.
  const fs::path out[] = {
      root / "keys" / "ai-vendor.key",
      root / "keys" / "new.key",
      root / ".auth_master_key",
      root / "index.sqlite",
      root / "templates" / "t.xlsx",
      profile,
      profile / "index.sqlite",
      profile / "index.sqlite-wal",
      profile / "index.sqlite-shm",
      profile / "index.sqlite-journal",
      profile / "ai-vendor-keys.json",
      profile / "auth_vault" / "site.json",
      profile / ".import-abc" / "0",
      root / "profiles" / "user-2" / "workspaces" / "w" / "doc.txt",
      root / "profiles" / "_pending-legacy" / "index.sqlite",
      root,
      workspaces / "w" / "key-link",  // a link out of the workspaces
      home / "Documents" / "keys-link" / "ai-vendor.key",
  };
  // Inside the data root the kind of access makes no difference: even Import, which outside it
  // admits /etc/passwd, is refused here.
  for (FileAccess access : {Read, Write, Import}) {
    for (const fs::path& path : in) EXPECT_EQ(judge(path, access), "in") << path;
    for (const fs::path& path : out)
      EXPECT_EQ(judge(path, access), "路径不在允许的范围内: " + path.string()) << path;
  }
}

TEST_F(FileScopeTest, OutsideTheDataRootWritesStayOutOfCommandFoldersAndLaunchers) {
  // The command folder rule covers direct children: home/bin/ls may not be written,
  // home/bin/tools/ls may. The launcher rule ignores case, as X.DESKTOP shows. The home lies
  // inside temp here, yet .ssh stays closed to reading, so being below the temporary folder does
  // not open the hidden places of the home.
  const struct {
    fs::path path;
    const char* read;
    const char* write;
    const char* import;
  } cases[] = {
      {home / "Documents" / "a.txt", "in", "in", "in"},
      {temp / "x" / "y.bin", "in", "in", "in"},
      {home / "bin" / "ls", "in", "out", "in"},
      {home / "bin" / "tools" / "ls", "in", "in", "in"},  // not itself on PATH
      {temp / "cmds" / "git", "in", "out", "in"},
      {home / "Desktop" / "x.desktop", "in", "out", "in"},
      {home / "Desktop" / "X.DESKTOP", "in", "out", "in"},
      {home / "Desktop-app.desktop", "in", "out", "in"},  // a launcher's name on a link
      {home / ".ssh" / "id_ed25519", "out", "out", "in"},
      {home / ".config" / "autostart" / "x.desktop", "out", "out", "in"},
      {"/etc/passwd", "out", "out", "in"},
  };
  for (const auto& c : cases) {
    // The expected refusal names the path as it was asked for, not what a link resolves to.
    const auto verdict = [&](const char* expected) {
      return std::string(expected) == "in" ? "in" : "路径不在允许的范围内: " + c.path.string();
    };
    EXPECT_EQ(judge(c.path, Read), verdict(c.read)) << c.path;
    EXPECT_EQ(judge(c.path, Write), verdict(c.write)) << c.path;
    EXPECT_EQ(judge(c.path, Import), verdict(c.import)) << c.path;
  }
  // A link whose own name is harmless still may not be written through to a launcher's place.
  fs::create_symlink(home / "Desktop" / "run.desktop", home / "Documents" / "notes.txt");
  // The target run.desktop does not exist, nor does its folder, so the refused write below is
  // decided by where the link leads and not by a file found there.
  EXPECT_EQ(judge(home / "Documents" / "notes.txt", Read), "in");
  EXPECT_EQ(judge(home / "Documents" / "notes.txt", Write),
            "路径不在允许的范围内: " + (home / "Documents" / "notes.txt").string());
}

TEST_F(FileScopeTest, RelativeAndClimbingPathsAreRefused) {
  // Import is the widest access outside the data root, so the relative and the empty path are
  // refused for their form. The third path climbs from workspaces/w by two levels and ends at
  // profile/index.sqlite.
  for (const std::string& path : {std::string("relative/a.txt"), std::string(""),
                                  (workspaces / "w" / ".." / ".." / "index.sqlite").string()}) {
    EXPECT_EQ(judge(path, Import), "路径不在允许的范围内: " + path) << path;
  }
}

TEST_F(FileScopeTest, ATemporaryFolderInsideTheDataRootIsOpen) {
  // The folder root/tmp is admitted without existing on disk. Opening it does not open its sibling
  // root/keys.
  scope.temp_dir = root / "tmp";
  EXPECT_EQ(judge(root / "tmp" / "x.pdf", Write), "in");
  EXPECT_EQ(judge(root / "keys" / "ai-vendor.key", Read),
            "路径不在允许的范围内: " + (root / "keys" / "ai-vendor.key").string());
  // Without an active profile, no workspaces folder is open.
  scope.open_folders = {};
  EXPECT_EQ(judge(workspaces / "w" / "doc.txt", Read),
            "路径不在允许的范围内: " + (workspaces / "w" / "doc.txt").string());
}

TEST_F(FileScopeTest, ResolvedScopeJudgesWalkedEntriesWithoutFollowingLinks) {
  const ResolvedFileScope resolved(scope);
  // The test resolves the base folder itself and then joins plain names, which gives the form that
  // a walk starting at a resolved folder produces. This matters when the temporary folder is
  // itself reached through a link.
  EXPECT_TRUE(resolved.admits(fs::weakly_canonical(workspaces) / "w" / "doc.txt", Read));
  EXPECT_FALSE(resolved.admits(fs::weakly_canonical(root) / "keys" / "ai-vendor.key", Import));
  EXPECT_FALSE(resolved.admits(fs::weakly_canonical(home) / ".ssh", Read));
  EXPECT_TRUE(resolved.admits(fs::weakly_canonical(home) / ".ssh", Import));
}

}  // namespace
}  // namespace tallow::base
