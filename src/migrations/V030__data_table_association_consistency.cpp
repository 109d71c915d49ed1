#include "data_table/association_cleanup.h"
#include "migrations/entries.h"

namespace tallow::migrations::entries {

// Removes data table association rows whose data table or source resource no longer exists.
void v030_data_table_association_consistency(sqlite::Connection& conn) {
  (void)data_table::cleanup_orphan_data_table_associations(conn);
}

}  // namespace tallow::migrations::entries
