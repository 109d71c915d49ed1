#pragma once
// The one-time import of a legacy state file into the active profile: workspaces become rows of
// `workspaces` with their manifests, nodes rows of `resources` and `resources_fts` with theirs,
// and every file node's stored file is copied into the profile's workspace layout. All rows are
// written in one transaction; afterwards the file is renamed to `state.json.legacy` so the same
// file is imported once. Ids already present are skipped, so a repeated import adds nothing.
#include <filesystem>
#include <string>

#include "base/error.h"
#include "legacy_import/legacy_import_report.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::legacy_import {

class LegacyImportError : public Error {
 public:
  enum class Kind { NotFound, Invalid, Io, Sqlite, Json };

  // "legacy state.json not found at {}"
  static LegacyImportError not_found(const std::filesystem::path& path);
  // "invalid legacy state.json: {}"
  static LegacyImportError invalid(std::string_view detail);
  // "io: {}"
  static LegacyImportError io(std::string_view detail);
  // "sqlite: {}"
  static LegacyImportError sqlite(std::string_view detail);

  Kind kind() const noexcept { return kind_; }

 private:
  LegacyImportError(Kind kind, std::string text) : Error(text), kind_(kind) {}
  Kind kind_;
};

// Nothing is written when the file is missing, unreadable or invalid, or when an id or stored path
// would leave its folder. An error after writing began rolls the rows back; folders, manifests
// and copied files written before it stay. Symbolic links inside the legacy `workspaces` tree are
// refused. Throws LegacyImportError.
LegacyImportReport import_legacy_workspaces(sqlite::Connection& conn,
                                            const std::filesystem::path& state_file,
                                            const std::filesystem::path& profile_dir);

}  // namespace tallow::legacy_import
