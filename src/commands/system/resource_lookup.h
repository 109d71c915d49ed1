#pragma once
// The one row lookup the system commands share: a resource's kind and name by id inside one
// workspace. A missing row and a failed query read the same: no such resource.
#include <optional>
#include <string>

#include "queries/resource_rows.h"

namespace tallow::commands::system {

using ResourceRow = queries::ResourceKindAndName;

std::optional<ResourceRow> lookup_resource(sqlite::Connection& conn,
                                           const std::string& workspace_id,
                                           const std::string& resource_id);

// Throws Error "resource not found: workspace={workspace_id}, id={resource_id}".
[[noreturn]] void throw_resource_not_found(const std::string& workspace_id,
                                           const std::string& resource_id);

}  // namespace tallow::commands::system
