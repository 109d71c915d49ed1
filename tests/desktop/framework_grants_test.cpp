#include <gtest/gtest.h>

#include <string>

#include "app/commands.h"
#include "context/app_config.h"
#include "context/asset_fixture.h"
#include "context/capability.h"
#include "desktop/framework_commands.h"
#include "platform/fake/fake_host.h"

namespace tallow::desktop {
namespace {

// A framework command the host serves but the capability refuses could never be reached from
// the interface, and one the capability grants but nobody serves answers "not found": the two
// lists must agree on every served command.
TEST(FrameworkGrants, EveryServedFrameworkCommandPassesFromTheInterfaceOnly) {
  testing::AssetFixture assets;
  const context::ApplicationContext ctx = context::build_application_context(assets.record());
  platform::FakeHost host;
  app::CommandRegistry registry;
  register_framework_commands(registry, host, ctx);
  ASSERT_GT(registry.size(), 0u);

  using Verdict = context::AccessDecision::Verdict;
  const auto remote = context::CallOrigin::remote("https://example.com/page");
  for (const app::Command* command : registry.list()) {
    SCOPED_TRACE(command->name);
    EXPECT_EQ(ctx.authority
                  .check_command_access(command->name, "main", "main", context::CallOrigin::local())
                  .verdict,
              Verdict::Framework);
    EXPECT_EQ(ctx.authority.check_command_access(command->name, "main", "bv-tab1", remote).verdict,
              Verdict::Refused);
  }
}

}  // namespace
}  // namespace tallow::desktop
