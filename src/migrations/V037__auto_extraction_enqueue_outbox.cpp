#include "migrations/entries.h"

namespace tallow::migrations::entries {

// A user's import, move or copy only writes one event here; the background worker matches the
// files against folder bindings later, so its failures never undo the user's operation.
std::string v037_auto_extraction_enqueue_outbox() {
  return R"sql(
CREATE TABLE IF NOT EXISTS data_table_auto_extraction_enqueue_outbox (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    root_resource_ids_json TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'processing', 'completed', 'failed')),
    attempt_count INTEGER NOT NULL DEFAULT 0,
    next_attempt_at TEXT,
    last_error TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    completed_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_auto_extraction_enqueue_outbox_due ON data_table_auto_extraction_enqueue_outbox(status, next_attempt_at, updated_at);
)sql";
}

}  // namespace tallow::migrations::entries
