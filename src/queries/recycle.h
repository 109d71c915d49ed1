#pragma once
// The read side of the recycle bin: the resources a workspace's bin shows.
#include <string_view>
#include <vector>

#include "queries/resource_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::queries {

// The recycled resources of the workspace that went into the bin themselves (no parent, or a
// parent that is not recycled), newest `deleted_at` first, as flat nodes with `deletedAt` and
// `previousLifecycle`. Throws QueryError.
std::vector<ResourceNode> list_deleted_resource_nodes(sqlite::Connection& conn,
                                                      std::string_view workspace_id);

}  // namespace tallow::queries
