/*
 * Stores a list of root ids as a row of the outbox table and works that row off later on the
 * blocking pool. Scheduling and recovery both end in spawn_processing, whose task claims the row,
 * reads it, runs discovery and writes the outcome back. The row's status ties these steps
 * together: the claim moves it from pending to processing, and the outcome makes it completed,
 * failed, or pending again with a later next_attempt_at. Processing uses a second connection to
 * the same database file, so the main connection's lock is held just for short reads and the
 * insert.
 */
#include "auto_extraction/enqueue_outbox.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "app/app.h"
#include "app/guarded.h"
#include "auto_extraction/clock_text.h"
#include "auto_extraction/discovery.h"
#include "base/ids.h"
#include "base/stderr_line.h"
#include "base/time.h"
#include "base/unicode.h"
#include "data_table/sql_error_prefix.h"
#include "db/state.h"
#include "json/codec.h"
#include "sqlite/sqlite.h"

namespace tallow::auto_extraction {

namespace {

using data_table::with_sql_error_prefix;

// Attempts are counted by claims, so a worker that stops halfway uses one up as well. A failure on
// attempt 7 is still retried, one on attempt 8 is not.
constexpr std::int64_t kOutboxLastRetriedAttempt = 7;

// The id is moved into the task because the caller's string may be gone when the pool gets to it.
// db is captured by reference like app, so it too must outlive the task.
void spawn_processing(app::App& app, const db::DbState& db, std::string event_id) {
  // The pool is the app's own and is drained before the app goes, so the app outlives the task.
  app.blocking_pool().spawn([&app, db, id = std::move(event_id)] {
    run_auto_extraction_outbox_event_blocking(app, db, id);
  });
}

// Asks SQLite for the path instead of keeping a copy. A database without a file reports an empty
// one, which process_auto_extraction_outbox_event rejects.
std::filesystem::path main_database_path(const db::DbState& db) {
  db::DbState::Guard conn = db::lock_db(db);
  return with_sql_error_prefix("resolve sqlite database path failed: ", [&] {
    return std::filesystem::path(conn->query_row(
        "SELECT file FROM pragma_database_list WHERE name = 'main'",
        [](sqlite::Statement& s) { return s.get<std::string>(0); }));
  });
}

// A second connection to the profile's existing database, set up as the main one is. A file
// that is gone (its profile removed since the event was scheduled) is not made anew.
sqlite::Connection open_background_connection(const std::filesystem::path& path) {
  std::optional<sqlite::Connection> conn;
  with_sql_error_prefix("open background sqlite connection failed: ", [&] {
    conn.emplace(sqlite::Connection::open_existing(path, sqlite::Connection::Access::ReadWrite));
  });
  // Set before the first statement runs, so that a write lock held by another connection is waited
  // for instead of failing at once.
  with_sql_error_prefix("configure background sqlite timeout failed: ",
                        [&] { conn->set_busy_timeout(sqlite::Connection::kBusyTimeout); });
  with_sql_error_prefix("configure background sqlite connection failed: ", [&] {
    conn->execute_batch("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON;");
  });
  return std::move(*conn);
}

// attempt_count is read after the claim has raised it, so it already includes the attempt under
// way.
struct ClaimedEvent {
  std::string workspace_id;
  std::vector<std::string> roots;
  std::int64_t attempt_count = 0;
};

// True when this worker now holds the event.
bool claim_event(sqlite::Connection& conn, std::string_view id) {
  const base::Timestamp at = base::now_utc();
  const std::string now = base::format_rfc3339_utc(at);
  const std::string cutoff = rfc3339_plus_millis(at, -kOutboxStaleMillis);
  return with_sql_error_prefix("claim enqueue outbox event failed: ", [&] {
    // Test and change are one statement, so of two workers after the same row one changes it and
    // the other gets 0 rows. Times are compared as text, which works while they share one format.
    // A claim made at 12:00:00 can be taken over once the clock is past 12:10:00.
    return conn.execute(
               "UPDATE data_table_auto_extraction_enqueue_outbox SET status = 'processing',"
               " attempt_count = attempt_count + 1, last_error = NULL, updated_at = ?2"
               " WHERE id = ?1 AND ((status = 'pending' AND (next_attempt_at IS NULL"
               " OR next_attempt_at <= ?2)) OR (status = 'processing' AND updated_at < ?3))",
               id, now, cutoff) == 1;
  });
}

ClaimedEvent read_event(sqlite::Connection& conn, std::string_view id) {
  struct Row {
    std::string workspace_id, roots_json;
    std::int64_t attempts;
  };
  const Row row = with_sql_error_prefix("read enqueue outbox event failed: ", [&] {
    return conn.query_row(
        "SELECT workspace_id, root_resource_ids_json, attempt_count"
        " FROM data_table_auto_extraction_enqueue_outbox WHERE id = ?1",
        [](sqlite::Statement& s) {
          return Row{s.get<std::string>(0), s.get<std::string>(1), s.get<std::int64_t>(2)};
        },
        id);
  });
  ClaimedEvent event{row.workspace_id, {}, row.attempts};
  try {
    event.roots = json::from_text<std::vector<std::string>>(row.roots_json);
  } catch (const Error& e) {
    throw Error(std::string("decode enqueue outbox roots failed: ") + e.what());
  }
  return event;
}

// Touches the row only while it is 'processing', so an outcome another worker has already stored
// as completed or failed stays. If this write fails too, the error thrown carries both texts,
// since it replaces the one being handled.
void record_failure(sqlite::Connection& conn, std::string_view id, std::int64_t attempts,
                    const std::string& failure) {
  const OutboxRetry retry = outbox_retry_after(attempts);
  const base::Timestamp at = base::now_utc();
  // The delay is in seconds and the helper takes milliseconds: 20 s becomes 20000. A final failure
  // has no next time.
  const std::optional<std::string> next =
      retry.retried ? std::optional(rfc3339_plus_millis(at, retry.delay_seconds * 1000))
                    : std::nullopt;
  try {
    conn.execute(
        "UPDATE data_table_auto_extraction_enqueue_outbox SET status = ?2,"
        " next_attempt_at = ?3, last_error = ?4, updated_at = ?5"
        " WHERE id = ?1 AND status = 'processing'",
        id, retry.retried ? "pending" : "failed", next,
        base::cut_to_code_points(failure, kOutboxErrorChars), base::format_rfc3339_utc(at));
  } catch (const sqlite::SqliteError& e) {
    throw Error(fmt::format("persist enqueue outbox failure failed: {}; original: {}", e.text(),
                            failure));
  }
}

}  // namespace

// Opens no transaction of its own, so the insert becomes part of one the caller has open and is
// undone with it.
std::string insert_enqueue_outbox_event(sqlite::Connection& conn, std::string_view workspace_id,
                                        std::string_view roots_json) {
  const std::string id = base::new_uuid_v4();
  const std::string now = base::now_rfc3339_utc();
  conn.prepare_cached(
          "INSERT INTO data_table_auto_extraction_enqueue_outbox"
          " (id, workspace_id, root_resource_ids_json, status, created_at, updated_at)"
          " VALUES (?1, ?2, ?3, 'pending', ?4, ?4)")
      .execute(id, workspace_id, roots_json, now);
  return id;
}

void schedule_auto_extraction_enqueue(app::App& app, const db::DbState& db,
                                      std::string_view workspace_id,
                                      const std::vector<std::string>& root_ids) {
  if (root_ids.empty()) return;
  std::string roots_json;
  try {
    roots_json = json::to_text(root_ids);
  } catch (const Error& e) {
    base::write_stderr_line(
        fmt::format("[auto-extraction] serialize enqueue outbox roots failed: {}\n", e.text()));
    return;
  }
  std::string failure;
  try {
    std::string event_id;
    {
      // The lock ends with this block, before the task is spawned, because the task starts by
      // taking the same lock to read the path.
      auto conn = db.lock();
      event_id = insert_enqueue_outbox_event(*conn, workspace_id, roots_json);
    }
    spawn_processing(app, db, std::move(event_id));
    return;
  } catch (const app::PoisonError& e) {
    failure = std::string("db lock poisoned: ") + e.what();
  } catch (const sqlite::SqliteError& e) {
    failure = std::string("persist enqueue outbox event failed: ") + e.what();
  }
  base::write_stderr_line(
      fmt::format("[auto-extraction] enqueue outbox persist failed workspace={} "
                  "roots={}: {}\n",
                  workspace_id, root_ids.size(), failure));
}

// Attempts 1 to 5 give 10, 20, 40, 80 and 160 s; 6 and 7 stay at 160 s, and 8 gives no retry. The
// clamp also keeps a negative count from becoming an invalid shift.
OutboxRetry outbox_retry_after(std::int64_t attempt_count) {
  if (attempt_count > kOutboxLastRetriedAttempt) return {};
  const std::int64_t exponent = std::clamp<std::int64_t>(attempt_count, 0, 5);
  return {true, std::min<std::int64_t>(std::int64_t{5} << exponent, 300)};
}

std::vector<AutoExtractSuggestion> process_auto_extraction_outbox_event(
    const db::DbState& db, std::string_view event_id) {
  const auto started = std::chrono::steady_clock::now();
  const std::filesystem::path path = main_database_path(db);
  // A second connection could not reach an in-memory or temporary database, so this stops before
  // anything is opened or claimed.
  if (base::trim(path.string()).empty()) {
    throw Error("background enqueue requires a file-backed sqlite database");
  }
  sqlite::Connection conn = open_background_connection(path);
  // Losing the claim is a normal result, not an error. The claim runs outside an explicit
  // transaction and so is committed at once, which leaves the connection as discovery needs it.
  if (!claim_event(conn, event_id)) return {};
  const ClaimedEvent event = read_event(conn, event_id);

  AutoExtractionEnqueueCounts counts;
  std::vector<AutoExtractSuggestion> suggestions;
  try {
    counts = discover_and_enqueue_auto_extraction_tasks(conn, event.workspace_id, event.roots,
                                                        &suggestions);
  } catch (const Error& e) {
    // Stores the retry state first, then passes discovery's own error on. Batches committed before
    // the failure stay queued, and a retry passes over them because inserts ignore existing keys.
    record_failure(conn, event_id, event.attempt_count, e.text());
    throw;
  }
  const std::string done = base::now_rfc3339_utc();
  with_sql_error_prefix("complete enqueue outbox event failed: ", [&] {
    // The status condition keeps this from overwriting a row that is no longer 'processing', for
    // example one that a later claimant has already finished.
    conn.execute(
        "UPDATE data_table_auto_extraction_enqueue_outbox SET status = 'completed',"
        " next_attempt_at = NULL, last_error = NULL, completed_at = ?2, updated_at = ?2"
        " WHERE id = ?1 AND status = 'processing'",
        event_id, done);
  });
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  base::write_stderr_line(fmt::format(
      "[auto-extraction] enqueue completed event_id={} workspace={} roots={} files={} "
      "matched={} inserted={} elapsed_ms={}\n",
      event_id, event.workspace_id, event.roots.size(), counts.files, counts.matched,
      counts.inserted, elapsed.count()));
  return suggestions;
}

void run_auto_extraction_outbox_event_blocking(const app::App& app, const db::DbState& db,
                                               std::string_view event_id) noexcept {
  std::string failure;
  try {
    // Events go out after the row is marked completed, so a processing run that throws sends none.
    for (const AutoExtractSuggestion& s : process_auto_extraction_outbox_event(db, event_id)) {
      app.emit(kAutoExtractSuggestionEvent, json::to_text(s));
    }
    return;
  } catch (const Error& e) {
    failure = e.text();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  base::write_stderr_line(fmt::format(
      "[auto-extraction] enqueue outbox event failed event_id={}: {}\n", event_id, failure));
}

// Selects by the same two conditions as claim_event but changes no row. Two overlapping calls may
// therefore start the same event twice, and the claim lets one of them work.
std::int64_t collect_due_auto_extraction_outbox_events(app::App& app, const db::DbState& db) {
  const base::Timestamp at = base::now_utc();
  const std::string now = base::format_rfc3339_utc(at);
  const std::string cutoff = rfc3339_plus_millis(at, -kOutboxStaleMillis);
  std::vector<std::string> ids;
  {
    // The statement is declared after the guard and so is finalized while the lock is still held.
    // Both are gone before the tasks start.
    db::DbState::Guard conn = db::lock_db(db);
    sqlite::Statement stmt = with_sql_error_prefix("prepare enqueue outbox recovery failed: ", [&] {
      return conn->prepare(
          "SELECT id FROM data_table_auto_extraction_enqueue_outbox"
          " WHERE (status = 'pending' AND (next_attempt_at IS NULL OR next_attempt_at <= ?1))"
          " OR (status = 'processing' AND updated_at < ?2)"
          " ORDER BY created_at ASC LIMIT ?3");
    });
    with_sql_error_prefix("query enqueue outbox recovery failed: ",
                          [&] { stmt.bind_all(now, cutoff, kOutboxRecoveryLimit); });
    ids = with_sql_error_prefix("read enqueue outbox recovery failed: ", [&] {
      std::vector<std::string> found;
      while (stmt.step()) found.push_back(stmt.get<std::string>(0));
      return found;
    });
  }
  // Moving the strings out leaves the vector's size unchanged, so the count below still holds. It
  // counts tasks started, not events claimed.
  for (std::string& id : ids) spawn_processing(app, db, std::move(id));
  return static_cast<std::int64_t>(ids.size());
}

}  // namespace tallow::auto_extraction
