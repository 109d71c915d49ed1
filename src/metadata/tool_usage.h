#pragma once
// Tool-call statistics in `tool_call_events`: the assistant's reports of its tool calls, which
// tools succeed for a scene, resource kind and file format, which step sequences succeeded in
// full, and the pruning of tools not called for 30 days. Shared by every workspace of a profile.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "metadata/tool_usage_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::metadata {

// The dimensions a query narrows to; a given text (also empty) must equal the column, which a
// NULL column never does.
struct ToolUsageDimensions {
  std::optional<std::string> scene;
  std::optional<std::string> resource_kind;
  std::optional<std::string> file_format;
};

// Stores the event as received, `created_at` now. Recording is best effort: a failed insert is
// dropped. Never throws.
void log_tool_call_event(sqlite::Connection& conn, const ToolCallEvent& event);

// Tools with at least `min_samples` selected calls (clamped to 1..1000), highest success rate
// first, then more calls; at most `limit` (clamped to 1..50). Throws sqlite::SqliteError.
std::vector<ToolRecommendation> recommend_tools_by_success_rate(
    sqlite::Connection& conn, const ToolUsageDimensions& dims, std::int64_t min_samples,
    std::int64_t limit);

// The `limit` (clamped to 1..20) sequences whose selected calls all succeeded, chosen by their
// latest selected call, answered in ascending id order with every recorded step of each.
// Throws sqlite::SqliteError when the steps cannot be read; an unreadable id is skipped.
std::vector<ToolSequence> query_tool_success_sequences(sqlite::Connection& conn,
                                                       const ToolUsageDimensions& dims,
                                                       std::int64_t limit);

// Deletes every row of each tool whose latest call is older than 30 days (a call exactly at the
// cut-off keeps it). Not one transaction: a failing DELETE throws sqlite::SqliteError and the
// deletions before it stay.
ToolUsagePruneResult prune_stale_tools(sqlite::Connection& conn);

}  // namespace tallow::metadata
