#pragma once
// Where a workspace or template library keeps its files inside the profile folder:
//
//   workspaces/<root id>/.velko/workspace.json | template_library.json      the root's manifest
//   workspaces/<root id>/.velko/manifests/resources/<resource id>.json      one per resource
//   workspaces/<root id>/.velko/blobs/<resource id>/<stored name>           a file's bytes
//
// The stored name is the resource's name made safe as one file name (base::to_safe_file_name).
#include <filesystem>
#include <string>
#include <string_view>

namespace tallow::data_root {

// Appends one character per Unicode character of `input`: ASCII letters, digits, '-' and '_' as
// they are, '_' for anything else. Ids the system makes pass unchanged.
void sanitize_path_token(std::string_view input, std::string& out);

// profile / "workspaces" / workspace token / ".velko/blobs/" + resource token + "/" + stored name.
// Touches no file. An empty workspace or resource id would name a folder shared by other files,
// so it throws Error "empty id in a stored file path".
std::filesystem::path build_resource_blob_path(const std::filesystem::path& profile_dir,
                                               std::string_view workspace_id,
                                               std::string_view resource_id,
                                               std::string_view file_name);

// Whether `id` can be one folder or file name as it is: not empty, not "." or "..", no "/", "\"
// or ":", no control character.
bool is_safe_path_id(std::string_view id);

}  // namespace tallow::data_root
