#pragma once
// The reply of `import_files_from_paths`: the nodes it created and the paths it passed over.
#include <string>
#include <vector>

#include "json/codec.h"
#include "queries/resource_records.h"

namespace tallow::mutations {

// A path an import passed over: as given (or found inside a folder given), and why
// ("metadata failed: …", "read failed: …").
struct SkippedPath {
  std::string path;
  std::string reason;

  bool operator==(const SkippedPath&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(SkippedPath);

// Both keys always written, as arrays even when empty.
struct PathImportReply {
  std::vector<queries::ResourceNode> nodes;  // created directly under the target, in order
  std::vector<SkippedPath> skipped;          // in path order

  bool operator==(const PathImportReply&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(PathImportReply);

}  // namespace tallow::mutations
