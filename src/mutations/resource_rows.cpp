#include "mutations/resource_rows.h"

#include <cstdint>

#include "base/time.h"
#include "mutations/catalog_error.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

std::filesystem::path resolve_workspace_path(const std::filesystem::path& profile_dir,
                                             std::string_view root_id, std::string_view relative) {
  return profile_dir / "workspaces" / root_id / relative;
}

void refresh_parent_child_counts(sqlite::Connection& conn, std::string_view folder_id) {
  try {
    const std::int64_t count = conn.query_row(
        "SELECT COUNT(*) FROM resources WHERE parent_id = ?1",
        [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, folder_id);
    conn.prepare_cached(
            "UPDATE resources SET has_children = ?1, child_count = ?2, updated_at = ?3 WHERE id = "
            "?4")
        .execute(count > 0 ? 1 : 0, count, base::now_rfc3339_utc(), folder_id);
  } catch (const sqlite::SqliteError& e) {
    throw CatalogError::sqlite(e);
  }
}

}  // namespace tallow::mutations
