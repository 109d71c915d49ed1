/*
 * Reads a resource's kind and name through the query layer, and supplies the one not-found error
 * that callers raise when they cannot go on without the row.
 */
#include "mutations/resource_lookup.h"

#include <fmt/format.h>

#include "base/error.h"
#include "queries/resource_rows.h"
#include "sqlite/sqlite.h"

namespace tallow::mutations {

std::optional<queries::ResourceKindAndName> lookup_resource(sqlite::Connection& conn,
                                                            const std::string& workspace_id,
                                                            const std::string& resource_id) {
  try {
    return queries::find_resource_kind_and_name(conn, workspace_id, resource_id);
  } catch (const sqlite::SqliteError&) {
    // Callers that throw on none, such as require_stored_file, therefore report a failed query as
    // "resource not found".
    return std::nullopt;
  }
}

void throw_resource_not_found(const std::string& workspace_id, const std::string& resource_id) {
  throw Error(fmt::format("resource not found: workspace={}, id={}", workspace_id, resource_id));
}

}  // namespace tallow::mutations
