// The archival description without an active profile: the command answers the profile's refusal
// and leaves a row it finds as it was, where it once stored the text and wrote the manifest
// against an empty folder.
#include <gtest/gtest.h>

#include <memory>

#include "app/app.h"
#include "base/fs.h"
#include "commands/resources/register.h"
#include "db/connection.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "support/catalogue_fixture.h"
#include "support/dispatch_testing.h"

namespace tallow::commands::resources {
namespace {

TEST(ArchivalJsonCommandTest, WithoutAProfileNothingIsStored) {
  base::TempDir tmp = base::TempDir::create("archival-json-cmd-");
  app::App app{{.async_threads = 1}};
  auto db = std::make_shared<db::DbState>(db::open_in_memory_database());
  app.state().manage(db);
  app.state().manage(std::make_shared<db::ProfileState>());
  register_resource_commands(app.commands());
  std::string ws, id;
  {
    auto conn = db->lock();
    testing::CatalogueBuilder catalogue(*conn, tmp.path() / "user-1");
    ws = catalogue.workspace("W");
    id = catalogue.file(ws, std::nullopt, "a.txt", "text/plain");
  }
  const std::string ids = R"({"workspaceId":")" + ws + R"(","resourceId":")";
  EXPECT_EQ(testing::call_command(app, "set_resource_archival_json",
                                  ids + R"(missing","archivalJson":"{}"})"),
            "error: resource not found: ws=" + ws + ", res=missing");
  EXPECT_EQ(testing::call_command(app, "set_resource_archival_json",
                                  ids + id + R"(","archivalJson":"{\"title\":\"t\"}"})"),
            "error: 请先登录后再操作本地文件");
  EXPECT_EQ(db->lock()->query_row(
                "SELECT archival_json IS NULL FROM resources WHERE id = ?1",
                [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, id),
            1);
  app.shutdown();
}

}  // namespace
}  // namespace tallow::commands::resources
