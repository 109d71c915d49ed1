#pragma once
// The recycle bin: resources moved into it keep their rows, files and manifests, marked with the
// time they were recycled and their former lifecycle, and lose their full-text rows; restoring
// brings them back; purging removes them for good. The lifecycle and the parents' last change are
// in the manifests, so both rewrite the manifests of what they changed once the rows are
// committed: the parents' at once, the subtree's at once too or, given a backlog, after the reply
// (a manifest that cannot be written is left to the recovery pass; the rows stand). The profile
// folder is asked for only then, so without a profile (the empty database) they need none.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mutations/manifest_backlog.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

// Answers the active profile's folder when a manifest is to be written; may throw.
using ProfileFolder = std::function<std::filesystem::path()>;

// Recycles the named live resources of root `workspace_id`, each with its live subtree, in one
// transaction (one recycling time for all). Answers the number of ids collected, repeats
// included; ids that are not live resources of the root are skipped. Throws CatalogError Sqlite
// (rolled back).
std::size_t soft_delete_resource_subtrees(sqlite::Connection& conn,
                                          const ProfileFolder& profile_dir,
                                          std::string_view workspace_id,
                                          const std::vector<std::string>& resource_ids,
                                          ManifestBacklog* later = nullptr);

// Restores the named recycled resources, each with its recycled subtree, in one transaction.
// Every check runs before any change: a resource whose parent is still recycled fails with
// Validation "请先还原父级文件夹,再还原「{name}」", one whose place a live resource took with
// Validation "原位置已有同名文件「{name}」,请先移动或重命名". Answers the number of ids collected.
// Throws CatalogError.
std::size_t restore_recycled_resources(sqlite::Connection& conn, const ProfileFolder& profile_dir,
                                       std::string_view workspace_id,
                                       const std::vector<std::string>& resource_ids,
                                       ManifestBacklog* later = nullptr);

// Removes the named recycled resources, each with its recycled subtree, for good (the removal
// path of removal.h). Answers the number of ids collected, repeats included. Throws CatalogError
// Sqlite before any file is touched.
std::size_t purge_recycled_resources(sqlite::Connection& conn,
                                     const std::filesystem::path& profile_dir,
                                     std::string_view workspace_id,
                                     const std::vector<std::string>& resource_ids);

// Purges every recycled resource of the root: each named once, so a resource inside a recycled
// folder also counts once more for every recycled ancestor. Throws CatalogError Sqlite.
std::size_t purge_all_recycled_in_workspace(sqlite::Connection& conn,
                                            const std::filesystem::path& profile_dir,
                                            std::string_view workspace_id);

}  // namespace tallow::mutations
