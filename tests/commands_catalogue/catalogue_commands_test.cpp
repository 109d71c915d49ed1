// The catalogue's commands through the dispatcher: the lock texts, the filter command's cache and
// cool-down, and argument errors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

#include "app/app.h"
#include "base/fs.h"
#include "commands/catalogue/register.h"
#include "db/connection.h"
#include "db/state.h"
#include "json/reader.h"
#include "queries/filter_cache.h"
#include "support/catalogue_fixture.h"
#include "support/dispatch_testing.h"
#include "support/storage_testing.h"

namespace tallow::commands::catalogue {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Commands and tests share one in-memory database through db, so a test can lock it and change or
// count rows behind the commands' back. The workspace id in ws is the alpha one of the standard
// catalogue.
struct CatalogueCommandsTest : ::testing::Test {
  base::TempDir tmp = base::TempDir::create("catalogue-commands-");
  app::App app{{.async_threads = 1}};
  std::shared_ptr<db::DbState> db = std::make_shared<db::DbState>(db::open_in_memory_database());
  std::string ws;

  CatalogueCommandsTest() {
    app.state().manage(db);
    register_catalogue_commands(app.commands());
    // Held for the builder and released when the constructor returns, before a test calls a
    // command that needs the same lock.
    auto conn = db->lock();
    testing::CatalogueBuilder b(*conn, tmp.path());
    ws = testing::standard_catalogue(b).alpha;
  }
  // Runs before the members are destroyed, so the app's thread stops while the database and the
  // directory still exist.
  ~CatalogueCommandsTest() override { app.shutdown(); }

  std::string call(std::string command, std::string_view args = "{}") {
    return testing::call_command(app, std::move(command), args);
  }
  std::string filter(std::string_view req) {
    return call("filter_resources_command", R"({"request":)" + std::string(req) + "}");
  }
  // The exception has to be thrown while conn is held: unwinding then releases the lock in the
  // middle of a failure, and settle_suspect_locks(true) afterwards marks it as poisoned. Later
  // commands on this database answer with the lock error.
  void poison() {
    try {
      auto conn = db->lock();
      throw std::logic_error("a task failed inside");
    } catch (const std::logic_error&) {
      app::settle_suspect_locks(/*panicked=*/true);
    }
  }
};

TEST_F(CatalogueCommandsTest, APoisonedLockAnswersEachCommandsText) {
  poison();
  const std::string poisoned = "poisoned lock: another task failed inside";
  // The arguments are well formed, since a bad one would be refused with an argument error
  // instead. The ids need not exist.
  const std::pair<const char*, std::string> calls[] = {
      {"list_workspaces", "{}"},
      {"get_resource_node", R"({"workspaceId":"w","resourceId":"r"})"},
      {"search_resource_nodes", R"({"workspaceId":"w","query":"abc"})"},
      {"aggregate_resource_stats", R"({"workspaceId":"w","groupBy":"kind"})"},
      {"query_folder_overview", R"({"workspaceId":"w","folderPath":""})"},
      {"list_recognition_results", R"({"workspaceId":"w"})"},
      {"filter_resources_command", R"({"request":{"workspaceId":"w","template":"by_type"}})"},
  };
  for (const auto& [name, args] : calls)
    EXPECT_EQ(call(name, args), "error: db lock poisoned: " + poisoned);
  // These commands put a shorter prefix, "db lock: ", before the same cause.
  const std::pair<const char*, std::string> short_texts[] = {
      {"list_placement_corrections", R"({"workspaceId":"w","limit":5})"},
      {"etl_list_templates", R"({"workspaceId":"w"})"},
      {"etl_count_extractions_by_template", R"({"templateId":"t"})"},
  };
  for (const auto& [name, args] : short_texts)
    EXPECT_EQ(call(name, args), "error: db lock: " + poisoned);
}

TEST_F(CatalogueCommandsTest, ArgumentErrorsComeFromTheDispatcher) {
  EXPECT_THAT(call("list_resource_children", R"({"workspaceId":"w","limit":1.5})"),
              StartsWith("error: invalid args `limit` for command `list_resource_children`"));
  // 9223372036854775808 is one more than the largest signed 64-bit integer.
  EXPECT_THAT(call("list_resource_children", R"({"workspaceId":"w","limit":9223372036854775808})"),
              StartsWith("error: invalid args `limit`"));
  EXPECT_THAT(call("search_resource_nodes", R"({"workspaceId":"w"})"),
              StartsWith("error: invalid args `query`"));
  // The number 1 is not taken for true.
  EXPECT_THAT(call("search_resource_nodes", R"({"workspaceId":"w","query":"x","foldersOnly":1})"),
              StartsWith("error: invalid args `foldersOnly`"));
  EXPECT_THAT(filter(R"({"workspaceId":"w","template":"by_name"})"),
              StartsWith("error: invalid args `request`"));
  // A null limit or cursor counts as not given.
  EXPECT_EQ(call("list_resource_children", R"({"workspaceId":"w","limit":null,"cursor":null})"),
            R"({"items":[],"nextCursor":null,"total":0})");
  // Group names are matched by case: "Kind" gets this error, while "kind" answers just below.
  EXPECT_EQ(call("aggregate_resource_stats", R"({"workspaceId":"w","groupBy":"Kind"})"),
            "error: sqlite: Query is not read-only");
  EXPECT_EQ(
      call("aggregate_resource_stats", R"({"workspaceId":"w","groupBy":"kind","filter":null})"),
      R"({"total":0,"totalSize":0,"groups":[],"groupBy":"kind"})");
  // A missing row is null, not an error.
  EXPECT_EQ(call("etl_get_template_by_id", R"({"templateId":"t"})"), "null");
  EXPECT_EQ(call("get_resource_node", R"({"workspaceId":"w","resourceId":"r"})"), "null");
}

TEST_F(CatalogueCommandsTest, FilterAnswersFromItsCacheUntilACatalogueWrite) {
  // The limit is 2 but the total is 7, so the total counts every match and not the page.
  const std::string req = R"({"workspaceId":")" + ws + R"(","template":"by_recent","limit":2})";
  const std::string first = filter(req);
  EXPECT_THAT(first, HasSubstr(R"("total":7)"));
  // A filter that really runs adds a row to meta_operations, which tells it apart from a cached
  // answer. The lock ends with the lambda, before the next command.
  auto logged = [&] {
    auto conn = db->lock();
    return testing::query_count(*conn, "SELECT COUNT(*) FROM meta_operations");
  };
  const auto after_first = logged();
  EXPECT_EQ(filter(req), first);
  EXPECT_EQ(logged(), after_first);  // the cached answer logs nothing

  {
    // The file is added through the builder, not by a command, and still makes the cached answer
    // stale. The block releases the lock before the filter runs again.
    auto conn = db->lock();
    testing::CatalogueBuilder b(*conn, tmp.path());
    b.file(ws, std::nullopt, "new.txt");
  }
  EXPECT_THAT(filter(req), HasSubstr(R"("total":8)"));
  // One more row than after the first call: of the three calls, only the first and the last ran
  // the query.
  EXPECT_EQ(logged(), after_first + 1);
}

TEST_F(CatalogueCommandsTest, AFailedFilterCoolsTheWorkspaceDown) {
  {
    // Without this table the "similar" template fails, and that failure starts the cool-down.
    auto conn = db->lock();
    conn->execute("DROP TABLE resource_metadata");
  }
  const std::string ws2 = "cooling-" + ws;  // a workspace of its own in the process-wide map
  // The first failure reports its own cause; only later requests meet the cool-down.
  EXPECT_THAT(filter(R"({"workspaceId":")" + ws2 + R"(","template":"similar"})"),
              StartsWith("error: metadata: no such table"));
  // Another template is refused too, so the cool-down belongs to the workspace and not to the
  // request. The pattern takes 0 to 19 seconds, which leaves room for time passing during the
  // test.
  EXPECT_THAT(filter(R"({"workspaceId":")" + ws2 + R"(","template":"by_type","docType":"x"})"),
              ::testing::MatchesRegex("error: fs_filter workspace=" + ws2 +
                                      " 处于失败冷却期,还剩 1?[0-9]s 可用"));
  // A profile switch ends the cool-down.
  db::replace_db_connection(*db, db::open_in_memory_database());
  // The new database is empty, so a total of 0 means that the filter ran and was not refused.
  EXPECT_THAT(filter(R"({"workspaceId":")" + ws2 + R"(","template":"by_type","docType":"x"})"),
              HasSubstr(R"("total":0)"));
}

}  // namespace
}  // namespace tallow::commands::catalogue
