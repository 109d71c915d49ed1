// The live preview the interface starts through ploverkit_spawn, with our own built tool: the
// start's token reaches the tool in its environment and never on its command line, the watcher
// answers only requests that carry it, and the window's frames may show exactly that page for as
// long as the watcher runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/fs.h"
#include "office/ploverkit.h"
#include "office/tool_commands.h"
#include "support/build_paths.h"
#include "support/fake_office_tool.h"
#include "support/loopback_http.h"
#include "support/scoped_env.h"
#include "support/storage_testing.h"

namespace tallow::office {
namespace {

namespace fs = std::filesystem;
using testing::FakeOfficeTool;
using testing::ScopedEnv;

const std::string kToken = "5d41402abc4b2a76b9719d911017c592";

template <typename Pred>
bool eventually(Pred&& pred) {
  for (int i = 0; i < 300; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The process that runs "watch" on `doc`, found by its command line; 0 when none does.
int watcher_pid(const std::string& doc) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline;
    try {
      cmdline = testing::read_file(entry.path() / "cmdline");
    } catch (...) {
      continue;
    }
    if (cmdline.find(std::string("\0watch\0", 7) + doc) != std::string::npos)
      return std::stoi(name);
  }
  return 0;
}

std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

TEST(LivePreviewSpawnTest, TheTokenGoesInTheEnvironmentAndOpensOnlyThatPage) {
  FakeOfficeTool tool(FakeOfficeTool::Presence::Real);
  base::TempDir dir = base::TempDir::create("live-preview-");
  ScopedEnv state("XDG_STATE_HOME", dir.path().c_str());
  const std::string doc = (dir.path() / "合同.docx").string();
  fs::copy_file(tallow::testing::fixtures_dir() / "ploverkit" / "licenses.docx", doc);
  // The document lies in the temporary folder, outside the data root.
  const base::FileScope scope{dir.path() / "root", dir.path(), std::nullopt};
  const std::string dead = testing::dead_loopback_url("");
  const int port = std::stoi(dead.substr(dead.rfind(':') + 1));
  const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + kToken;

  // Options anywhere among the arguments, as the tool takes them.
  const OfficeToolRunResult started =
      ploverkit_spawn(scope, "watch", {"--token", kToken, doc, "--port", std::to_string(port)});
  EXPECT_TRUE(started.success);
  httplib::Client client("127.0.0.1", port);
  ASSERT_TRUE(eventually([&] {
    const auto res = client.Get("/?token=" + kToken);
    return res && res->status == 200;
  }));
  EXPECT_EQ(client.Get("/")->status, 401);

  const int pid = watcher_pid(doc);
  ASSERT_GT(pid, 0);
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  EXPECT_EQ(testing::read_file(proc / "cmdline").find(kToken), std::string::npos);
  EXPECT_NE(testing::read_file(proc / "environ")
                .find(std::string(kWatchTokenVariable) + "=" + kToken + std::string(1, '\0')),
            std::string::npos);

  EXPECT_TRUE(is_live_preview_page(page));
  for (const std::string& other :
       {"http://127.0.0.1:" + std::to_string(port) + "/", page + "&d=secret",
        "http://127.0.0.1:" + std::to_string(port) + "/content?token=" + kToken,
        "http://localhost:" + std::to_string(port) + "/?token=" + kToken,
        "http://127.0.0.1:" + std::to_string(port + 1) + "/?token=" + kToken})
    EXPECT_FALSE(is_live_preview_page(other)) << other;

  EXPECT_TRUE(ploverkit_run(scope, "unwatch", {doc}).success);
  EXPECT_TRUE(eventually([&] { return !is_live_preview_page(page); }));
}

TEST(LivePreviewSpawnTest, ATokenTheToolCouldNotTakeStartsNothing) {
  FakeOfficeTool tool;
  base::TempDir dir = base::TempDir::create("live-preview-");
  const std::string doc = (dir.path() / "a.docx").string();
  // The document lies in the temporary folder, outside the data root.
  const base::FileScope scope{dir.path() / "root", dir.path(), std::nullopt};
  const std::string refusal = "ploverkit_spawn: --token 需要 16 到 128 个字母、数字、- 或 _";
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{doc, "--token"},
                                             {doc, "--token", "short"},
                                             {doc, "--token", std::string(129, 'a')},
                                             {doc, "--token", "0123456789abcdef&d=1"},
                                             {doc, "--token", "--port", "26315"}})
    EXPECT_EQ(error_of([&] { ploverkit_spawn(scope, "watch", args); }), refusal) << args.back();
  EXPECT_TRUE(tool.calls().empty());
}

}  // namespace
}  // namespace tallow::office
