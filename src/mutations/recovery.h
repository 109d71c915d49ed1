#pragma once
// The recovery pass of a profile: what a process killed in the middle of an import, deep copy,
// move or removal left on disk is cleared away, and manifests are brought in line with their
// rows. It runs after every profile activation, beside the commands.
//
// It never takes away what a running operation is about to commit. Imports, deep copies and moves
// make their stored files and staging files while holding DbState, and commit before they let go
// of it; the pass decides and removes only while holding DbState too, after checking each
// candidate against the rows again, so under its hold nothing it removes can belong to an
// operation still in flight. Staging folders of imports from paths are filled before DbState is
// taken; each is locked by its reader for as long as it lives (flock), and the pass removes only
// those it can lock itself and that last changed before the activation began.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace tallow::db {
class DbState;
}

namespace tallow::mutations {

struct RecoveryReport {
  std::size_t staging_folders = 0;  // ".import-*" folders of the profile folder
  std::size_t staging_files = 0;    // ".importing" files in stored-file folders
  std::size_t stored_folders = 0;   // stored-file folders no file row of their root names
  std::size_t manifests_removed = 0;  // manifests no row of their root names
  std::size_t stored_files_renamed = 0;  // stored files found under an outdated name
  std::size_t manifests_written = 0;  // manifests missing or differing from their row
  std::size_t staged_trees = 0;       // trees a builder left staged (mutations/staged_tree.h)
  // The data table steps run after the pass (data_table::settle_data_tables) fill these four.
  std::size_t data_tables_finished = 0;  // half-made data tables given their missing parts
  std::size_t data_tables_removed = 0;   // half-made data tables whose workbook never came
  std::size_t data_tables_synced = 0;
  std::size_t data_tables_unsynced = 0;  // workbooks missing or unreadable, mirrors left as they were
  bool stopped = false;  // another profile's database came in meanwhile, or the lock failed
};

// The pass over `profile_dir`, whose database `db` held at connection epoch `epoch`; it stops as
// soon as DbState holds another connection. `activation_began` is the moment the activation began:
// staging folders changed since then are left alone. Failures of single files are passed over;
// never throws.
RecoveryReport recover_profile(const db::DbState& db, std::uint64_t epoch,
                               const std::filesystem::path& profile_dir,
                               std::chrono::system_clock::time_point activation_began) noexcept;

// The pass's one line on standard error, with its counts:
// "[recovery] {profile folder}: removed {n} staging folders, {n} staging files, {n} stored-file
// folders, {n} manifests, {n} staged trees, {n} half-made data tables; renamed {n} stored files;
// wrote {n} manifests; finished {n} half-made data tables; synced {n} data tables, could not sync
// {n}" followed by " (stopped)" when the pass stopped early, and a line break.
std::string recovery_log_line(const std::filesystem::path& profile_dir,
                              const RecoveryReport& report);

}  // namespace tallow::mutations
