#include "data_root/temp_sweep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "base/fs.h"
#include "support/storage_testing.h"

namespace tallow::data_root {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

constexpr const char* kTemp = ".m.json.tmp-0123456789ab";
using Clock = std::chrono::system_clock;

// Sets the file's last change (not following a link).
void set_changed(const fs::path& p, Clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  struct timespec times[2];
  for (struct timespec& ts : times) {
    ts.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(ns.count() % 1000000000);
  }
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    out.push_back(it->path().lexically_relative(dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RemoveLeftoverTempFiles, OnlyTheWritersLeftoversInTheWritersFolders) {
  base::TempDir tmp = base::TempDir::create("sweep-test-");
  const fs::path profile = tmp.path() / "user-1";
  const fs::path outside = tmp.path() / "outside";
  const fs::path root = profile / "workspaces" / "workspace-1" / ".velko";

  // Every file written here is older than the moment the profile is opened, but the two below.
  const Clock::time_point opened = Clock::now() + std::chrono::hours(1);
  // Removed: in the profile folder, a root's .velko, its resource manifests and a blob folder.
  for (const fs::path& dir :
       {profile, root, root / "manifests" / "resources", root / "blobs" / "r1"}) {
    write_file(dir / kTemp, "half");
  }
  // Kept: writes that began as the profile was opened, or later.
  const struct {
    const char* name;
    Clock::time_point began;
  } running[] = {{".at-open.tmp-0123456789ab", opened},
                 {".later.tmp-0123456789ab", opened + std::chrono::seconds(1)}};
  for (const auto& r : running) {
    write_file(root / "blobs" / "r3" / r.name, "being written");
    set_changed(root / "blobs" / "r3" / r.name, r.began);
  }
  // Kept: other names, the form in folders no writer uses, a link and a folder of that name,
  // and whatever a linked root folder or linked .velko holds.
  write_file(root / "workspace.json", "{}");
  write_file(root / ".workspace.json.tmp-0123456789AB", "not ours");
  write_file(root / "blobs" / "r1" / "报告.docx", "bytes");
  write_file(root / "manifests" / kTemp, "not a writer's folder");
  write_file(profile / "workspaces" / kTemp, "not a writer's folder");
  write_file(outside / ".velko" / kTemp, "outside");
  write_file(outside / "target", "target");
  fs::create_directory_symlink(outside, profile / "workspaces" / "linked-root");
  fs::create_directories(profile / "workspaces" / "workspace-2");
  fs::create_directory_symlink(outside / ".velko",
                               profile / "workspaces" / "workspace-2" / ".velko");
  fs::create_symlink(outside / "target", root / "blobs" / "r1" / ".x.tmp-0123456789ab");
  fs::create_directories(root / "blobs" / "r2" / kTemp);

  EXPECT_EQ(remove_leftover_temp_files(profile, opened), 4u);
  EXPECT_EQ(files_under(profile),
            (std::vector<std::string>{
                "workspaces",
                "workspaces/.m.json.tmp-0123456789ab",
                "workspaces/linked-root",
                "workspaces/workspace-1",
                "workspaces/workspace-1/.velko",
                "workspaces/workspace-1/.velko/.workspace.json.tmp-0123456789AB",
                "workspaces/workspace-1/.velko/blobs",
                "workspaces/workspace-1/.velko/blobs/r1",
                "workspaces/workspace-1/.velko/blobs/r1/.x.tmp-0123456789ab",
                "workspaces/workspace-1/.velko/blobs/r1/报告.docx",
                "workspaces/workspace-1/.velko/blobs/r2",
                "workspaces/workspace-1/.velko/blobs/r2/.m.json.tmp-0123456789ab",
                "workspaces/workspace-1/.velko/blobs/r3",
                "workspaces/workspace-1/.velko/blobs/r3/.at-open.tmp-0123456789ab",
                "workspaces/workspace-1/.velko/blobs/r3/.later.tmp-0123456789ab",
                "workspaces/workspace-1/.velko/manifests",
                "workspaces/workspace-1/.velko/manifests/.m.json.tmp-0123456789ab",
                "workspaces/workspace-1/.velko/manifests/resources",
                "workspaces/workspace-1/.velko/workspace.json",
                "workspaces/workspace-2",
                "workspaces/workspace-2/.velko",
            }));
  EXPECT_EQ(testing::read_file(outside / ".velko" / kTemp), "outside");
  EXPECT_EQ(testing::read_file(outside / "target"), "target");

  EXPECT_EQ(remove_leftover_temp_files(profile, opened), 0u);
  EXPECT_EQ(remove_leftover_temp_files(tmp.path() / "missing", opened), 0u);
  // A linked profile folder is not followed either.
  fs::create_directory_symlink(outside, tmp.path() / "user-2");
  write_file(outside / kTemp, "outside");
  EXPECT_EQ(remove_leftover_temp_files(tmp.path() / "user-2", opened), 0u);
}

// The profile's temporary folder loses every entry older than the opening, with all it holds;
// links in it are removed, never followed; what a write began since stays.
TEST(RemoveLeftoverTempFiles, TheProfileTemporaryFolderKeepsOnlyWhatBeganSinceTheOpening) {
  base::TempDir tmp = base::TempDir::create("sweep-test-");
  const fs::path profile = tmp.path() / "user-1";
  const fs::path outside = tmp.path() / "outside";
  fs::create_directories(profile);
  const fs::path temp = profile_temp_dir(profile);
  EXPECT_EQ(temp, profile / "tmp");
  EXPECT_EQ(fs::status(temp).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(profile_temp_dir(profile), temp);

  const Clock::time_point opened = Clock::now() + std::chrono::hours(1);
  write_file(outside / "kept", "outside");
  const fs::path killed = temp / "ploverkit-batch-AbC123";
  write_file(killed / "ploverkit-batch-1.json", R"([{"command":"set"}])");
  fs::create_directories(killed / "deeper");
  write_file(killed / "deeper" / "part", "rows");
  fs::create_directory_symlink(outside, killed / "link-to-outside");
  fs::create_symlink(outside / "kept", temp / "stray-link");
  write_file(temp / "stray-file", "old");
  const fs::path running = temp / "ploverkit-batch-XyZ789";
  write_file(running / "ploverkit-batch-2.json", "[]");
  set_changed(running, opened);

  EXPECT_EQ(remove_leftover_temp_files(profile, opened), 3u);
  EXPECT_EQ(files_under(temp), (std::vector<std::string>{"ploverkit-batch-XyZ789",
                                                         "ploverkit-batch-XyZ789/ploverkit-batch-2.json"}));
  EXPECT_EQ(testing::read_file(outside / "kept"), "outside");

  // A link in the temporary folder's place is refused, not written through.
  fs::remove_all(temp);
  fs::create_directory_symlink(outside, temp);
  EXPECT_THROW(profile_temp_dir(profile), base::OsError);
}

}  // namespace
}  // namespace tallow::data_root
