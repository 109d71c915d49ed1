// A profile switch killed with SIGKILL at any point leaves a profile that the next switch finds
// complete or completes. The switch runs in a child process traced by the test, which kills it on
// entry to its K-th system call, for K spread over the whole switch; no hook in the program itself
// decides where it dies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "app/app.h"
#include "base/fs.h"
#include "data_root/data_root.h"
#include "db/connection.h"
#include "db/state.h"
#include "profiles/activation.h"
#include "profiles/profile_state.h"
#include "profiles/storage_setup.h"
#include "seed/seed.h"
#include "sqlite/sqlite.h"
#include "support/storage_testing.h"

namespace tallow::profiles {
namespace {

namespace fs = std::filesystem;

constexpr int kTraceRefused = 97;

// The child: switches `key` in over `root` and ends with 0, or 1 when the switch failed. With
// `traced`, it first stops for the tracer, after its application is built.
[[noreturn]] void switch_in_child(const fs::path& root, const std::string& key, bool traced) {
  int code = 1;
  try {
    app::App app({.async_threads = 1, .blocking_threads = 1});
    keep_data_root(app.state(), root);
    db::DbState db(sqlite::Connection::open_in_memory());  // replaced by the switch
    ProfileState profile;
    // The seed's progress lines would only clutter the test's output.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    if (traced) {
      if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(kTraceRefused);
      ::raise(SIGSTOP);
    }
    switch_data_profile(app, db, profile, SwitchProfileRequest{key});
    app.shutdown();  // lets the sweep of leftover temporary files finish
    code = 0;
  } catch (...) {}
  ::_exit(code);
}

struct Traced {
  bool refused = false;  // the system does not let this process trace its child
  bool killed = false;
  long syscalls = 0;  // system calls the child's main thread entered (the killed one included)
  int exit_code = -1;
};

// Runs the switch in a traced child and kills it on entry to its `kill_at`-th system call.
Traced run_traced(const fs::path& root, const std::string& key, long kill_at) {
  Traced t;
  const pid_t pid = ::fork();
  if (pid == 0) switch_in_child(root, key, true);
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (WIFEXITED(st)) {
    t.refused = WEXITSTATUS(st) == kTraceRefused;
    t.exit_code = WEXITSTATUS(st);
    return t;
  }
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool inside = false;  // syscall stops alternate: entry, exit
  int deliver = 0;
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver);
    deliver = 0;
    if (::waitpid(pid, &st, 0) < 0) break;
    if (WIFEXITED(st)) {
      t.exit_code = WEXITSTATUS(st);
      break;
    }
    if (WIFSIGNALED(st)) break;
    if (WSTOPSIG(st) != (SIGTRAP | 0x80)) {
      deliver = WSTOPSIG(st);  // an ordinary signal: hand it on
      continue;
    }
    inside = !inside;
    if (!inside) continue;
    if (++t.syscalls == kill_at) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      t.killed = true;
      break;
    }
  }
  return t;
}

int run_untraced(const fs::path& root, const std::string& key) {
  const pid_t pid = ::fork();
  if (pid == 0) switch_in_child(root, key, false);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string single(sqlite::Connection& c, const std::string& sql) {
  return testing::query_text(c, sql);
}

// Everything the seed promises, on disk and in the database, and nothing half-made beside it.
void expect_complete(const fs::path& dir) {
  sqlite::Connection c = sqlite::Connection::open(dir / "index.sqlite");
  ASSERT_EQ(single(c,
                   "SELECT (SELECT COUNT(*) FROM workspaces) || '/' || (SELECT COUNT(*) FROM "
                   "template_libraries) || '/' || (SELECT COUNT(*) FROM resources) || '/' || "
                   "(SELECT COUNT(*) FROM resources_fts f JOIN resources r ON r.id = "
                   "f.resource_id)"),
            "1/1/1/1");
  const std::string ws = single(c, "SELECT id FROM workspaces");
  const std::string lib = single(c, "SELECT id FROM template_libraries");
  const std::string rid = single(c, "SELECT id FROM resources WHERE workspace_id = '" + ws + "'");

  const fs::path ws_dir = dir / "workspaces" / ws / ".velko";
  const std::string id_line = "\"id\": \"";
  EXPECT_NE(testing::read_file(ws_dir / "workspace.json").find(id_line + ws + "\""),
            std::string::npos);
  EXPECT_NE(testing::read_file(ws_dir / "manifests" / "resources" / (rid + ".json"))
                .find(id_line + rid + "\""),
            std::string::npos);
  EXPECT_TRUE(testing::read_file(ws_dir / "blobs" / rid / "欢迎使用.md") ==
              seed::welcome_document())
      << "the welcome file is missing or cut short";
  EXPECT_NE(testing::read_file(dir / "workspaces" / lib / ".velko" / "template_library.json")
                .find(id_line + lib + "\""),
            std::string::npos);

  std::set<std::string> roots;
  for (const auto& e : fs::directory_iterator(dir / "workspaces"))
    roots.insert(e.path().filename().string());
  EXPECT_EQ(roots, (std::set<std::string>{ws, lib}));
  EXPECT_FALSE(fs::exists(seed::seed_journal_path(dir)));
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos)
        << "a temporary file is left: " << e.path();
  }
}

// Kills the switch of a new profile `key` at `at`, switches it in again and checks it.
void kill_and_reopen(const fs::path& root, const std::string& key, long at, int& kills) {
  SCOPED_TRACE(key + " killed at system call " + std::to_string(at));
  kills += run_traced(root, key, at).killed;
  ASSERT_EQ(run_untraced(root, key), 0);
  expect_complete(root / "profiles" / key);
}

TEST(SeedUnderKill, EveryKillPointLeavesAProfileTheNextSwitchCompletes) {
  base::TempDir tmp = base::TempDir::create("seed-kill-");
  const fs::path root = tmp.path() / "root";

  const Traced fresh = run_traced(root, "user-fresh", LONG_MAX);
  if (fresh.refused) GTEST_SKIP() << "this system does not allow tracing a child process";
  ASSERT_EQ(fresh.exit_code, 0);
  expect_complete(root / "profiles" / "user-fresh");
  // Switching a seeded profile in again reaches the point where a new profile's seed begins.
  const Traced again = run_traced(root, "user-fresh", LONG_MAX);

  // A migrated, empty database, copied into each profile of the second round, so that its kill
  // points fall on the seed rather than on creating the schema.
  const fs::path empty = tmp.path() / "empty.sqlite";
  { db::open_profile_database(tmp.path()); }
  fs::rename(tmp.path() / "index.sqlite", empty);
  auto prepared = [&](const std::string& key) {
    fs::create_directories(root / "profiles" / key);
    fs::copy_file(empty, root / "profiles" / key / "index.sqlite");
    return key;
  };
  const Traced seed_only = run_traced(root, prepared("user-measure"), LONG_MAX);
  ASSERT_EQ(seed_only.exit_code, 0);
  ASSERT_GT(seed_only.syscalls, again.syscalls);

  int kills = 0;
  int points = 0;
  // Round one: spread over the whole switch of a new profile, database creation included.
  constexpr long kWhole = 8;
  for (long i = 0; i < kWhole && !::testing::Test::HasFailure(); ++i, ++points) {
    const long at = 1 + i * (fresh.syscalls - 1) / kWhole;
    kill_and_reopen(root, "user-w" + std::to_string(at), at, kills);
  }
  // Round two: dense over the seed.
  constexpr long kSeed = 24;
  const long first = again.syscalls - 10;
  for (long i = 0; i < kSeed && !::testing::Test::HasFailure(); ++i, ++points) {
    const long at = first + i * (seed_only.syscalls - first) / kSeed;
    kill_and_reopen(root, prepared("user-s" + std::to_string(at)), at, kills);
  }
  EXPECT_EQ(kills, points);
}

}  // namespace
}  // namespace tallow::profiles
