#include "migrations/entries.h"
#include "migrations/mod.h"

namespace tallow::migrations::entries {

namespace {

// Drops the table only when it holds no rows: a non-empty one stays for good.
void drop_when_empty(sqlite::Connection& conn, std::string_view table, std::string_view drop_sql) {
  if (!conn.table_exists(table)) return;
  if (count_table_rows(conn, table) > 0) return;
  conn.execute_batch(drop_sql);
}

}  // namespace

void v018_drop_resource_embeddings_final(sqlite::Connection& conn) {
  drop_when_empty(conn, "resource_embeddings", "DROP TABLE resource_embeddings;");
  drop_when_empty(conn, "resource_embeddings_bak_v017", "DROP TABLE resource_embeddings_bak_v017;");
}

}  // namespace tallow::migrations::entries
