#include "migrations/entries.h"

namespace tallow::migrations::entries {

// The retired embeddings table of older builds is set aside under a backup name, rows and all.
void v017_drop_resource_embeddings(sqlite::Connection& conn) {
  if (conn.table_exists("resource_embeddings_bak_v017")) return;  // applied before
  if (!conn.table_exists("resource_embeddings")) return;          // new or already cleaned
  conn.execute_batch("ALTER TABLE resource_embeddings RENAME TO resource_embeddings_bak_v017;");
}

}  // namespace tallow::migrations::entries
