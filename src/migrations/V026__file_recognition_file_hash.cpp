/*
 * Adds a nullable, indexed file_hash to the recognition results; rows already there hold NULL
 * until it is written.
 */
#include "migrations/entries.h"

namespace tallow::migrations::entries {

std::string v026_file_recognition_file_hash() {
  return R"sql(
ALTER TABLE file_recognition_results ADD COLUMN file_hash TEXT;
CREATE INDEX IF NOT EXISTS idx_frr_file_hash ON file_recognition_results(file_hash);
)sql";
}

}  // namespace tallow::migrations::entries
