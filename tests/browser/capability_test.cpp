// A page in a browser tab reaches no command of the core but the page-script hand-back commands and
// the key event, whatever it names.
#include <gtest/gtest.h>

#include <set>

#include "app/app.h"
#include "commands/all/register_all.h"
#include "context/capability.h"

namespace tallow::browser {
namespace {

TEST(TabCapabilityTest, RemotePagesReachOnlyTheSixCommands) {
  app::App app({.async_threads = 1});
  commands::register_all_commands(app.commands());
  const auto authority = context::PermissionAuthority::build();
  const std::set<std::string> open = {"browser_action_result",   "browser_text_result",
                                      "browser_snapshot_result", "browser_screenshot_result",
                                      "browser_wait_result",     "browser_key_event"};
  const auto remote = context::CallOrigin::remote("https://evil.test/");
  std::size_t allowed = 0;
  for (const app::Command* command : app.commands().list()) {
    const auto decision = authority.check_command_access(command->name, "main", "bv-t1", remote);
    EXPECT_EQ(decision.allowed(), open.count(command->name) == 1) << command->name;
    allowed += decision.allowed();
  }
  EXPECT_EQ(allowed, open.size());
  for (const char* framework : {"plugin:event|listen", "plugin:dialog|open", "plugin:shell|open"})
    EXPECT_FALSE(authority.check_command_access(framework, "main", "bv-t1", remote).allowed())
        << framework;
}

}  // namespace
}  // namespace tallow::browser
