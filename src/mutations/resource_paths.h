#pragma once
// Resources as absolute paths for the interface: one stored file, or the stored files of a list
// of resources or of everything below them. Nothing here changes a file or a row, except that the
// catalogue's resolver (blob_files.h) may rename a misnamed stored file into place. Each holds
// DbState's lock for the whole call; the profile folder is read before.
#include <string>
#include <vector>

#include "json/codec.h"

namespace tallow::db {
class DbState;
class ProfileState;
}  // namespace tallow::db

namespace tallow::mutations {

struct ResourceAbsPath {
  std::string resource_id;
  std::string name;
  std::string abs_path;  // where the stored file belongs; not checked for existence
  std::string kind;
  bool operator==(const ResourceAbsPath&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ResourceAbsPath);

// Throws Error: the profile texts, "db lock poisoned: {}", "resource not found: workspace={},
// id={}", "get_resource_blob_path: only file kind supported, got {}", "blob file missing on disk:
// {path}".
std::string get_resource_blob_path(db::DbState& db, db::ProfileState& profile,
                                   const std::string& workspace_id, const std::string& resource_id);

// Ids without a row are left out; duplicates give duplicates. Throws only the opening's texts.
std::vector<ResourceAbsPath> get_resource_abs_paths(db::DbState& db, db::ProfileState& profile,
                                                    const std::string& workspace_id,
                                                    const std::vector<std::string>& resource_ids);

// The file resources in the subtrees of the given resources, each once, ordered by id. Throws the
// opening's texts and the first error of queries::collect_descendant_file_ids.
std::vector<ResourceAbsPath> get_resource_abs_paths_recursive(
    db::DbState& db, db::ProfileState& profile, const std::string& workspace_id,
    const std::vector<std::string>& resource_ids);

}  // namespace tallow::mutations
