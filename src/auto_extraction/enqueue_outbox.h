#pragma once
// The enqueue outbox of auto-extraction: a resource command that put files into a workspace
// (import, move, deep copy) records one short event naming the roots it created or moved, so that
// discovery of bound folders and queueing of extraction tasks can run later, apart from the
// command, and survive a restart.
#include <string>
#include <string_view>
#include <vector>

namespace tallow::db {
class DbState;
}
namespace tallow::sqlite {
class Connection;
}

namespace tallow::auto_extraction {

// Inserts one 'pending' event (a new UUID, `roots_json` the root ids as a compact JSON array of
// strings, created_at and updated_at = now) and answers its id. Throws sqlite::SqliteError.
std::string insert_enqueue_outbox_event(sqlite::Connection& conn, std::string_view workspace_id,
                                        std::string_view roots_json);

// Records the event for `root_ids` under a lock of `db` of its own, so the caller must have
// released DbState. Does nothing for an empty list. Never fails its caller: a failure is one line
// on standard error ("[auto-extraction] enqueue outbox persist failed workspace={} roots={}: {}").
// The event then waits, 'pending', for the outbox's processing.
void schedule_auto_extraction_enqueue(db::DbState& db, std::string_view workspace_id,
                                      const std::vector<std::string>& root_ids);

}  // namespace tallow::auto_extraction
