#pragma once
// Resources and dropped folders as absolute paths for the interface: one stored file, the stored
// files of a list of resources or of everything below them, and the files below dropped folders
// with paths relative to each dropped item. Nothing here changes a file or a row (except that the
// catalogue's resolver may rename a misnamed stored file into place). The resource commands hold
// DbState's lock for the whole command; the profile folder is read before.
#include <cstddef>
#include <string>
#include <vector>

#include "base/file_scope.h"
#include "json/codec.h"

namespace tallow::db {
class DbState;
class ProfileState;
}  // namespace tallow::db
namespace tallow::sqlite {
class Connection;
}

namespace tallow::commands::system {

struct ResourceAbsPath {
  std::string resource_id;
  std::string name;
  std::string abs_path;  // where the stored file belongs; not checked for existence
  std::string kind;
  bool operator==(const ResourceAbsPath&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ResourceAbsPath);

struct ExpandedPath {
  std::string abs_path;
  std::string relative_path;  // "/"-separated, starting with the dropped folder's name
  bool operator==(const ExpandedPath&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ExpandedPath);

// Throws Error: the profile texts, "db lock poisoned: {}", "resource not found: workspace={},
// id={}", "get_resource_blob_path: only file kind supported, got {}", "blob file missing on disk:
// {path}".
std::string get_resource_blob_path(db::DbState& db, db::ProfileState& profile,
                                   const std::string& workspace_id,
                                   const std::string& resource_id);

// Ids without a row are left out; duplicates give duplicates. Throws only the opening's texts.
std::vector<ResourceAbsPath> get_resource_abs_paths(db::DbState& db, db::ProfileState& profile,
                                                    const std::string& workspace_id,
                                                    const std::vector<std::string>& resource_ids);

// The file resources in the subtrees of the given resources, each once, ordered by id. Throws the
// opening's texts and the first error of collect_descendant_file_ids.
std::vector<ResourceAbsPath> get_resource_abs_paths_recursive(
    db::DbState& db, db::ProfileState& profile, const std::string& workspace_id,
    const std::vector<std::string>& resource_ids);

// Appends the ids of the file resources in the subtree of `resource_id` (itself when it is a
// file), depth first. Throws Error "collect_descendant_file_ids: query kind failed: {}" (a missing
// row included), "collect_descendant_file_ids: prepare children failed: {}", "... query children
// failed: {}".
void collect_descendant_file_ids(sqlite::Connection& conn, const std::string& workspace_id,
                                 const std::string& resource_id, std::vector<std::string>& ids);

inline constexpr std::size_t kMaxExpandedEntries = 100'000;

// The files below the dropped paths (a dropped file stands for itself). A symbolic link given at
// the top is followed; links below are neither followed nor listed, nor is anything below that
// lies outside `scope`. A path whose metadata cannot be read is reported on the standard error
// stream and left out. Throws Error "路径不在允许的范围内: {path}" for a given path outside
// `scope` (before anything is listed), "展开的路径过多（超过 100000 项）" once the walk has met
// more than `max_entries` entries.
std::vector<ExpandedPath> expand_paths_recursive(const base::FileScope& scope,
                                                 const std::vector<std::string>& paths,
                                                 std::size_t max_entries = kMaxExpandedEntries);

}  // namespace tallow::commands::system
