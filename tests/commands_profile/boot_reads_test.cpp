// The start-up profile's reads made ahead of the page: get_boot_state answers what the separate
// commands would, once, and nothing when they no longer would.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "commands/catalogue/register.h"
#include "commands/resources/register.h"
#include "json/value.h"
#include "json/writer.h"
#include "profile_fixture.h"
#include "profiles/boot_reads.h"

namespace tallow::profiles {
namespace {

struct BootReadsTest : ProfileFixture {
  BootReadsTest() {
    commands::catalogue::register_catalogue_commands(app.commands());
    commands::resources::register_resource_commands(app.commands());
    manage_boot_reads(app);
  }

  std::string take(std::string_view key = kStartupProfileKey) {
    return call("get_boot_state", R"({"profileKey":")" + std::string(key) + R"("})");
  }
  std::string id_of(const std::string& reply) {
    return std::string(json::parse(reply).find("id")->as_string());
  }
  std::string create_workspace(std::string_view name, bool locked) {
    return id_of(call("create_workspace", R"({"params":{"name":")" + std::string(name) +
                                              R"(","locked":)" + (locked ? "true" : "false") +
                                              "}}"));
  }
  // The start-up profile as an earlier run left it, then no profile active, as at start.
  void leave_profile(const std::function<void()>& fill) {
    ASSERT_EQ(switch_to(kStartupProfileKey), R"({"ok":true,"pendingLegacyAvailable":false})");
    fill();
    ASSERT_EQ(call("unload_data_profile"), "null");
  }
  std::string default_workspace() {
    return std::string(json::parse(call("list_workspaces")).as_array()[0].find("id")->as_string());
  }
};

// Each case leaves the profile with other workspaces; the reply holds what switch_data_profile,
// list_workspaces and list_resource_children answer, the listing being of the first unlocked
// workspace (else the first).
TEST_F(BootReadsTest, AnswersWhatTheSeparateCommandsAnswer) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, bool>> workspaces;  // created after the seeded one
    bool drop_seeded;
    int opened;  // index in the list of the one listed
  };
  const Case cases[] = {
      {"the seeded workspace alone", {}, false, 0},
      {"a locked one before an unlocked one", {{"A", true}, {"B", false}}, true, 1},
      {"every workspace locked", {{"A", true}, {"B", true}}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(profile_dir(kStartupProfileKey));
    leave_profile([&] {
      const std::string seeded = default_workspace();
      for (const auto& [name, locked] : c.workspaces) {
        const std::string ws = create_workspace(name, locked);
        call("create_resource", R"({"params":{"workspaceId":")" + ws +
                                    R"(","name":"sub","type":"folder"}})");
      }
      call("create_resource", R"({"params":{"workspaceId":")" + seeded +
                                  R"(","name":"notes","type":"folder"}})");
      if (c.drop_seeded) call("delete_workspace", R"({"workspaceId":")" + seeded + R"("})");
    });

    start_boot_reads(app, std::string(kStartupProfileKey));
    const json::Value boot = json::parse(take());
    ASSERT_TRUE(boot.is_object()) << json::write(boot);
    EXPECT_EQ(boot.find("profileKey")->as_string(), kStartupProfileKey);
    EXPECT_EQ(*boot.find("switch"), json::parse(R"({"ok":true,"pendingLegacyAvailable":false})"));
    const json::Value listed = json::parse(call("list_workspaces"));
    EXPECT_EQ(*boot.find("workspaces"), listed);
    const json::Value* listing = boot.find("listing");
    const std::string ws(listed.as_array()[c.opened].find("id")->as_string());
    EXPECT_EQ(listing->find("workspaceId")->as_string(), ws);
    EXPECT_TRUE(listing->find("parentId")->is_null());
    EXPECT_EQ(listing->find("limit")->as_int(), kBootListingLimit);
    const json::Value children = json::parse(call(
        "list_resource_children",
        R"({"workspaceId":")" + ws + R"(","parentId":null,"cursor":null,"limit":1000,"searchQuery":null})"));
    EXPECT_EQ(*listing->find("page"), children);
    EXPECT_FALSE(listing->find("page")->find("items")->as_array().empty());
    ASSERT_EQ(call("unload_data_profile"), "null");
  }
}

// Whatever changed between the reads and the ask, the reply is null, so the interface asks the
// separate commands; a reply is handed over once.
TEST_F(BootReadsTest, AnswersNullWhenNotWhatTheCommandsWouldAnswer) {
  struct Case {
    const char* name;
    std::function<void(BootReadsTest&)> between;
    std::string asked;
  };
  const std::vector<Case> cases = {
      {"another profile asked for", [](BootReadsTest&) {}, "user-someone"},
      {"a write since", [](BootReadsTest& t) { t.create_workspace("later", false); },
       std::string(kStartupProfileKey)},
      {"the profile switched in again since",
       [](BootReadsTest& t) { t.switch_to(kStartupProfileKey); }, std::string(kStartupProfileKey)},
      {"another profile switched in since", [](BootReadsTest& t) { t.switch_to("user-other"); },
       std::string(kStartupProfileKey)},
      {"the profile unloaded since", [](BootReadsTest& t) { t.call("unload_data_profile"); },
       std::string(kStartupProfileKey)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_boot_reads(app, std::string(kStartupProfileKey));
    app.state().try_get<BootReads>()->wait();
    ASSERT_EQ(call("get_active_profile"), R"({"profileKey":"user-local"})");
    c.between(*this);
    EXPECT_EQ(take(c.asked), "null");
    // Taken: nothing is left for a later ask either.
    EXPECT_EQ(take(), "null");
  }

  start_boot_reads(app, std::string(kStartupProfileKey));
  EXPECT_NE(take(), "null");
  EXPECT_EQ(take(), "null");
}

// A fresh data root boots the local profile; a root that holds only other profiles' folders
// (signed in to an account server) gets no local profile made behind its back.
TEST_F(BootReadsTest, ReadsAheadOnAFreshRootButMakesNoProfileBesideOthers) {
  start_boot_reads(app, std::string(kStartupProfileKey));
  EXPECT_NE(take(), "null");
  ASSERT_EQ(call("unload_data_profile"), "null");
  std::filesystem::remove_all(profile_dir(kStartupProfileKey));
  ASSERT_EQ(switch_to("user-account"), R"({"ok":true,"pendingLegacyAvailable":false})");
  ASSERT_EQ(call("unload_data_profile"), "null");

  start_boot_reads(app, std::string(kStartupProfileKey));
  EXPECT_EQ(take(), "null");
  EXPECT_EQ(call("get_active_profile"), R"({"profileKey":null})");
  EXPECT_FALSE(std::filesystem::exists(profile_dir(kStartupProfileKey)));
}

TEST_F(BootReadsTest, NothingStartedAnswersNullAndSwitchesNothing) {
  EXPECT_EQ(take(), "null");
  EXPECT_EQ(call("get_active_profile"), R"({"profileKey":null})");
}

// A failed switch keeps nothing: the interface's own switch_data_profile then reports it.
TEST_F(BootReadsTest, FailedSwitchKeepsNothing) {
  std::filesystem::create_directories(root / "profiles");
  std::ofstream(profile_dir(kStartupProfileKey)) << "a file where the folder goes";
  start_boot_reads(app, std::string(kStartupProfileKey));
  EXPECT_EQ(take(), "null");
  EXPECT_EQ(switch_to(kStartupProfileKey).rfind("error: ", 0), 0u);
}

}  // namespace
}  // namespace tallow::profiles
