// A call's private folder goes with it, and the sweep removes only what dead calls left: folders
// of the named kinds that no call holds, not one a live call holds (here or in another process),
// not one changed after the cut-off, not another name, and no link.
#include "base/call_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>

#include "base/fs.h"
#include "support/scoped_env.h"

namespace tallow::base {
namespace {

namespace fs = std::filesystem;
constexpr std::array<std::string_view, 2> kKinds = {"conv-", "run-"};

TEST(CallFolder, IsPrivateAndGoesWithEverythingInIt) {
  const TempDir parent = TempDir::create("call-folder-");
  fs::path kept;
  {
    const testing::ScopedEnv tmpdir("TMPDIR", parent.path().c_str());
    const CallFolder folder = CallFolder::create("conv-");
    kept = folder.path();
    EXPECT_EQ(kept.parent_path(), parent.path());
    struct stat st {};
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    fs::create_directories(kept / "tmp" / "deep");
    write_file_atomic(kept / "tmp" / "deep" / "part.xml", "x");
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(CallFolder, TheSweepRemovesOnlyWhatDeadCallsLeft) {
  const TempDir parent = TempDir::create("call-sweep-");
  const testing::ScopedEnv tmpdir("TMPDIR", parent.path().c_str());
  const auto made = [&](const std::string& name) {
    fs::create_directories(parent.path() / name / "tmp");
    write_file_atomic(parent.path() / name / "tmp" / "lu1.tmp", "inflated");
    return parent.path() / name;
  };
  const fs::path dead = made("conv-dead1");
  const fs::path other_kind = made("other-dead1");
  const fs::path bare_prefix = made("run-");
  fs::create_symlink(dead, parent.path() / "run-link");
  const CallFolder live = CallFolder::create("run-");
  const CallFolder also_live = CallFolder::create("conv-");
  // A call of another process holds its folder too.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const fs::path child_folder = parent.path() / "conv-child";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const CallFolder mine = CallFolder::create("conv-");
    fs::rename(mine.path(), child_folder);
    (void)!::write(pipe_fds[1], "x", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  char ready = 0;
  ASSERT_EQ(::read(pipe_fds[0], &ready, 1), 1);
  ::close(pipe_fds[0]);

  const auto cutoff = std::chrono::system_clock::now() + std::chrono::seconds(1);
  EXPECT_EQ(remove_abandoned_call_folders(parent.path(), kKinds, cutoff), 1u);
  EXPECT_FALSE(fs::exists(dead));
  for (const fs::path& stays : {other_kind, bare_prefix, live.path(), also_live.path(),
                                child_folder, parent.path() / "run-link"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(stays))) << stays;

  // Once the other process is gone, its folder is a leftover; a leftover changed after the
  // cut-off is not swept yet.
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  const fs::path recent = made("conv-recent");
  EXPECT_EQ(remove_abandoned_call_folders(parent.path(), kKinds,
                                          std::chrono::system_clock::now() - std::chrono::hours(1)),
            0u);
  EXPECT_EQ(remove_abandoned_call_folders(parent.path(), kKinds, cutoff + std::chrono::hours(1)),
            2u);
  EXPECT_FALSE(fs::exists(child_folder));
  EXPECT_FALSE(fs::exists(recent));
  EXPECT_TRUE(fs::exists(live.path()));
}

}  // namespace
}  // namespace tallow::base
