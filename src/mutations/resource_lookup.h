#pragma once
// A resource's kind and name by id inside one workspace, for the callers that hand its stored file
// on: a missing row and a failed query read the same, no such resource.
#include <optional>
#include <string>

#include "queries/resource_rows.h"

namespace tallow::mutations {

// None when the workspace holds no such row or it cannot be read. Never fails.
std::optional<queries::ResourceKindAndName> lookup_resource(sqlite::Connection& conn,
                                                            const std::string& workspace_id,
                                                            const std::string& resource_id);

// Throws Error "resource not found: workspace={workspace_id}, id={resource_id}".
[[noreturn]] void throw_resource_not_found(const std::string& workspace_id,
                                           const std::string& resource_id);

}  // namespace tallow::mutations
