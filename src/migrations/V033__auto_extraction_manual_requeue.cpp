/*
 * Adds one nullable text column to the extraction tasks; existing tasks hold NULL.
 */
#include "migrations/entries.h"

namespace tallow::migrations::entries {

std::string v033_auto_extraction_manual_requeue() {
  return R"sql(
ALTER TABLE data_table_auto_extraction_tasks ADD COLUMN manual_reextract_token TEXT;
)sql";
}

}  // namespace tallow::migrations::entries
