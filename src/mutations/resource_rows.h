#pragma once
// The common ground of the catalogue writers: where a root keeps its files, the checks every
// writer makes before it changes rows (the root, the parent folder, the name), a folder's child
// counters, and reading a resource back as the node that commands answer with.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "queries/resource_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

// The folder of root `root_id` (data_root::build_workspace_dir) joined with `relative`, a path
// the catalogue stores ("/"-separated, such as a row's manifest_path). Touches no file. A relative
// path that could leave the root's folder (absolute, "." or ".." segments, "\" or control
// characters) throws CatalogError Validation "unsafe stored path: {}"; an empty root id
// Validation "empty id in a stored file path".
std::filesystem::path resolve_workspace_path(const std::filesystem::path& profile_dir,
                                             std::string_view root_id, std::string_view relative);

// The folder of root `root_id` itself. Throws CatalogError Validation for an empty id.
std::filesystem::path workspace_dir(const std::filesystem::path& profile_dir,
                                    std::string_view root_id);

// Throws CatalogError WorkspaceNotFound unless a workspace or a template library has the id;
// Sqlite when the check fails.
void require_root(sqlite::Connection& conn, std::string_view root_id);

// A folder a writer puts resources into.
struct ParentFolder {
  std::string id;
  std::string rel_path;
};

// The row `parent_id` of root `root_id`, recycled or not, which must be a folder. Throws
// CatalogError ParentNotFound (no such row in that root, or the read fails) or ParentNotFolder.
ParentFolder require_parent_folder(sqlite::Connection& conn, std::string_view root_id,
                                   std::string_view parent_id);

// The rel_path of a child named `name`: the parent's path, "/" and the name; just the name at the
// root level or when the parent's path is empty.
std::string child_rel_path(const std::optional<std::string>& parent_path, std::string_view name);

// A resource name is one path segment: refuses a blank name (white space only) with Validation
// "name must not be empty", a name with "/", "\" or a control character with Validation "name
// must not contain '/', '\' or control characters", and "." or ".." with Validation "name must
// not be '.' or '..'".
void validate_resource_name(std::string_view name);

// Refuses a name that a live sibling already holds (exact comparison) under `parent_id` (none: the
// root level) of root `root_id`, `except_id` aside: throws CatalogError Validation "'{name}' already
// exists in this folder"; Sqlite when the check fails.
void require_free_name(sqlite::Connection& conn, std::string_view root_id,
                       const std::optional<std::string>& parent_id, std::string_view name,
                       std::optional<std::string_view> except_id = std::nullopt);

// Recounts the rows of the folder's root whose parent is `folder_id` (recycled ones included)
// into the folder's `child_count` and `has_children`, stamping its `updated_at`. An unknown id
// changes nothing. Runs inside the caller's transaction. Throws CatalogError (Sqlite).
void refresh_parent_child_counts(sqlite::Connection& conn, std::string_view folder_id);

// queries::load_resource_node, its failure as CatalogError Sqlite ("sqlite: Query returned no
// rows" for an unknown id).
queries::ResourceNode load_resource_node(sqlite::Connection& conn, std::string_view resource_id);

}  // namespace tallow::mutations
