/*
 * Returns the SQL for usage records of extraction tasks, removed with their task by cascade. No
 * UNIQUE key covers task and attempt, so one attempt may have several rows, which the index yields
 * by creation time.
 */
#include "migrations/entries.h"

namespace tallow::migrations::entries {

std::string v032_data_table_auto_extraction_usage() {
  return R"sql(
CREATE TABLE IF NOT EXISTS data_table_auto_extraction_task_usage (
    id TEXT PRIMARY KEY,
    task_id TEXT NOT NULL REFERENCES data_table_auto_extraction_tasks(id) ON DELETE CASCADE,
    attempt_count INTEGER NOT NULL,
    phase TEXT NOT NULL,
    provider_id TEXT,
    model_id TEXT,
    prompt_tokens INTEGER,
    completion_tokens INTEGER,
    request_id TEXT,
    billing_json TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_dtaetu_task_attempt ON data_table_auto_extraction_task_usage(task_id, attempt_count, created_at);
)sql";
}

}  // namespace tallow::migrations::entries
