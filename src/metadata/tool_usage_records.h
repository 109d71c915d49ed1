#pragma once
// What the interface reports after its assistant called a tool (argument "event" of
// `tool_usage_log`). Metadata only: no argument values of the call.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

namespace tallow::metadata {

// One tool of `tool_usage_recommend`: its counts over the rows the dimensions select.
struct ToolRecommendation {
  std::string tool_name;
  std::int64_t success_count = 0;
  std::int64_t total_count = 0;
  double success_rate = 0;                    // 0 when total_count is not positive
  std::optional<double> avg_duration_ms;      // null when no counted row has a duration
  std::string last_called_at;

  bool operator==(const ToolRecommendation&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ToolRecommendation);

struct ToolSequenceStep {
  std::int64_t step_index = 0;
  std::string tool_name;
  std::optional<std::int64_t> duration_ms;  // null when the call had none

  bool operator==(const ToolSequenceStep&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ToolSequenceStep);

// A sequence whose selected calls all succeeded, with every recorded step of it.
struct ToolSequence {
  std::string sequence_id;
  std::vector<ToolSequenceStep> steps;

  bool operator==(const ToolSequence&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ToolSequence);

// Reply of `tool_usage_prune`.
struct ToolUsagePruneResult {
  std::int64_t pruned_tools = 0;
  std::int64_t pruned_events = 0;

  bool operator==(const ToolUsagePruneResult&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ToolUsagePruneResult);

}  // namespace tallow::metadata
