#pragma once
// The command that imports a legacy state file into the active profile.
#include <optional>
#include <string>

#include "legacy_import/legacy_import_report.h"

namespace tallow::app {
class App;
}
namespace tallow::db {
class DbState;
}

namespace tallow::commands::profile {

// `source_path` is used unchanged unless it is absent or blank; there is no default file, so then
// the answer is the not-found error. Holds DbState for the whole import. Throws Error.
legacy_import::LegacyImportReport migrate_legacy_state(
    app::App& app, db::DbState& db, const std::optional<std::string>& source_path);

}  // namespace tallow::commands::profile
