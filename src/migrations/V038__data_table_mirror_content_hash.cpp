#include "migrations/entries.h"

namespace tallow::migrations::entries {

// The content hash of the workbook a mirror was built from. A row written before it has none and
// counts as unknown, so its mirror is rebuilt at the next check.
std::string v038_data_table_mirror_content_hash() {
  return R"sql(
ALTER TABLE data_table_sync_meta ADD COLUMN xlsx_sha256 TEXT;
)sql";
}

}  // namespace tallow::migrations::entries
