#pragma once
// Moving a file or folder with its whole subtree to another folder or to the top of a root, within
// its root or into another workspace or template library.
#include <filesystem>

#include "mutations/manifest_backlog.h"
#include "mutations/resource_params.h"
#include "queries/resource_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

// Rewrites the subtree's rows (paths, root, parent), the full-text rows, both parents' counters and
// one placement-history row in one transaction. A move into another root links the subtree's
// stored files into the target root's folder before the commit (StoredFolderLinks) and removes the
// old root's copies only after it, so a failed or killed move leaves every committed row with its
// stored file; after the commit the manifests are rewritten in the root each row names and the old
// root's manifests removed. A move to where
// the resource already is writes nothing. Throws CatalogError: ParentNotFound (unknown resource or
// target folder), WorkspaceNotFound, ParentNotFolder, Validation (into itself or its own
// descendant, or a name a live sibling in the target folder holds), Sqlite, Io; after the commit
// the manifest's error, the rows staying. With `later`, the moved resources' manifests (and the
// removal of the old root's copies) are left in it for write_manifest_backlog after the reply,
// and only the two parents' manifests are written here.
queries::ResourceNode move_resource_subtree(sqlite::Connection& conn,
                                            const std::filesystem::path& profile_dir,
                                            const MoveResourceParams& params,
                                            ManifestBacklog* later = nullptr);

}  // namespace tallow::mutations
