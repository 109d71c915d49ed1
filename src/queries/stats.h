#pragma once
// Counts and total sizes of one workspace's resources (recycled rows and folders included),
// grouped by kind, lifecycle, month of the last change or file extension.
#include <string_view>

#include "queries/stats_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::queries {

// `group_by` is "kind", "lifecycle", "month" or "extension" (exactly); anything else throws
// QueryError "sqlite: Query is not read-only" before reading. Empty filter values are ignored;
// the extension (leading dots dropped) matches the end of names under the full lower-case
// mapping, and the path prefix matches itself (LIKE wildcards in it are escaped). Groups come
// largest first, then by key. Throws QueryError.
ResourceStatsReply query_resource_stats(sqlite::Connection& conn, std::string_view workspace_id,
                                        std::string_view group_by,
                                        const ResourceStatsFilter& filter);

}  // namespace tallow::queries
