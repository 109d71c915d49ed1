#pragma once
// Pages of one folder's live children (or of a workspace's root level), and single live nodes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "queries/resource_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::queries {

// The page size of the child listing and the search: none gives 200, values below 1 give 1, no
// upper bound.
std::int64_t node_page_size(const std::optional<std::int64_t>& limit);

// One page of the live children of `parent_id` (none: the rows without parent), folders first,
// then by name with ASCII case folded. A `search_query` that is not blank after trimming keeps
// the names that contain it (ASCII case folded; "%" and "_" match themselves). `total` counts
// every match. An unknown workspace or parent gives an empty page. Throws QueryError.
PagedItems<ResourceNode> list_workspace_children_page(
    sqlite::Connection& conn, std::string_view workspace_id,
    const std::optional<std::string>& parent_id, const std::optional<std::string>& cursor,
    const std::optional<std::int64_t>& limit, const std::optional<std::string>& search_query);

// The live resource of that workspace, or none (unknown, another workspace's, recycled). Throws
// QueryError.
std::optional<ResourceNode> load_live_resource_node(sqlite::Connection& conn,
                                                    std::string_view workspace_id,
                                                    std::string_view resource_id);

}  // namespace tallow::queries
