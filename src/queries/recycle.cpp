/*
 * Lists the top entries of a workspace's recycle bin, building nodes through the shared row
 * reader.
 */
#include "queries/recycle.h"

#include "queries/query_error.h"
#include "queries/resource_rows.h"
#include "sqlite/sqlite.h"

namespace tallow::queries {

std::vector<ResourceNode> list_deleted_resource_nodes(sqlite::Connection& conn,
                                                      std::string_view workspace_id) {
  return catch_sqlite([&] {
    // If folder A and its child B are both recycled, only A is listed. The 18 columns fill reader
    // positions 0 to 17 in order; the flag and metadata positions after them read as absent.
    return conn
        .prepare_cached(
            "SELECT id, workspace_id, parent_id, kind, resource_kind, name, mime_type, "
            "size_bytes, rel_path, has_children, child_count, ai_state, security_state, "
            "tags_json, updated_at, description, deleted_at, previous_lifecycle "
            "FROM resources WHERE workspace_id = ?1 AND deleted_at IS NOT NULL "
            "AND (parent_id IS NULL OR NOT EXISTS ("
            "SELECT 1 FROM resources p WHERE p.id = resources.parent_id AND "
            "p.deleted_at IS NOT NULL)) ORDER BY deleted_at DESC")
        .query_map([](sqlite::Statement& s) { return resource_row_to_node(read_resource_row(s)); },
                   workspace_id);
  });
}

}  // namespace tallow::queries
