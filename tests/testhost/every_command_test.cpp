// Every command the core registers runs its own code through the test host: none is turned away
// because the host lacks a platform part (web views, desktop shell, clipboard, exit) or a
// subsystem's state. Each is called with an empty argument object, which is enough to reach the
// state a command takes first; what it answers after that is its own affair.
#include <gtest/gtest.h>

#include <string>

#include "app/commands.h"
#include "commands/all/register_all.h"
#include "support/testhost_client.h"

namespace {

using tallow::testing::Testhost;

TEST(TesthostCommandsTest, EveryCommandFindsTheStateItTakes) {
  tallow::app::CommandRegistry registry;
  tallow::commands::register_all_commands(registry);
  ASSERT_GT(registry.size(), 100u);

  Testhost host;
  for (const tallow::app::Command* command : registry.list()) {
    const std::string reply = host.invoke(command->name);
    EXPECT_NE(reply, "no answer") << command->name;
    EXPECT_EQ(reply.find("state not managed"), std::string::npos) << command->name << ": " << reply;
  }
  EXPECT_EQ(host.stop(), 0);
}

// The browser tabs run over web views that keep what they are given and never answer: a tab is
// created and navigated, and a page question waits for an answer that never comes.
TEST(TesthostCommandsTest, TabsLiveInViewsThatNeverAnswer) {
  Testhost host;
  const std::string created = host.invoke(
      "browser_create",
      R"({"tabId":"t1","url":"https://example.invalid/","x":0,"y":0,"width":800,"height":600})");
  EXPECT_EQ(created, R"({"ok":true,"value":null})");
  EXPECT_EQ(host.invoke("browser_get_url", R"({"tabId":"t1"})"),
            R"({"ok":true,"value":"https://example.invalid/"})");
  EXPECT_EQ(host.invoke("browser_get_url", R"({"tabId":"t2"})"),
            R"({"ok":false,"error":"浏览器 Tab t2 未找到"})");
  EXPECT_EQ(host.invoke("browser_destroy", R"({"tabId":"t1"})"), R"({"ok":true,"value":null})");
  EXPECT_EQ(host.stop(), 0);
}

}  // namespace
