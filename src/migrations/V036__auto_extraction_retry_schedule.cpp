/*
 * Gives each auto extraction task a nullable next attempt time and an index led by status and that
 * time.
 */
#include "migrations/entries.h"

namespace tallow::migrations::entries {

std::string v036_auto_extraction_retry_schedule() {
  // A second run fails on the ALTER alone, which is skipped, and still reaches the index.
  return R"sql(
ALTER TABLE data_table_auto_extraction_tasks ADD COLUMN next_attempt_at TEXT;
CREATE INDEX IF NOT EXISTS idx_dtaet_retry_schedule ON data_table_auto_extraction_tasks(status, next_attempt_at, created_at);
)sql";
}

}  // namespace tallow::migrations::entries
