// log_editor_command through the dispatcher, on an in-memory index database made by our migrations.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "app/app.h"
#include "app/guarded.h"
#include "commands/editor/register.h"
#include "db/connection.h"
#include "db/state.h"
#include "json/writer.h"
#include "support/dispatch_testing.h"
#include "support/real_texts.h"
#include "support/storage_testing.h"

namespace tallow::commands::editor {
namespace {

// Calls log_editor_command on a fresh app and in-memory database for each test, then reads
// editor_command_history back with SQL. The constructor hands the shared database state to the app
// and registers the commands, which must happen before the first call. Test and command share one
// lock on that database: the helpers hold it for a single query, and test bodies put their own
// guards in inner blocks, so it is free again when the command runs.
struct EditorHistoryTest : ::testing::Test {
  app::App app{{.async_threads = 2}};
  std::shared_ptr<db::DbState> db = std::make_shared<db::DbState>(db::open_in_memory_database());

  EditorHistoryTest() {
    app.state().manage(db);
    register_editor_commands(app.commands());
  }
  // Shutdown runs in the destructor body, before the db and app members themselves are destroyed.
  ~EditorHistoryTest() override { app.shutdown(); }

  // The params text goes in as raw JSON, so a test can pass wrong types or leave fields out.
  std::string log(std::string_view params) {
    return tallow::testing::call_command(app, "log_editor_command",
                                         std::string(R"({"params":)") + std::string(params) + "}");
  }
  std::string last_row() {
    auto conn = db->lock();
    // coalesce turns SQL NULL into the word NULL, which keeps an absent value apart from an empty
    // string: the row "NULL|||ai|1" has an empty command name and an empty summary.
    return tallow::testing::query_text(
        *conn,
        "SELECT coalesce(resource_id, 'NULL'), command_name, coalesce(payload_summary, 'NULL'), "
        "invoked_by, succeeded FROM editor_command_history ORDER BY id DESC LIMIT 1");
  }
  std::int64_t rows() {
    auto conn = db->lock();
    return tallow::testing::query_count(*conn, "SELECT count(*) FROM editor_command_history");
  }
};

// Gives the text with its quotes and escapes, ready to stand as a JSON value.
std::string json_text(std::string_view text) {
  std::string out;
  json::write_string(text, out);
  return out;
}

// The values "user" and "sop" are kept as sent, while a missing or empty one, "USER" and " user"
// are stored as "ai": neither case nor spaces are forgiven. A missing succeeded is stored as 1.
TEST_F(EditorHistoryTest, NormalisesTheInvokerAndDefaults) {
  const struct {
    std::string params;
    std::string row;
  } cases[] = {
      {R"({"workspaceId":"w","commandName":"toggleBold"})", "NULL|toggleBold|NULL|ai|1"},
      {R"({"workspaceId":"w","commandName":"b","invokedBy":"sop","succeeded":false})",
       "NULL|b|NULL|sop|0"},
      {R"({"workspaceId":"w","commandName":"c","invokedBy":"user","resourceId":null})",
       "NULL|c|NULL|user|1"},
      {R"({"workspaceId":"w","commandName":"d","invokedBy":"USER"})", "NULL|d|NULL|ai|1"},
      {R"({"workspaceId":"w","commandName":"e","invokedBy":" user"})", "NULL|e|NULL|ai|1"},
      {R"({"workspaceId":"w","commandName":"","invokedBy":"","payloadSummary":""})",
       "NULL|||ai|1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log(c.params), "null") << c.params;
    EXPECT_EQ(last_row(), c.row) << c.params;
  }
  // One row for each of the six cases, so no call was dropped or stored twice.
  EXPECT_EQ(rows(), 6);
  {
    auto conn = db->lock();
    // Whole seconds with the letter Z.
    EXPECT_EQ(tallow::testing::query_count(
                  *conn, "SELECT count(*) FROM editor_command_history WHERE invoked_at GLOB "
                         "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z'"),
              6);
  }
}

// The limit is 512 bytes, and a cut must not split a UTF-8 character. These characters take 3
// bytes, so 171 of them make 513; 170 fit in 510 bytes and the next would end at 513, so 510 are
// stored. With "xy" added to those 510 the text is exactly 512 and stays whole.
TEST_F(EditorHistoryTest, CutsThePayloadSummaryOnACharacterBoundary) {
  const std::string chinese = tallow::testing::chinese_characters(171);  // 513 bytes
  ASSERT_EQ(chinese.size(), 513u);
  const struct {
    std::string payload;
    std::string stored;
  } cases[] = {
      {std::string(512, 'a'), std::string(512, 'a')},
      {std::string(513, 'b'), std::string(512, 'b')},
      {chinese, chinese.substr(0, 510)},
      {chinese.substr(0, 510) + "xy", chinese.substr(0, 510) + "xy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log(R"({"workspaceId":"w","commandName":"p","payloadSummary":)" +
                  json_text(c.payload) + "}"),
              "null");
    EXPECT_EQ(last_row(), "NULL|p|" + c.stored + "|ai|1");
  }
}

// Leaving out invokedBy or succeeded is fine, but an explicit null is refused, unlike the null
// resourceId accepted above.
TEST_F(EditorHistoryTest, BadReportsStoreNothing) {
  const std::string prefix = "error: invalid args `params` for command `log_editor_command`: ";
  const struct {
    std::string params;
    std::string error;
  } cases[] = {
      {R"({"workspaceId":"w","commandName":"c","invokedBy":null})",
       prefix + "invalid type: null, expected a string"},
      {R"({"workspaceId":"w","commandName":"c","succeeded":null})",
       prefix + "invalid type: null, expected a boolean"},
      {R"({"workspaceId":"w"})", prefix + "missing field `commandName`"},
  };
  for (const auto& c : cases) EXPECT_EQ(log(c.params), c.error) << c.params;
  // Called directly because log() would add the params key whose absence is tested here.
  EXPECT_EQ(tallow::testing::call_command(app, "log_editor_command", "{}"),
            prefix + "command log_editor_command missing required key params");
  // A resource that does not exist fails the foreign key: dropped, still null.
  EXPECT_EQ(log(R"({"workspaceId":"w","commandName":"c","resourceId":"nope"})"), "null");
  EXPECT_EQ(rows(), 0);
}

TEST_F(EditorHistoryTest, ARowOutlivesItsResource) {
  {
    auto conn = db->lock();
    // With foreign keys off the resource goes in whatever rows it refers to. They have to be on
    // again afterwards, since the delete below relies on them to clear the reference.
    conn->execute_batch(
        "PRAGMA foreign_keys = OFF; INSERT INTO resources (id, workspace_id, kind, "
        "resource_kind, name, rel_path, created_at, updated_at, manifest_path) VALUES ('r', 'w', "
        "'file', 'text', 'a.txt', 'a.txt', 't', 't', 'm'); PRAGMA foreign_keys = ON;");
  }
  EXPECT_EQ(log(R"({"workspaceId":"w","commandName":"c","resourceId":"r"})"), "null");
  EXPECT_EQ(last_row(), "r|c|NULL|ai|1");
  {
    auto conn = db->lock();
    conn->execute_batch("DELETE FROM resources WHERE id = 'r'");
  }
  // Deleting the resource empties the reference but keeps the history row.
  EXPECT_EQ(last_row(), "NULL|c|NULL|ai|1");
}

TEST_F(EditorHistoryTest, APoisonedLockDropsTheReport) {
  try {
    auto held = db->lock();
    // The exception unwinds through the held guard, and the suspect lock is settled before the
    // command is called.
    throw std::runtime_error("a task failed inside");
  } catch (const std::runtime_error&) {
    app::settle_suspect_locks(true);
  }
  // The reply is the same null as for a stored report, so the caller sees no error.
  EXPECT_EQ(log(R"({"workspaceId":"w","commandName":"c"})"), "null");
}

}  // namespace
}  // namespace tallow::commands::editor
