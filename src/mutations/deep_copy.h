#pragma once
// Deep copy of a file or folder, with everything below it, into a workspace or template library:
// new ids, paths and times for every copied row, the stored files duplicated on disk, the
// recognition result and data-table sync state of each copied file carried along, and a name the
// target folder does not hold yet for the copied top.
#include <filesystem>

#include "mutations/resource_params.h"
#include "queries/resource_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

// Copies the subtree of `resource_id` (recycled rows included; the copies are live drafts) under
// `target_parent_id` of `target_workspace_id`. The stored files are copied before the transaction
// and removed again when anything fails before the commit; manifests follow the commit. Answers
// the new top's node. Throws CatalogError: ParentNotFound (unknown source or target folder),
// WorkspaceNotFound, ParentNotFolder, Validation (into itself or a descendant, no free name, a
// name that is not one path segment, a missing stored file, a failed file copy), Sqlite.
queries::ResourceNode deep_copy_resource_subtree(sqlite::Connection& conn,
                                                 const std::filesystem::path& profile_dir,
                                                 const DeepCopyResourceParams& params);

}  // namespace tallow::mutations
