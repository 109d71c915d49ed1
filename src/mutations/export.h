#pragma once
// Exporting resources of a workspace or template library into an ordinary folder the user picked:
// the selected files and folders with everything below them (the whole tree when nothing is
// selected), each file copied from its stored file to the place that mirrors it in the tree.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mutations/export_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::mutations {

enum class ConflictPolicy { Skip, Overwrite, Rename };

// "skip", "overwrite" or "rename", exactly. Throws CatalogError Validation "unknown conflict
// policy: '{}', expected one of skip/overwrite/rename".
ConflictPolicy parse_conflict_policy(std::string_view text);

// The '/'-separated relative path as a path inside the target folder: empty segments and "." or
// ".." dropped, every other segment made safe as one file name.
std::filesystem::path sanitized_relative_path(std::string_view relative);

// How a file item ended.
enum class ExportOutcome { Copied, Skipped, Renamed };

// Copies the stored file of the resource to `destination`, written through a temporary file and
// renamed into place; an entry already there (a symbolic link is such an entry itself, never
// followed) is kept (Skip), replaced (Overwrite), or avoided by the first free "stem (n).ext"
// (Rename, n up to 1000). A missing stored file fails. Throws Error with the item's failure text
// ("create parent dir: {}", "fs::copy: {}", "invalid file_stem", "rename exhausted (1..=1000 all
// taken)").
ExportOutcome copy_file_to_unique_target(const std::filesystem::path& profile_dir,
                                         std::string_view workspace_id,
                                         std::string_view resource_id, std::string_view name,
                                         const std::filesystem::path& target_dir,
                                         const std::filesystem::path& relative_destination,
                                         ConflictPolicy policy);

struct ExportRequest {
  std::string workspace_id;
  std::vector<std::string> resource_ids;  // empty: the whole tree
  std::string target_dir;
  ConflictPolicy policy = ConflictPolicy::Skip;
};

// The whole export, items in path order, each file item ending in one of copied, skipped,
// renamed or failed; `progress` (when set) hears each file item. A failing item never stops the
// export. Throws, before any file is written: CatalogError Sqlite, WorkspaceNotFound, Validation
// ("resource not found in workspace: id={}, workspace={}", "rel_path '{}' does not end with name
// '{}'"), or Error "target is not an existing directory: {}".
ExportReport export_resources_to_folder(
    sqlite::Connection& conn, const std::filesystem::path& profile_dir,
    const ExportRequest& request,
    const std::function<void(const ExportProgressEvent&)>& progress = {});

}  // namespace tallow::mutations
