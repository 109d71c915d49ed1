// The profile commands over the test host's HTTP bridge, as the interface reaches them. The host's
// data root follows XDG_DATA_HOME.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <httplib.h>

#include "base/fs.h"
#include "context/app_config.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class Testhost {
 public:
  explicit Testhost(const std::filesystem::path& xdg_data_home) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).rfind("XDG_DATA_HOME=", 0) != 0) env.emplace_back(*e);
    }
    env.push_back("XDG_DATA_HOME=" + xdg_data_home.string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string bin = TM_TESTHOST_BIN, flag = "--port", port = "0";
    char* argv[] = {bin.data(), flag.data(), port.data(), nullptr};
    const int rc = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) throw std::runtime_error("posix_spawn failed");
    out_ = fdopen(fds[0], "r");
    char buf[256] = {};
    std::string line = std::fgets(buf, sizeof buf, out_) != nullptr ? buf : "";
    std::smatch m;
    static const std::regex pattern(R"(listening http://127\.0\.0\.1:([0-9]+) token (\S+)\n)");
    if (std::regex_match(line, m, pattern)) {
      port_ = std::stoi(m[1]);
      token_ = m[2];
    }
  }
  ~Testhost() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    if (out_ != nullptr) std::fclose(out_);
  }

  // The reply body: {"ok":true,"value":...} or {"ok":false,"error":"..."}.
  std::string invoke(const std::string& command, const std::string& args = "{}") const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30s);
    auto res = c.Post(("/invoke/" + command).c_str(), {{"Authorization", "Bearer " + token_}}, args, "application/json");
    return res ? res->body : "no answer";
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
  std::string token_;
};

TEST(TesthostProfileTest, SwitchUnloadAndHealthOverHttp) {
  tallow::base::TempDir xdg = tallow::base::TempDir::create("testhost-profile-");
  const std::filesystem::path root = xdg.path() / std::string(tallow::context::kIdentifier);
  Testhost host(xdg.path());
  ASSERT_GT(host.port(), 0);

  EXPECT_EQ(host.invoke("get_active_profile"), R"({"ok":true,"value":{"profileKey":null}})");
  EXPECT_EQ(host.invoke("get_data_root"), R"({"ok":false,"error":"请先登录后再操作本地文件"})");
  EXPECT_THAT(host.invoke("db_health"), HasSubstr(R"("dbPath":")" + (root / "index.sqlite").string() + "\""));
  EXPECT_EQ(host.invoke("has_pending_legacy"), R"({"ok":true,"value":{"hasPending":false,"alreadyBound":false}})");

  EXPECT_EQ(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-7"}})"),
            R"({"ok":true,"value":{"ok":true,"pendingLegacyAvailable":false}})");
  const std::filesystem::path dir = root / "profiles" / "user-7";
  EXPECT_EQ(host.invoke("get_data_root"), R"({"ok":true,"value":")" + dir.string() + R"("})");
  EXPECT_EQ(host.invoke("get_active_profile"), R"({"ok":true,"value":{"profileKey":"user-7"}})");
  const std::string health = host.invoke("db_health");
  EXPECT_THAT(health, HasSubstr(R"({"schemaVersion":37,"workspaces":1,"resources":1,)"));
  EXPECT_THAT(health, HasSubstr(R"("dbPath":")" + (dir / "index.sqlite").string() + "\""));
  EXPECT_TRUE(std::filesystem::exists(dir / "index.sqlite"));

  EXPECT_EQ(host.invoke("switch_data_profile", R"({"req":{"profileKey":"user-"}})"),
            R"({"ok":false,"error":"无效的 profileKey: user-（须为 user-{userId}）"})");
  EXPECT_EQ(host.invoke("unload_data_profile"), R"({"ok":true,"value":null})");
  EXPECT_EQ(host.invoke("get_data_root"), R"({"ok":false,"error":"请先登录后再操作本地文件"})");
  EXPECT_THAT(host.invoke("db_health"), HasSubstr(R"({"schemaVersion":37,"workspaces":0,)"));
}

}  // namespace
