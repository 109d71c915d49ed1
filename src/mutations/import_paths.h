#pragma once
// Importing files and folders from the local disk. The files are read before DbState is locked, so
// a large selection neither holds the catalogue's lock nor has to fit in memory. Each file is
// copied straight into a new stored-file folder of the target root, under its final name, with
// the id its resource will get; the import then takes it where it is.
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_scope.h"
#include "base/fs.h"
#include "mutations/import.h"
#include "mutations/import_records.h"

namespace tallow::mutations {

// Starts the name of an import's private folder in the profile folder.
inline constexpr std::string_view kImportStagingFolderPrefix = ".import-";

// The files read for one import, with the private folder of the import (locked with a shared flock
// for as long as the batch lives, so the recovery pass knows it is in use). The folder lists the
// stored-file folders the batch made, so the pass leaves them alone too. Destroyed, the batch
// removes the folder and the stored-file folders of the items still in it (an import takes its
// items, and with them that duty).
struct LocalFilesBatch {
  LocalFilesBatch() = default;
  LocalFilesBatch(LocalFilesBatch&&) noexcept = default;
  LocalFilesBatch& operator=(LocalFilesBatch&&) noexcept = default;
  ~LocalFilesBatch();

  std::vector<ImportItem> items;
  std::vector<SkippedPath> skipped;  // in path order
  std::optional<base::TempDir> folder;
  base::UniqueFd folder_lock;
  std::filesystem::path profile_dir;
};

// Locks an import's private folder for the recovery pass: answers the lock (exclusive, held while
// the answer lives) when no reader holds the folder, none when one does or it cannot be opened.
std::optional<base::UniqueFd> claim_import_staging_folder(const std::filesystem::path& folder);

// The stored-file folder names (path tokens of resource ids) that the private folders of imports
// in `profile_dir` list as theirs: made, or about to be made, by a reading still under way or by
// one killed before its folder was removed. Unreadable lists are passed over.
std::set<std::string> import_claimed_stored_folders(const std::filesystem::path& profile_dir);

// Reads `paths` in order for an import into root `root_id`. Without `relative_paths` (scan mode) a
// folder is walked depth first (links below it not followed, only regular files taken) and
// imported as a tree named after it, and a file is imported directly under the target; with them
// (fast mode, one per path) each path is read as one file and placed at its relative path (an
// empty one: under the target). Only regular files are read, links at the top followed; what
// cannot be read, or lies outside `scope` (judged as base::FileAccess::Import: inside the data
// root only its open folders), is skipped, listed in the batch's `skipped` and with a line on
// standard error ("[import_files_from_paths] skip '{}' (...)", the scope's refusal as the
// reason), in path order, and a summary line ends the reading; a walk passes over what lies
// outside the scope. Sizes are the bytes actually read. When the root has no folder (no such
// root) the copies go to the private folder instead, and the import reports the root. No path
// gives an empty batch. A failure to write on our side (the private folder, a copy, its folder)
// stops the whole reading and leaves nothing of it: CatalogError::io_failure. Throws Error:
// "relative_paths length ({}) != paths length ({})", "all paths failed to read (none imported)".
LocalFilesBatch read_local_paths(const base::FileScope& scope,
                                 const std::filesystem::path& profile_dir, std::string_view root_id,
                                 const std::vector<std::string>& paths,
                                 const std::optional<std::vector<std::string>>& relative_paths);

}  // namespace tallow::mutations
