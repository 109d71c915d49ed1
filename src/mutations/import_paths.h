#pragma once
// Importing files and folders from the local disk. The files are read before DbState is locked:
// each is copied into a private folder of the profile, so a large selection neither holds the
// catalogue's lock nor has to fit in memory, and the import then moves the copies into place.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/fs.h"
#include "mutations/import.h"

namespace tallow::mutations {

// The files read for one import, with the private folder that holds their copies (removed with
// the batch, together with every copy the import did not take). The folder is locked (a shared
// flock) for as long as the batch lives, so the recovery pass knows it is in use.
struct LocalFilesBatch {
  std::vector<ImportItem> items;
  std::optional<base::TempDir> folder;
  base::UniqueFd folder_lock;
};

// Locks an import's private folder for the recovery pass: answers the lock (exclusive, held while
// the answer lives) when no reader holds the folder, none when one does or it cannot be opened.
std::optional<base::UniqueFd> claim_import_staging_folder(const std::filesystem::path& folder);

// Reads `paths` in order. Without `relative_paths` (scan mode) a folder is walked depth first
// (links below it not followed, only regular files taken) and imported as a tree named after it,
// and a file is imported directly under the target; with them (fast mode, one per path) each path
// is read as one file and placed at its relative path (an empty one: under the target). Only
// regular files are read, links at the top followed; what cannot be read is skipped with a line
// on standard error ("[import_files_from_paths] skip '{}' (...)"), and a summary line ends the
// reading. Sizes are the bytes actually read. No path gives an empty batch. Throws Error:
// "relative_paths length ({}) != paths length ({})", "all paths failed to read (none imported)",
// or the private folder's OsError.
LocalFilesBatch read_local_paths(const std::filesystem::path& profile_dir,
                                 const std::vector<std::string>& paths,
                                 const std::optional<std::vector<std::string>>& relative_paths);

}  // namespace tallow::mutations
