#include "migrations/entries.h"
#include "migrations/support.h"

namespace tallow::migrations::entries {

// The full-text table gains a description column; it is rebuilt from the catalogue.
void v005_fts5_description(sqlite::Connection& conn) {
  support::rebuild_resources_fts(conn, /*with_structured_text=*/false);
}

}  // namespace tallow::migrations::entries
