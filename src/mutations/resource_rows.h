#pragma once
// The common ground of the catalogue writers: where a root keeps its files, a folder's child
// counters, and reading a resource back as the node that commands answer with.
#include <filesystem>
#include <string_view>

#include "queries/resource_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

// profile / "workspaces" / root id / relative (which may hold "/"). Pure path arithmetic.
std::filesystem::path resolve_workspace_path(const std::filesystem::path& profile_dir,
                                             std::string_view root_id, std::string_view relative);

// Recounts the rows whose parent is `folder_id` (recycled ones included) into the folder's
// `child_count` and `has_children`. Runs inside the caller's transaction. Throws CatalogError.
void refresh_parent_child_counts(sqlite::Connection& conn, std::string_view folder_id);

// The resource's row as a node, without recycle state, data-table flag or file metadata. A row in
// the recycle bin loads like a live one. Throws CatalogError ("sqlite: Query returned no rows"
// for an unknown id).
queries::ResourceNode load_resource_node(sqlite::Connection& conn, std::string_view resource_id);

}  // namespace tallow::mutations
