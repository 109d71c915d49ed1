#pragma once
// Resources as absolute paths for the interface and the desktop: one stored file, the stored files
// of a list of resources or of everything below them, what the file manager shows for a resource,
// the files a print request names. Nothing here changes a file or a row, except that the
// catalogue's resolver (blob_files.h) may rename a misnamed stored file into place. Each holds
// DbState's lock for the whole call; the profile folder is read before.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

// The stored file of a file resource, as the catalogue's resolver finds it, which must be there
// (links followed). Throws Error: the profile texts, "db lock poisoned: {}", "resource not found:
// workspace={}, id={}" (also when the ids cannot form a path), "{caller}: only file kind
// supported, got {}", "blob file missing on disk: {path}".
std::filesystem::path require_stored_file(std::string_view caller, db::DbState& db,
                                          db::ProfileState& profile,
                                          const std::string& workspace_id,
                                          const std::string& resource_id);

// require_stored_file's path as text, with "get_resource_blob_path" as the caller.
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

// What the file manager is asked to show for a resource: a file resource's stored file (at the
// path its name gives, not repaired), selected in its folder; a folder resource's stored-file
// folder, or its workspace's folder when that is not a folder. Throws Error: the profile texts,
// "db lock poisoned: {}", "resource not found: workspace={}, id={}", "blob file missing on disk:
// {path}" (nothing at the file's path, links followed), "reveal_resource_in_file_manager:
// unsupported kind {kind}".
struct RevealTarget {
  std::filesystem::path path;
  bool select_file = false;
};
RevealTarget reveal_target(db::DbState& db, db::ProfileState& profile,
                           const std::string& workspace_id, const std::string& resource_id);

// One requested resource of a print request: its name and stored file, or why it cannot be
// printed ("resource not found" when it has no row or no stored-file path, "blob file missing:
// {path}" when nothing is there).
struct PrintableFile {
  std::string resource_id;  // as requested
  std::optional<std::string> failure;
  std::string name;
  std::filesystem::path path;
};

// One entry per requested id, in the request's order, except the resources that are not files,
// which are left out; duplicates give duplicates. Throws only the opening's texts.
std::vector<PrintableFile> printable_files(db::DbState& db, db::ProfileState& profile,
                                           const std::string& workspace_id,
                                           const std::vector<std::string>& resource_ids);

}  // namespace tallow::mutations
