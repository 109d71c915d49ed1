/*
 * Runs start_ollama_service against shell scripts that take the place of the real program, with
 * HOME and PATH pointed into the test's temporary folder. Each script records its arguments in a
 * file, and the test polls that file because the command's reply alone does not show that the
 * child ran. The last test pins the fixed reply of health.
 */
#include "commands/system/local_runtime.h"

#include <chrono>
#include <thread>

#include "commands_system/system_fixture.h"
#include "support/scoped_env.h"

namespace tallow::commands::system {
namespace {

using LocalRuntime = SystemFixture;
using namespace std::chrono_literals;

// A stand-in runtime that writes its arguments, one per line, then "end".
void write_fake_runtime(const std::filesystem::path& path, const std::filesystem::path& record) {
  // The braces send all output through one redirection, so "end" is the last line to arrive. The
  // record path sits in single quotes and must not contain one itself.
  testing::write_file(path, "#!/bin/sh\n{ echo \"argc=$#\"; for a in \"$@\"; do echo \"$a\"; done; "
                            "echo end; } > '" + record.string() + "'\n");
  // Without the execute bit the script could not be started.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::string wait_for_record(const std::filesystem::path& record) {
  // Waits at most about 5 s: 500 tries with 10 ms between them.
  for (int i = 0; i < 500; ++i) {
    const std::string text = testing::read_file(record);
    // A read may catch the script halfway, so only a text with the closing line counts as
    // complete.
    if (text.ends_with("end\n")) return text;
    std::this_thread::sleep_for(10ms);
  }
  return "<no record>";
}

TEST_F(LocalRuntime, StartsThePerUserCopyFirstThenOneOnPath) {
  const auto home = tmp.path() / "home";
  const auto bin = tmp.path() / "bin";
  std::filesystem::create_directories(home);
  write_fake_runtime(bin / "ollama", tmp.path() / "path-record");
  testing::ScopedEnv home_env("HOME", home.c_str());
  // An empty and a relative entry would search the current folder; neither is looked at.
  const std::string path_value = ":.:relative:" + bin.string();
  testing::ScopedEnv path_env("PATH", path_value.c_str());
  EXPECT_EQ(call("start_ollama_service", "{}"), quoted("已启动 " + (bin / "ollama").string()));
  EXPECT_EQ(wait_for_record(tmp.path() / "path-record"), "argc=1\nserve\nend\n");

  // Both copies exist from here on. Their separate record files tell which one ran.
  write_fake_runtime(home / ".local" / "bin" / "ollama", tmp.path() / "home-record");
  EXPECT_EQ(call("start_ollama_service", "{}"),
            quoted("已启动 " + (home / ".local" / "bin" / "ollama").string()));
  EXPECT_EQ(wait_for_record(tmp.path() / "home-record"), "argc=1\nserve\nend\n");
}

TEST_F(LocalRuntime, NothingToStart) {
  testing::ScopedEnv home_env("HOME", tmp.path().c_str());
  const std::filesystem::path cwd = std::filesystem::current_path();
  write_fake_runtime(tmp.path() / "ollama", tmp.path() / "record");
  // Makes the empty and the "." entries of PATH both point at a folder that does hold an ollama
  // script. The working folder belongs to the whole process, so it is put back below.
  std::filesystem::current_path(tmp.path());
  testing::ScopedEnv path_env("PATH", ":.");
  EXPECT_EQ(call("start_ollama_service", "{}"),
            "error: 未找到 ollama 可执行文件,请先从 https://ollama.com/download 下载安装");
  std::filesystem::current_path(cwd);
}

TEST_F(LocalRuntime, HealthIsConstant) {
  // Signed out first, to show that health needs no profile.
  sign_out();
  EXPECT_EQ(call("health", "{}"),
            R"({"ok":true,"backend":"webkitgtk","version":"0.33.9","arch":"x86_64"})");
}

}  // namespace
}  // namespace tallow::commands::system
