#pragma once
// Pages of one folder's live children (or of a workspace's root level), and single live nodes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"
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

// One node of a subtree listing, with only what a listing of paths shows, and the index, in the
// same listing, of the folder holding it (none: a child of the listing's own folder). A listing
// of thousands of nodes stays small to send and to read.
struct SubtreeEntry {
  std::optional<std::int64_t> parent_index;
  std::string id;
  std::string name;
  // "folder" or "file", as a node's type.
  std::string type;
  std::optional<std::int64_t> raw_size_bytes;
  std::string updated_at;

  bool operator==(const SubtreeEntry&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(SubtreeEntry);

struct SubtreeListing {
  std::vector<SubtreeEntry> items;
  // Set when further live descendants exist past the limit.
  bool truncated = false;

  bool operator==(const SubtreeListing&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(SubtreeListing);

// The most nodes one subtree listing may ask for.
inline constexpr std::int64_t kMaxSubtreeLimit = 50000;

// The live descendants of `parent_id` (none: the workspace root) breadth first, at most `limit`
// (clamped to 1..kMaxSubtreeLimit): the folders of one level in the order they were listed, each
// folder's children in the order of list_workspace_children_page. So it answers, in one call, what
// a walk over that listing level by level would. An unknown workspace or parent gives no items.
// Throws QueryError.
SubtreeListing list_workspace_subtree(sqlite::Connection& conn, std::string_view workspace_id,
                                      const std::optional<std::string>& parent_id,
                                      std::int64_t limit);

// The nodes a path names, segment by segment from `parent_id` (none: the workspace root): for
// each name the live child of the previous folder with exactly that name (byte for byte; a folder
// first, should a folder and a file ever share it). Stops at the first name that matches nothing
// and after a file, so the answer may be shorter than `names`. Throws QueryError.
std::vector<ResourceNode> resolve_workspace_path_nodes(sqlite::Connection& conn,
                                                       std::string_view workspace_id,
                                                       const std::optional<std::string>& parent_id,
                                                       const std::vector<std::string>& names);

// The live resource of that workspace, or none (unknown, another workspace's, recycled). Throws
// QueryError.
std::optional<ResourceNode> load_live_resource_node(sqlite::Connection& conn,
                                                    std::string_view workspace_id,
                                                    std::string_view resource_id);

}  // namespace tallow::queries
