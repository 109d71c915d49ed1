#pragma once
// Where a workspace or template library keeps its files inside the profile folder:
//
//   workspaces/<root id>/.velko/workspace.json | template_library.json      the root's manifest
//   workspaces/<root id>/.velko/manifests/resources/<resource id>.json      one per resource
//   workspaces/<root id>/.velko/blobs/<resource id>/<stored name>           a file's bytes
//
// The stored name is the resource's name made safe as one file name (base::to_safe_file_name).
// Ids enter these paths as tokens (sanitize_path_token), so no id can name another folder; the
// ids the system makes pass unchanged. The functions here are the only place that join an id and
// a stored name.
#include <filesystem>
#include <string>
#include <string_view>

namespace tallow::data_root {

// The folder of a root's folder that holds the stored-file folders.
inline constexpr std::string_view kStoredFilesFolder = ".velko/blobs";

// Appends one character per Unicode character of `input`: ASCII letters, digits, '-' and '_' as
// they are, '_' for anything else. Ids the system makes pass unchanged.
void sanitize_path_token(std::string_view input, std::string& out);

// profile / "workspaces" / root token: the folder of one workspace or template library. Touches
// no file. An empty id would name the folder of every root, so it throws Error "empty id in a
// stored file path".
std::filesystem::path build_workspace_dir(const std::filesystem::path& profile_dir,
                                          std::string_view root_id);

// ".velko/blobs/" + resource token + "/" + stored name: a stored file's path inside its root's
// folder, as manifests record it. Throws Error "empty id in a stored file path" for an empty id.
std::string resource_blob_relative_path(std::string_view resource_id, std::string_view file_name);

// The folder of the root joined with resource_blob_relative_path. Touches no file. Throws Error
// "empty id in a stored file path" for an empty workspace or resource id.
std::filesystem::path build_resource_blob_path(const std::filesystem::path& profile_dir,
                                               std::string_view workspace_id,
                                               std::string_view resource_id,
                                               std::string_view file_name);

// The folder that holds a file resource's stored file: root folder / ".velko/blobs/" + resource
// token. Throws like build_resource_blob_path.
std::filesystem::path build_resource_blob_dir(const std::filesystem::path& profile_dir,
                                              std::string_view workspace_id,
                                              std::string_view resource_id);

// Whether `id` can be one folder or file name as it is: not empty, not "." or "..", no "/", "\"
// or ":", no control character.
bool is_safe_path_id(std::string_view id);

// Whether `relative` (a path stored in the catalogue, "/"-separated) stays inside the folder it
// is joined to: not empty, not absolute, every segment not empty and not "." or "..", no "\" and
// no control character.
bool is_safe_relative_path(std::string_view relative);

}  // namespace tallow::data_root
