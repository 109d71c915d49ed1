#pragma once
// What the interface reports after its assistant called a tool (argument "event" of
// `tool_usage_log`). Metadata only: no argument values of the call.
#include <cstdint>
#include <optional>
#include <string>

#include "json/codec.h"

namespace tallow::metadata {

// The array form needs all eleven elements (optional ones as null).
struct ToolCallEvent {
  std::string workspace_id;  // a mark of origin, not a dimension of the statistics
  std::string conversation_id;
  std::string sequence_id;
  std::int64_t step_index = 0;       // from 0
  std::optional<std::string> scene;  // "FILE_MANAGE", "DOC_PROCESS", "WEB", ...; none: unclassified
  std::optional<std::string> resource_kind;  // "file", "folder", "browser_tab", ...
  std::optional<std::string> file_format;    // "pdf", "docx", ...; files only
  std::string tool_name;
  bool success = false;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string>
      error_kind;  // "not_found", "permission", "invalid_args", "timeout", "unknown"

  bool operator==(const ToolCallEvent&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ToolCallEvent);

}  // namespace tallow::metadata
