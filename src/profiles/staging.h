#pragma once
// Data from before profiles existed (`index.sqlite` and `workspaces` directly in the data root):
// moved once, at start-up, into `profiles/_pending-legacy`, where one signed-in user can later take
// it over into an empty profile (bind_pending_legacy).
#include <filesystem>

namespace tallow::profiles {

// Start-up step right after the data root is resolved. Throws Error with the system's message.
void stage_legacy_root_data_for_profiles(const std::filesystem::path& data_root);

// `profiles/_pending-legacy` holds `index.sqlite` or `workspaces`.
bool has_pending_legacy_data(const std::filesystem::path& data_root);

// False when the folder holds `index.sqlite`; else true unless `workspaces` lists an entry.
bool profile_folder_has_no_data(const std::filesystem::path& profile_dir);

// data root / profiles / .legacy-bound
std::filesystem::path legacy_bound_marker_path(const std::filesystem::path& data_root);
std::filesystem::path pending_legacy_dir(const std::filesystem::path& data_root);

// Moves a database file that nobody has open, with its -wal and -shm files. Its log is first
// checkpointed into the main file (best effort; the log moves along in any case), so the moved
// file is complete. Throws Error with the system's message; a failure after the main file moved
// leaves the files that did not move where they were.
void move_database_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tallow::profiles
