#pragma once
// The enqueue outbox of auto-extraction: a resource command that put files into a workspace
// (import, move, deep copy) records one short event naming the roots it created or moved and
// hands it to the blocking pool, where discovery and queueing run on a connection of their own,
// apart from the command; events survive a restart and the interface's recovery call dispatches
// again those that are due or went stale.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "auto_extraction/discovery.h"

namespace tallow::app {
class App;
}
namespace tallow::db {
class DbState;
}
namespace tallow::sqlite {
class Connection;
}

namespace tallow::auto_extraction {

// An event claimed this long ago (by updated_at) and still 'processing' may be claimed again.
inline constexpr std::int64_t kOutboxStaleMillis = 10 * 60 * 1000;
// The recovery call dispatches at most this many events.
inline constexpr std::int64_t kOutboxRecoveryLimit = 100;
// last_error keeps at most this many characters of a failure text.
inline constexpr std::size_t kOutboxErrorChars = 1000;

// Inserts one 'pending' event (a new UUID, `roots_json` the root ids as a compact JSON array of
// strings, created_at and updated_at = now) and answers its id. Throws sqlite::SqliteError.
std::string insert_enqueue_outbox_event(sqlite::Connection& conn, std::string_view workspace_id,
                                        std::string_view roots_json);

// Records the event for `root_ids` under a lock of `db` of its own, so the caller must have
// released DbState, and starts its processing on the blocking pool without waiting. Does nothing
// for an empty list. Never fails its caller: a failure is one line on standard error
// ("[auto-extraction] enqueue outbox persist failed workspace={} roots={}: {}"), and nothing is
// started then.
void schedule_auto_extraction_enqueue(app::App& app, const db::DbState& db,
                                      std::string_view workspace_id,
                                      const std::vector<std::string>& root_ids);

// The retry after the n-th failed processing (n counts claims): 5 s × 2^min(n, 5), at most 300 s;
// none (the event failed for good, delay 0) from the eighth on.
struct OutboxRetry {
  bool retried = false;
  std::int64_t delay_seconds = 0;
};
OutboxRetry outbox_retry_after(std::int64_t attempt_count);

// Claims the event on a connection of its own to the database file DbState holds (DbState is
// locked only to read the file's path), runs discovery and records completion with one line on
// standard error ("[auto-extraction] enqueue completed event_id=… workspace=… roots=… files=…
// matched=… inserted=… elapsed_ms=…"), or the retry state. An event that is not due, is done,
// is held by a fresh claim or is not in this database is left alone (success). Throws "db lock
// poisoned: …", "resolve sqlite database path failed: …", "background enqueue requires a
// file-backed sqlite database", "open background sqlite connection failed: …" (also for a file
// that is gone: it is never created), "configure background sqlite timeout failed: …",
// "configure background sqlite connection failed: …", "claim enqueue outbox event failed: …",
// "read enqueue outbox event failed: …", "decode enqueue outbox roots failed: …", "complete
// enqueue outbox event failed: …", discovery's error, or "persist enqueue outbox failure failed:
// {F}; original: {E}". Answers the files it queued, per bound folder (none when it left the event
// alone).
std::vector<AutoExtractSuggestion> process_auto_extraction_outbox_event(
    const db::DbState& db, std::string_view event_id);

// The blocking-pool body for one event: sends each bound folder's newly queued files to the
// interface as kAutoExtractSuggestionEvent; its failure is one line on standard error
// ("[auto-extraction] enqueue outbox event failed event_id={}: {}"). Never throws.
void run_auto_extraction_outbox_event_blocking(const app::App& app, const db::DbState& db,
                                               std::string_view event_id) noexcept;

// Starts processing, oldest first, of at most kOutboxRecoveryLimit events that are pending and
// due, or processing and stale; answers how many were started. Throws "db lock poisoned: …",
// "prepare enqueue outbox recovery failed: …", "query enqueue outbox recovery failed: …",
// "read enqueue outbox recovery failed: …" (nothing started then).
std::int64_t collect_due_auto_extraction_outbox_events(app::App& app, const db::DbState& db);

}  // namespace tallow::auto_extraction
