// Every catalogue operation killed with SIGKILL at a random point leaves a profile that the next
// start brings back in line. The test host runs the operation; the test counts the file-system
// events the host makes in its profile folder (inotify) and kills it at the K-th, K drawn from a
// logged seed over the events a complete run makes, so the kill points spread over the whole
// operation without any hook in the program. After a restart the recovery pass runs (its log line
// is waited for); then the catalogue's invariants hold, every file row has its stored file in its
// own root with the recorded size, and every manifest is what a refresh from its row writes.
//
// TM_KILL_RUNS sets the runs per operation (default 10); TM_KILL_SEED fixes the first seed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "data_root/workspace_layout.h"
#include "sqlite/sqlite.h"
#include "support/catalogue_invariants.h"
#include "support/kill_runs.h"
#include "support/storage_testing.h"
#include "support/testhost_client.h"

namespace tallow::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kProfile = "user-kill";
constexpr int kFilesPerFolder = 24;

std::string value_of(const std::string& reply) {
  std::smatch m;
  std::regex_search(reply, m, std::regex(R"re("value":"([^"]*)")re"));
  return m[1];
}

std::string first_id(const std::string& reply) {
  std::smatch m;
  std::regex_search(reply, m, std::regex(R"re("id":"([^"]+)")re"));
  return m[1];
}

// A folder of files of a few KiB on the local disk, with a sub-folder, to import from.
void write_source_folder(const fs::path& dir) {
  fs::create_directories(dir / "inner");
  for (int i = 0; i < kFilesPerFolder; ++i) {
    const fs::path file = (i % 4 == 0 ? dir / "inner" : dir) / ("file-" + std::to_string(i) + ".txt");
    write_file(file, std::string(4096 + i, static_cast<char>('a' + i % 26)));
  }
}

// Counts the file-system events below a folder, watching every folder in it, also those made
// while it watches.
class EventCounter {
 public:
  explicit EventCounter(const fs::path& root) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    watch_tree(root);
  }

  // Waits until `limit` events came (answers true) or `done` became readable (false).
  bool wait_for(long limit, int done) {
    std::vector<char> buffer(64 * 1024);
    while (count_ < limit) {
      pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {done, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if ((fds[0].revents & POLLIN) == 0) return false;
      const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      for (ssize_t at = 0; n > 0 && at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer.data() + at);
        ++count_;
        if ((e->mask & IN_ISDIR) && (e->mask & IN_CREATE) && e->len > 0) {
          watch_tree(dirs_[e->wd] / e->name);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return true;
  }
  long count() const { return count_; }

 private:
  void watch(const fs::path& dir) {
    const int wd = ::inotify_add_watch(
        fd_.get(), dir.c_str(),
        IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
    if (wd >= 0) dirs_[wd] = dir;
  }
  void watch_tree(const fs::path& root) {
    watch(root);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) watch(it->path());
    }
  }

  base::UniqueFd fd_;
  std::map<int, fs::path> dirs_;
  long count_ = 0;
};

// The ids of the prepared profile.
struct Prepared {
  std::string ws, other, src, dest, bin;
};

// One operation through the host, as arguments of one command.
struct Operation {
  const char* name;
  std::function<std::pair<std::string, std::string>(const Prepared&, const fs::path& more)> call;
};

void PrintTo(const Operation& op, std::ostream* os) { *os << op.name; }

class KillRecoveryTest : public ::testing::TestWithParam<Operation> {
 protected:
  static void SetUpTestSuite() {
    store_ = new base::TempDir(base::TempDir::create("kill-recovery-"));
    write_source_folder(store_->path() / "src");
    write_source_folder(store_->path() / "bin");
    write_source_folder(store_->path() / "more");
    const fs::path xdg = store_->path() / "template";
    Testhost host({.xdg_data_home = xdg, .capture_stderr = true});
    const std::string dir = activate(host);
    ASSERT_FALSE(dir.empty());
    auto workspace = [&](const char* name) {
      return first_id(
          host.invoke("create_workspace", std::string(R"({"params":{"name":")") + name + "\"}}"));
    };
    auto import = [&](const std::string& ws, const char* folder) {
      return first_id(host.invoke(
          "import_files_from_paths",
          R"({"workspaceId":")" + ws + R"(","parentId":null,"paths":[")" +
              (store_->path() / folder).string() + R"("],"relativePaths":null})"));
    };
    prepared_.ws = workspace("Kill");
    prepared_.other = workspace("Other");
    prepared_.src = import(prepared_.ws, "src");
    prepared_.bin = import(prepared_.ws, "bin");
    prepared_.dest = first_id(host.invoke(
        "create_resource", R"({"params":{"workspaceId":")" + prepared_.ws +
                               R"(","parentId":null,"name":"dest","type":"folder"}})"));
    ASSERT_THAT(host.invoke("soft_delete_resources", R"({"workspaceId":")" + prepared_.ws +
                                                         R"(","resourceIds":[")" +
                                                         prepared_.bin + R"("]})"),
                ::testing::HasSubstr(R"("ok":true)"));
    ASSERT_FALSE(prepared_.src.empty() || prepared_.bin.empty() || prepared_.dest.empty());
    host.stop();
  }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
  }

  // Switches the profile in and waits for its recovery pass; answers the profile's folder.
  static std::string activate(Testhost& host) {
    if (host.invoke("switch_data_profile",
                    std::string(R"({"req":{"profileKey":")") + kProfile + "\"}}")
            .find(R"("ok":true)") == std::string::npos) {
      return "";
    }
    const std::string dir = value_of(host.invoke("get_data_root"));
    if (!host.wait_stderr("[recovery] " + dir + ":")) return "";
    return dir;
  }

  // Starts a host over a copy of the prepared profile, runs the operation and kills the host at
  // its `kill_at`-th event (none: lets it finish). Answers the events counted and whether it
  // killed.
  std::pair<long, bool> run(const fs::path& xdg, long kill_at) {
    fs::copy(store_->path() / "template", xdg, fs::copy_options::recursive);
    Testhost host({.xdg_data_home = xdg, .capture_stderr = true});
    const std::string dir = activate(host);
    if (dir.empty()) {
      ADD_FAILURE() << "no profile: " << host.stderr_text();
      return {0, false};
    }
    const std::pair<std::string, std::string> op =
        GetParam().call(prepared_, store_->path() / "more");
    EventCounter events(dir);
    int done[2];
    if (::pipe(done) != 0) throw std::runtime_error("pipe");
    std::string reply;
    std::thread caller([&] {
      reply = host.invoke(op.first, op.second);
      const char byte = 1;
      (void)!::write(done[1], &byte, 1);
    });
    const bool killed = events.wait_for(kill_at, done[0]);
    if (killed) host.signal(SIGKILL);
    caller.join();
    ::close(done[0]);
    ::close(done[1]);
    if (!killed) {
      EXPECT_THAT(reply, ::testing::HasSubstr(R"("ok":true)")) << op.first;
    }
    host.stop();
    return {events.count(), killed};
  }

  // Restarts the host over `xdg` and checks the profile once its recovery pass is done.
  void expect_recovered(const fs::path& xdg) {
    Testhost host({.xdg_data_home = xdg, .capture_stderr = true});
    const std::string dir = activate(host);
    ASSERT_FALSE(dir.empty()) << host.stderr_text();
    sqlite::Connection conn = sqlite::Connection::open(fs::path(dir) / "index.sqlite");
    EXPECT_THAT(check_catalogue_invariants(conn, dir), ::testing::IsEmpty());
    conn.query_map(
        "SELECT id, workspace_id, name, size_bytes FROM resources WHERE kind = 'file'",
        [&](sqlite::Statement& s) {
          const fs::path blob = data_root::build_resource_blob_path(
              dir, s.get<std::string>(1), s.get<std::string>(0), s.get<std::string>(2));
          std::error_code ec;
          const auto size = fs::file_size(blob, ec);
          EXPECT_FALSE(ec) << "no stored file at " << blob;
          const auto recorded = s.get<std::optional<std::int64_t>>(3);
          if (!ec && recorded) {
            EXPECT_EQ(static_cast<std::int64_t>(size), *recorded) << blob;
          }
          return 0;
        });
    host.stop();
  }

  static base::TempDir* store_;
  static Prepared prepared_;
};

base::TempDir* KillRecoveryTest::store_ = nullptr;
Prepared KillRecoveryTest::prepared_;

TEST_P(KillRecoveryTest, AnyKillPointIsRecoveredAtTheNextStart) {
  const KillRuns plan = kill_runs();
  const long runs = plan.runs;
  const std::uint32_t first_seed = plan.first_seed;
  base::TempDir work = base::TempDir::create("kill-run-");

  // A complete run tells how many events the operation makes, and is itself recovered cleanly.
  const long events = run(work.path() / "whole", LONG_MAX).first;
  ASSERT_GT(events, 0);
  expect_recovered(work.path() / "whole");

  int kills = 0;
  for (long i = 0; i < runs && !HasFailure(); ++i) {
    const std::uint32_t seed = first_seed + static_cast<std::uint32_t>(i);
    std::mt19937 rng(seed);
    const long at = std::uniform_int_distribution<long>(1, events)(rng);
    SCOPED_TRACE(std::string(GetParam().name) + ": seed " + std::to_string(seed) +
                 ", killed at event " + std::to_string(at) + " of " + std::to_string(events));
    std::cerr << "[kill] " << GetParam().name << " seed " << seed << " event " << at << "/"
              << events << "\n";
    const fs::path xdg = work.path() / ("run-" + std::to_string(i));
    kills += run(xdg, at).second;
    expect_recovered(xdg);
    fs::remove_all(xdg);
  }
  // A run may make fewer events than the complete one (inotify merges repeated events of one
  // file, such as the database log's), so it ends unkilled and is checked all the same.
  std::cerr << "[kill] " << GetParam().name << ": " << kills << " of " << runs << " runs killed\n";
  EXPECT_GT(kills, 0);
}

std::pair<std::string, std::string> move_to(const Prepared& p, const std::string& root,
                                            const std::string& parent) {
  return {"move_resource", R"({"params":{"resourceId":")" + p.src + R"(","targetWorkspaceId":")" +
                               root + R"(","targetParentId":)" + parent + "}}"};
}

INSTANTIATE_TEST_SUITE_P(
    Operations, KillRecoveryTest,
    ::testing::Values(
        Operation{"import",
                  [](const Prepared& p, const fs::path& more) {
                    return std::pair<std::string, std::string>(
                        "import_files_from_paths",
                        R"({"workspaceId":")" + p.ws + R"(","parentId":null,"paths":[")" +
                            more.string() + R"("],"relativePaths":null})");
                  }},
        Operation{"deep_copy",
                  [](const Prepared& p, const fs::path&) {
                    return std::pair<std::string, std::string>(
                        "deep_copy_resource", R"({"params":{"resourceId":")" + p.src +
                                                  R"(","targetWorkspaceId":")" + p.other +
                                                  R"(","targetParentId":null}})");
                  }},
        Operation{"move_within",
                  [](const Prepared& p, const fs::path&) {
                    return move_to(p, p.ws, "\"" + p.dest + "\"");
                  }},
        Operation{"move_across",
                  [](const Prepared& p, const fs::path&) { return move_to(p, p.other, "null"); }},
        Operation{"recycle",
                  [](const Prepared& p, const fs::path&) {
                    return std::pair<std::string, std::string>(
                        "soft_delete_resources",
                        R"({"workspaceId":")" + p.ws + R"(","resourceIds":[")" + p.src + "\"]}");
                  }},
        Operation{"restore",
                  [](const Prepared& p, const fs::path&) {
                    return std::pair<std::string, std::string>(
                        "restore_resources",
                        R"({"workspaceId":")" + p.ws + R"(","resourceIds":[")" + p.bin + "\"]}");
                  }},
        Operation{"purge",
                  [](const Prepared& p, const fs::path&) {
                    return std::pair<std::string, std::string>(
                        "purge_resources",
                        R"({"workspaceId":")" + p.ws + R"(","resourceIds":[")" + p.bin + "\"]}");
                  }}),
    [](const ::testing::TestParamInfo<Operation>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tallow::testing
