#pragma once
// Renaming a file or folder and replacing its tags or description. A rename carries the whole
// subtree's paths with it and gives a file's stored file its new name.
#include <filesystem>

#include "mutations/resource_params.h"
#include "queries/resource_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

// Applies the given fields to the resource `resource_id` of root `workspace_id` (recycled or not):
// the row, the rel_path of every descendant when the name changes, and the full-text rows in one
// transaction; then the stored file's rename and the manifests of every touched row. With none of
// name, icon, tags and description given nothing is written. Throws CatalogError: Validation for a
// name that is not one path segment or that a live sibling holds, ParentNotFound for an unknown
// resource, Sqlite (rolled back); after the commit Io or the manifest's error, the rows staying.
queries::ResourceNode update_resource_node(sqlite::Connection& conn,
                                           const std::filesystem::path& profile_dir,
                                           const UpdateResourceParams& params);

}  // namespace tallow::mutations
