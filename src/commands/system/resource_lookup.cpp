/*
 * Finds a resource's kind and name through a cached statement, and throws the shared error text
 * for callers that cannot go on without one. The query matches both id and workspace, so an id
 * that belongs to another workspace gives no row.
 */
#include "commands/system/resource_lookup.h"

#include <fmt/format.h>

#include "base/error.h"
#include "sqlite/sqlite.h"

namespace tallow::commands::system {

std::optional<ResourceRow> lookup_resource(sqlite::Connection& conn,
                                           const std::string& workspace_id,
                                           const std::string& resource_id) {
  try {
    return conn.prepare_cached("SELECT kind, name FROM resources WHERE id = ?1 AND workspace_id = ?2")
        .query_optional(
            [](sqlite::Statement& row) {
              return ResourceRow{row.get<std::string>(0), row.get<std::string>(1)};
            },
            resource_id, workspace_id);
  } catch (const sqlite::SqliteError&) {
    // Leaves the choice to the caller: get_resource_blob_path throws the not-found error, while
    // append_abs_path leaves the id out.
    return std::nullopt;
  }
}

void throw_resource_not_found(const std::string& workspace_id, const std::string& resource_id) {
  throw Error(fmt::format("resource not found: workspace={}, id={}", workspace_id, resource_id));
}

}  // namespace tallow::commands::system
