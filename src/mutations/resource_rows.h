#pragma once
// The common ground of the catalogue writers: where a root keeps its files and a folder's child
// counters. A resource is read back as a node with queries::load_resource_node.
#include <filesystem>
#include <string_view>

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

}  // namespace tallow::mutations
