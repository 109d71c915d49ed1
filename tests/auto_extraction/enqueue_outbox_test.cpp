// The enqueue outbox over a profile's database file: scheduling and processing on the blocking
// pool, the retry schedule, staleness and due times at their edges, the cut of a long failure
// text, a database file that went away, and the recovery's batches of 100.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "auto_extraction/enqueue_outbox.h"
#include "base/fs.h"
#include "base/unicode.h"
#include "queue_fixture.h"

namespace tallow::auto_extraction {
namespace {

using ::testing::HasSubstr;

// Members are built from top to bottom and destroyed in reverse: the clock is overridden before
// the database is opened, and the database object goes before the temporary directory that holds
// its file.
struct OutboxTest : ::testing::Test {
  base::ManualClock clock{at_millis(kStartMillis)};
  base::ScopedClockOverride use_clock{clock};
  base::TempDir tmp = base::TempDir::create("outbox-test-");
  db::DbState db{db::open_profile_database(tmp.path())};
  // Moves together with `clock` through advance(), so a test can compute the timestamps it
  // expects.
  std::int64_t now_ms = kStartMillis;

  // Seeds file 'a' inside folder 'dir' and binds that folder to table 'tbl', so an event for 'a'
  // or 'dir' has exactly one task to queue.
  OutboxTest() {
    exec(R"sql(
INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at, updated_at,
                       manifest_path, parent_id) VALUES
  ('dir', 'ws', 'folder', 'folder', 'in', 'in', 't', 't', 'm', NULL),
  ('tbl', 'ws', 'file', 'spreadsheet', 't.xlsx', 't.xlsx', 't', 't', 'm', NULL),
  ('a', 'ws', 'file', 'pdf', 'a', 'in/a', 't', 't', 'm', 'dir');
INSERT INTO folder_data_table_bindings (id, workspace_id, folder_resource_id,
    data_table_resource_id, enabled, created_at, updated_at) VALUES ('b1', 'ws', 'dir', 'tbl', 1, 't', 't');
)sql");
    auto conn = db.lock();
    data_table::save_data_table_meta(*conn, "tbl", meta_with("tbl", {{"x", ""}}));
  }
  // Like the helpers below, holds the connection for this one call only. A test that takes `conn`
  // itself does so in an inner block, so that it is released before the next helper locks again.
  void exec(std::string_view sql) {
    auto conn = db.lock();
    conn->execute_batch(sql);
  }
  std::string text(std::string_view sql) {
    auto conn = db.lock();
    return testing::query_text(*conn, sql);
  }
  // Writes an event without handing it to a pool; the test then processes it by hand through the
  // returned id.
  std::string event(std::string_view roots = R"(["a"])") {
    auto conn = db.lock();
    return insert_enqueue_outbox_event(*conn, "ws", roots);
  }
  // Gives status, attempt count and next due time joined by bars, with a missing time spelled out,
  // as in "completed|2|NULL".
  std::string state(const std::string& id) {
    return text(fmt::format("SELECT status, attempt_count, IFNULL(next_attempt_at, 'NULL') FROM"
                            " data_table_auto_extraction_enqueue_outbox WHERE id = '{}'",
                            id));
  }
  void advance(std::int64_t ms) {
    now_ms += ms;
    clock.set(at_millis(now_ms));
  }
  // A trigger that fails every task insert with `message`.
  void fail_inserts(std::string_view message) {
    // The message lands between single quotes in the SQL, so it must contain none. The trigger's
    // name is fixed, which allows one call per database.
    exec(fmt::format("CREATE TRIGGER fail_tasks BEFORE INSERT ON data_table_auto_extraction_tasks"
                     " BEGIN SELECT RAISE(ABORT, '{}'); END",
                     message));
  }
};

// The interface hears of the files each event queued, per bound folder, and of no file twice.
TEST_F(OutboxTest, NewlyQueuedFilesAreAnnouncedPerBoundFolder) {
  exec(R"sql(
INSERT INTO resources (id, workspace_id, kind, resource_kind, name, rel_path, created_at, updated_at,
                       manifest_path, parent_id) VALUES
  ('sub', 'ws', 'folder', 'folder', 'sub', 'in/sub', 't', 't', 'm', 'dir'),
  ('b', 'ws', 'file', 'pdf', '发票.pdf', 'in/sub/发票.pdf', 't', 't', 'm', 'sub'),
  ('tbl2', 'ws', 'file', 'spreadsheet', '台账.xlsx', '台账.xlsx', 't', 't', 'm', NULL),
  ('other', 'ws', 'folder', 'folder', 'other', 'other', 't', 't', 'm', NULL),
  ('c', 'ws', 'file', 'pdf', 'c.pdf', 'other/c.pdf', 't', 't', 'm', 'other');
INSERT INTO folder_data_table_bindings (id, workspace_id, folder_resource_id,
    data_table_resource_id, enabled, created_at, updated_at) VALUES
  ('b2', 'ws', 'sub', 'tbl2', 1, 't', 't');
)sql");
  {
    auto conn = db.lock();
    data_table::save_data_table_meta(*conn, "tbl2", meta_with("tbl2", {{"y", ""}}));
  }
  // Declared outside the blocks so that it outlives both apps and gathers the events of both
  // rounds; the second comparison with the same list therefore shows that nothing was added.
  app::RecordingEventSink sink;
  {
    app::App app;
    app.set_event_sink(sink);
    schedule_auto_extraction_enqueue(app, db, "ws", {"dir", "other"});
    app.shutdown();
  }
  // 'a' lies below dir only, 'b' below dir (tbl) and sub (tbl2); 'c' is bound to nothing.
  const std::vector<app::RecordingEventSink::Event> expected = {
      {"velko-auto-extract-suggestion",
       R"({"workspaceId":"ws","folderId":"dir","files":[{"id":"a","name":"a"},{"id":"b","name":"发票.pdf"}],)"
       R"("bindings":[{"dataTableResourceId":"tbl","dataTableName":"t.xlsx"}]})"},
      {"velko-auto-extract-suggestion",
       R"({"workspaceId":"ws","folderId":"sub","files":[{"id":"b","name":"发票.pdf"}],)"
       R"("bindings":[{"dataTableResourceId":"tbl2","dataTableName":"台账.xlsx"}]})"},
  };
  EXPECT_EQ(sink.events(), expected);

  // The same files landing again are queued already: nothing new to announce.
  {
    app::App app;
    app.set_event_sink(sink);
    schedule_auto_extraction_enqueue(app, db, "ws", {"dir"});
    app.shutdown();
  }
  EXPECT_EQ(sink.events(), expected);
}

TEST_F(OutboxTest, AScheduledEventQueuesItsTasksOnTheBlockingPool) {
  {
    app::App app;
    // An empty root list is scheduled first; the outbox text expected below holds only the row
    // whose roots are ["dir"].
    schedule_auto_extraction_enqueue(app, db, "ws", {});
    schedule_auto_extraction_enqueue(app, db, "ws", {"dir"});
    app.shutdown();  // runs what the pool was given
  }
  EXPECT_EQ(text("SELECT status || '|' || attempt_count || '|' || IFNULL(last_error, 'NULL') ||"
                 " '|' || (completed_at IS NOT NULL) || '|' || root_resource_ids_json"
                 " FROM data_table_auto_extraction_enqueue_outbox"),
            R"(completed|1|NULL|1|["dir"])");
  EXPECT_EQ(text("SELECT COUNT(*) FROM data_table_auto_extraction_tasks"), "1");
}

TEST_F(OutboxTest, FailuresAreRetriedOnTheScheduleThenFailForGood) {
  fail_inserts("boom");
  const std::string id = event();
  // Seconds to wait after each failed attempt: 5 doubled once per attempt and capped at 160.
  // Attempt 1 gives 10, attempt 5 reaches 160, and attempts 6 and 7 stay there.
  const std::vector<std::int64_t> delays = {10, 20, 40, 80, 160, 160, 160};
  for (std::size_t n = 0; n < delays.size(); ++n) {
    try {
      process_auto_extraction_outbox_event(db, id);
      ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "enqueue auto extraction task failed: boom");
    }
    EXPECT_EQ(state(id), fmt::format("pending|{}|{}", n + 1, text_at(now_ms + delays[n] * 1000)));
    // Stops one millisecond short of the due time, 9,999 ms after the first failure for instance.
    // The call must then return without throwing and without counting an attempt; the next round's
    // call, made exactly when due, throws again.
    advance(delays[n] * 1000 - 1);
    process_auto_extraction_outbox_event(db, id);  // not due yet: left alone
    EXPECT_EQ(state(id), fmt::format("pending|{}|{}", n + 1, text_at(now_ms + 1)));
    advance(1);  // due at equality
  }
  // The eighth attempt: the seven retries are used up, so the row turns to failed and has no next
  // due time.
  EXPECT_THROW(process_auto_extraction_outbox_event(db, id), Error);
  EXPECT_EQ(state(id), "failed|8|NULL");
  EXPECT_EQ(text("SELECT last_error FROM data_table_auto_extraction_enqueue_outbox"),
            "enqueue auto extraction task failed: boom");
  struct Case {
    std::int64_t attempt;
    bool retried;
    std::int64_t delay;
  };
  // Asks the schedule directly for attempts the loop does not reach: 0 gives the bare 5 seconds,
  // and 20 shows that refusal holds past the limit of 8, with a delay of 0.
  for (const Case& c : {Case{0, true, 5}, Case{5, true, 160}, Case{7, true, 160},
                        Case{8, false, 0}, Case{20, false, 0}}) {
    const OutboxRetry r = outbox_retry_after(c.attempt);
    EXPECT_EQ(r.retried, c.retried) << c.attempt;
    EXPECT_EQ(r.delay_seconds, c.delay) << c.attempt;
  }
}

TEST_F(OutboxTest, ALongFailureIsKeptToItsFirst1000Characters) {
  std::string long_text;
  for (int i = 0; i < 1500; ++i) long_text += "错";
  fail_inserts(long_text);
  const std::string id = event();
  EXPECT_THROW(process_auto_extraction_outbox_event(db, id), Error);
  const std::string stored = text("SELECT last_error FROM data_table_auto_extraction_enqueue_outbox");
  // The limit counts characters of the whole text, prefix included: the prefix takes 37, which
  // leaves room for 963 of the 1500 repeated ones. Each of those is three bytes in UTF-8, so a cut
  // by bytes could split one, hence the validity check.
  EXPECT_EQ(base::code_point_count(stored), 1000u);
  EXPECT_TRUE(base::is_valid_utf8(stored));
  EXPECT_TRUE(stored.starts_with("enqueue auto extraction task failed: 错"));
}

TEST_F(OutboxTest, AClaimGoesStaleAfterExactlyTenMinutes) {
  const std::string id = event();
  // Plays a worker that claimed the event and was last heard of exactly kOutboxStaleMillis ago. At
  // that age the claim still stands; one millisecond later the event is taken over, and the
  // attempt count goes from 1 to 2.
  exec(fmt::format("UPDATE data_table_auto_extraction_enqueue_outbox SET status = 'processing',"
                   " attempt_count = 1, updated_at = '{}'",
                   text_at(now_ms - kOutboxStaleMillis)));
  process_auto_extraction_outbox_event(db, id);
  EXPECT_EQ(state(id), "processing|1|NULL");
  advance(1);
  process_auto_extraction_outbox_event(db, id);
  EXPECT_EQ(state(id), "completed|2|NULL");
}

TEST_F(OutboxTest, AMissingDatabaseFileIsNeverMadeAnew) {
  const std::string id = event();
  // `db` keeps its own connection to the removed file. Processing opens another one by path, and
  // that is the step that fails.
  std::filesystem::remove(tmp.path() / "index.sqlite");
  try {
    process_auto_extraction_outbox_event(db, id);
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_THAT(e.text(), HasSubstr("open background sqlite connection failed: "));
  }
  // SQLite creates a missing file on opening by default, which would leave an empty database here
  // in place of the lost one.
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / "index.sqlite"));

  db::DbState memory{db::open_in_memory_database()};
  // The inner catch compares the text and throws again, so that EXPECT_THROW still sees the Error;
  // a call that does not throw fails the test too.
  EXPECT_THROW(
      {
        try {
          process_auto_extraction_outbox_event(memory, id);
        } catch (const Error& e) {
          EXPECT_EQ(e.text(), "background enqueue requires a file-backed sqlite database");
          throw;
        }
      },
      Error);
}

TEST_F(OutboxTest, RecoveryDispatchesTheOldest100First) {
  std::vector<std::string> ids;
  for (int i = 0; i < 150; ++i) {
    // With no roots an event can complete without queueing tasks. The millisecond after each one
    // gives all 150 different times, so "oldest" is well defined.
    ids.push_back(event("[]"));
    advance(1);
  }
  {
    app::App app;
    EXPECT_EQ(collect_due_auto_extraction_outbox_events(app, db), 100);
    app.shutdown();
  }
  // Index 99 is the hundredth event, the last of the first batch, and index 100 is the first left
  // behind. Only the nine letters of the status are compared.
  EXPECT_EQ(state(ids[99]).substr(0, 9), "completed");
  EXPECT_EQ(state(ids[100]), "pending|0|NULL");
  {
    app::App app;
    EXPECT_EQ(collect_due_auto_extraction_outbox_events(app, db), 50);
    app.shutdown();
  }
  EXPECT_EQ(text("SELECT COUNT(*) FROM data_table_auto_extraction_enqueue_outbox"
                 " WHERE status = 'completed'"),
            "150");
  app::App app;
  // Completed events are not collected again, so a third round finds nothing.
  EXPECT_EQ(collect_due_auto_extraction_outbox_events(app, db), 0);
}

}  // namespace
}  // namespace tallow::auto_extraction
