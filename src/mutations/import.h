#pragma once
// Importing files into a workspace or template library: the intermediate folders each file's
// relative path names are found or created, the rows and full-text rows written in one
// transaction, the stored files staged and given their final names before the commit, never over
// an existing file, and a manifest written for every new resource; a failure at any step leaves
// nothing of the import behind.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "mutations/resource_params.h"
#include "queries/resource_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

// One file to import: its content in memory, a file the caller already copied into a private
// folder of the profile, which the import moves into place, or a file the caller already copied
// under its final name into a stored-file folder it made for the resource id it chose, which the
// import takes where it is (and removes with its folder when the import fails).
struct ImportItem {
  std::string file_name;
  std::optional<std::string> mime_type;
  std::optional<std::int64_t> size;
  std::optional<std::string> relative_path;  // "/" or "\" separated
  std::optional<std::vector<std::uint8_t>> bytes;
  std::optional<std::filesystem::path> copied_file;
  std::optional<std::string> resource_id;
  std::optional<std::filesystem::path> placed_file;
};

// The request's files as import items, their bytes moved out of it.
std::vector<ImportItem> import_items_of(ImportResourcesParams& params);

// Sets the bytes of each file whose entry in `contents` (one per file, in order; none: the file
// keeps its `bytes`) is its content as Base64 text, so a large file can cross a script page as one
// string instead of an array of numbers. Throws CatalogError "validation: contentsBase64 有 {n}
// 项,但 files 有 {m} 项", "validation: files[{i}] 的 bytes 与 contentsBase64 只能给一个" or
// "validation: contentsBase64[{i}] 无效: " + the decoder's text; the request is then unchanged in
// the files before i.
void take_base64_contents(ImportResourcesParams& params,
                          std::vector<std::optional<std::string>> contents);

// Imports `items` in order under `parent_id` (none: the root level) of root `workspace_id` and
// answers the nodes of the resources created directly under the target, in creation order (an
// existing folder that a relative path names is used, not created). File names and the folder
// names of relative paths must each be one path segment. Throws CatalogError: WorkspaceNotFound,
// ParentNotFound, ParentNotFolder, Validation (nothing written), Sqlite (rolled back), Io (staging,
// or a database that is full, as CatalogError::io_failure; rolled back), the manifest's error
// (rows, stored files and manifests of the import removed again). The caller holds DbState.
std::vector<queries::ResourceNode> import_files_into_workspace(
    sqlite::Connection& conn, const std::filesystem::path& profile_dir,
    const std::string& workspace_id, const std::optional<std::string>& parent_id,
    std::vector<ImportItem> items);

}  // namespace tallow::mutations
