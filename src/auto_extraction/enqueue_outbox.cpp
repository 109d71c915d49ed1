#include "auto_extraction/enqueue_outbox.h"

#include <fmt/format.h>

#include "app/guarded.h"
#include "base/ids.h"
#include "base/stderr_line.h"
#include "base/time.h"
#include "db/state.h"
#include "json/codec.h"
#include "sqlite/sqlite.h"

namespace tallow::auto_extraction {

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

void schedule_auto_extraction_enqueue(db::DbState& db, std::string_view workspace_id,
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
    auto conn = db.lock();
    insert_enqueue_outbox_event(*conn, workspace_id, roots_json);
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

}  // namespace tallow::auto_extraction
