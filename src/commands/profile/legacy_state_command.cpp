/*
 * Imports a legacy state file into the active profile's database and folder. The first profile
 * check lets a call without a profile fail before it waits for the DbState lock.
 */
#include "commands/profile/legacy_state_command.h"

#include <filesystem>

#include "app/app.h"
#include "base/error.h"
#include "base/unicode.h"
#include "db/profile_state.h"
#include "db/state.h"
#include "legacy_import/legacy_import.h"

namespace tallow::commands::profile {

legacy_import::LegacyImportReport migrate_legacy_state(
    app::App& app, db::DbState& db, const std::optional<std::string>& source_path) {
  (void)db::require_active_profile_dir(app);
  std::filesystem::path state_file;
  // Trimming only decides whether the path is blank: "  " leaves state_file empty, while " a.json"
  // keeps its leading space.
  if (source_path && !base::trim(*source_path).empty()) state_file = *source_path;

  db::DbState::Guard guard = db::lock_db(db);
  // Read again under DbState: the folder then belongs to the database the import writes to.
  const std::filesystem::path profile_dir = db::require_active_profile_dir(app);
  if (state_file.empty()) throw legacy_import::LegacyImportError::not_found(state_file);
  return legacy_import::import_legacy_workspaces(*guard, state_file, profile_dir);
}

}  // namespace tallow::commands::profile
