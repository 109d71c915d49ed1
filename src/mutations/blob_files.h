#pragma once
// The stored file of a file resource: ".velko/blobs/" + id + "/" + safe name in its root's folder
// (data_root/workspace_layout.h), found there, repaired when its name is outdated, and renamed
// with its resource.
#include <filesystem>
#include <string>
#include <string_view>

namespace tallow::db {
class DbState;
class ProfileState;
}  // namespace tallow::db
namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

// Where the stored file of the resource is read or written. When nothing is at that path and the
// resource's stored-file folder holds exactly one regular file under another name (a rename whose
// file step did not run), that file is renamed into place first; with no file, with several, or
// when the rename fails, nothing is touched. Swallows every file-system error. Throws
// CatalogError Validation only for an empty id.
std::filesystem::path resolve_resource_blob_file(const std::filesystem::path& profile_dir,
                                                 std::string_view root_id,
                                                 std::string_view resource_id,
                                                 std::string_view name);

struct ResolvedBlob {
  std::filesystem::path path;
  std::string kind;
  std::string name;
};

// The row's kind and name and the path of its stored file (which may be absent; a lone file under
// an outdated name is renamed into place first, as above). Throws Error "resource not found:
// workspace={}, id={}" when the workspace holds no such row, it cannot be read, or its ids cannot
// form a path.
ResolvedBlob resolve_file_resource_blob_path(sqlite::Connection& conn,
                                             const std::filesystem::path& profile_dir,
                                             const std::string& workspace_id,
                                             const std::string& resource_id);

// The stored file a converter of a file resource reads: the path the strict form of its name
// (base::sanitize_file_name_strict) gives in its stored-file folder, taken as it is (nothing is
// repaired or renamed). Reads the profile folder first, then the row under DbState's lock, and
// looks at the file once the lock is released, so the conversion that follows holds up no one.
// Every text starts with `caller` and names the resource, never where its file lies. Throws Error:
// the profile texts, "db lock poisoned: {}", "{caller}: resource not found: workspace={}, id={}"
// (no such row, or it cannot be read), "{caller}: only file kind supported, got {kind}",
// "{caller}: blob file not found for {name}" (nothing there, or the ids cannot form a path).
std::filesystem::path locate_stored_file_strict(std::string_view caller, db::DbState& db,
                                                db::ProfileState& profile,
                                                const std::string& workspace_id,
                                                const std::string& resource_id);

// Gives the stored file the safe form of `new_name`, after a committed rename. Nothing to do when
// both safe names are equal; without a file under the old name the folder is only repaired as
// above. Throws CatalogError Io at the first failing step (creating the folder, removing a file in
// the way, the rename).
void rename_resource_blob_file(const std::filesystem::path& profile_dir, std::string_view root_id,
                               std::string_view resource_id, std::string_view old_name,
                               std::string_view new_name);

}  // namespace tallow::mutations
