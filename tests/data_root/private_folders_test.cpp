/*
 * Checks that vault folders end up with mode 0700, whether they are made new or found with wider
 * permissions. One test drives the call for a single folder, the other the start-up pass that
 * takes a data root and visits the vaults below its `profiles` folder. Both put symbolic links in
 * the way and then read the target's mode to prove it was not changed.
 */
#include "data_root/private_folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/fs.h"

namespace tallow::data_root {
namespace {

namespace fs = std::filesystem;

// Uses `lstat`, so a link reports its own mode and not its target's. The mask keeps the setuid,
// setgid and sticky bits, which makes a comparison with 0700 fail if one is set. A path that
// cannot be read gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(PrivateFolders, AVaultIsMadeAndKeptForItsOwnerAlone) {
  const base::TempDir tmp = base::TempDir::create("private-folders-");
  const fs::path vault = tmp.path() / "profiles" / "user-1" / kAuthVaultFolder;
  ensure_private_folder(vault);
  EXPECT_EQ(mode_of(vault), 0700u);
  // Widens the folder so that the second call has something to repair; an existing vault is
  // tightened, not just accepted.
  ASSERT_EQ(::chmod(vault.c_str(), 0755), 0);
  ensure_private_folder(vault);
  EXPECT_EQ(mode_of(vault), 0700u);

  // A link in the vault's place is refused, and what it points to is left alone.
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  const fs::path linked = tmp.path() / "profiles" / "user-2" / kAuthVaultFolder;
  // Only the parent is made, leaving the vault's own name free for the link.
  fs::create_directories(linked.parent_path());
  fs::create_directory_symlink(elsewhere, linked);
  try {
    ensure_private_folder(linked);
    ADD_FAILURE();
  } catch (const base::OsError& e) {
    // Opening a link without following it can report either code, depending on whether a folder
    // was also demanded.
    EXPECT_TRUE(e.code() == ELOOP || e.code() == ENOTDIR) << e.code();
  }
  EXPECT_EQ(mode_of(elsewhere), 0755u);
}

TEST(PrivateFolders, StartUpClosesEveryProfilesVaultAndFollowsNoLink) {
  const base::TempDir tmp = base::TempDir::create("private-folders-");
  const fs::path profiles = tmp.path() / "profiles";
  for (const char* key : {"user-1", "user-2"}) {
    fs::create_directories(profiles / key / kAuthVaultFolder);
    ::chmod((profiles / key / kAuthVaultFolder).c_str(), 0755);
  }
  fs::create_directories(profiles / "user-3");  // no vault: none is made
  const fs::path shared = tmp.path() / "shared";
  fs::create_directories(shared / kAuthVaultFolder);
  ::chmod((shared / kAuthVaultFolder).c_str(), 0755);
  // The whole profile is a link here, and its target holds a real vault, so following it would
  // turn 0755 into 0700.
  fs::create_directory_symlink(shared, profiles / "linked");

  restrict_profile_vaults(tmp.path());
  EXPECT_EQ(mode_of(profiles / "user-1" / kAuthVaultFolder), 0700u);
  EXPECT_EQ(mode_of(profiles / "user-2" / kAuthVaultFolder), 0700u);
  EXPECT_FALSE(fs::exists(profiles / "user-3" / kAuthVaultFolder));
  EXPECT_EQ(mode_of(shared / kAuthVaultFolder), 0755u);
  restrict_profile_vaults(tmp.path() / "missing");  // nothing there: nothing happens
}

}  // namespace
}  // namespace tallow::data_root
