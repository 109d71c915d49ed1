#pragma once
// What the interface reports after its document editor dispatched a command (argument "params"
// of `log_editor_command`).
#include <optional>
#include <string>

#include "json/codec.h"

namespace tallow::mutations {

// Array form: the first and third elements are needed; the second may be null or left off, and
// every element after the third may be left off.
struct LogEditorCommandParams {
  std::string workspace_id;
  std::optional<std::string> resource_id;      // none: an empty editor
  std::string command_name;                    // e.g. "toggleBold"
  std::optional<std::string> payload_summary;  // the command keeps its first 512 bytes
  std::string invoked_by = "ai";  // null is refused; the command stores other texts as "ai"
  bool succeeded = true;          // null is refused

  bool operator==(const LogEditorCommandParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(LogEditorCommandParams);

}  // namespace tallow::mutations
