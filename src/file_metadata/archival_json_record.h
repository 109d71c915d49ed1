#pragma once
// The reply of `set_resource_archival_json`.
#include <optional>
#include <string>

#include "json/codec.h"

namespace tallow::file_metadata {

// Named ResourceArchivalJson where the command is described.
struct ArchivalJsonRecord {
  std::string resource_id;
  std::optional<std::string> archival_json;  // null when the stored description was cleared

  bool operator==(const ArchivalJsonRecord&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ArchivalJsonRecord);

}  // namespace tallow::file_metadata
