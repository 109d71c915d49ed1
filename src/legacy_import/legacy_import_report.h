#pragma once
// The report of `migrate_legacy_state`, the one-time import of the old JSON state file. Every key
// is always written.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace tallow::legacy_import {

struct LegacyImportReport {
  std::string source_path;
  bool already_migrated = false;  // the index already held a workspace when the import began
  std::uint32_t workspaces_inserted = 0;
  std::uint32_t workspaces_skipped = 0;  // an id that already existed
  std::uint32_t resources_inserted = 0;
  std::uint32_t resources_skipped = 0;
  std::uint32_t blobs_copied = 0;
  std::uint32_t blobs_missing = 0;
  std::uint32_t manifests_written = 0;
  std::optional<std::string> legacy_renamed_to;  // null when the state file stayed in place
  std::vector<std::string> warnings;

  bool operator==(const LegacyImportReport&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(LegacyImportReport);

}  // namespace tallow::legacy_import
