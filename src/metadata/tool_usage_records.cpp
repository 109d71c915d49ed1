/*
 * Binds the tool usage structs to their JSON form by pairing each camelCase key with a struct
 * member. ToolCallEvent is the report that comes in; the other records carry the answers of the
 * recommendation, sequence and prune calls. Keys are listed in the order the structs declare their
 * members, which should be kept because the event also has an array form, where elements have no
 * names.
 */
#include "metadata/tool_usage_records.h"

namespace tallow::metadata {

// The five entries marked optional are exactly the std::optional members of the struct; the other
// six use field.
TALLOW_JSON_DEFINE_RECORD(ToolCallEvent, "ToolCallEvent",
                          field("workspaceId", &ToolCallEvent::workspace_id),
                          field("conversationId", &ToolCallEvent::conversation_id),
                          field("sequenceId", &ToolCallEvent::sequence_id),
                          field("stepIndex", &ToolCallEvent::step_index),
                          optional("scene", &ToolCallEvent::scene),
                          optional("resourceKind", &ToolCallEvent::resource_kind),
                          optional("fileFormat", &ToolCallEvent::file_format),
                          field("toolName", &ToolCallEvent::tool_name),
                          field("success", &ToolCallEvent::success),
                          optional("durationMs", &ToolCallEvent::duration_ms),
                          optional("errorKind", &ToolCallEvent::error_kind))

}  // namespace tallow::metadata

namespace tallow::metadata {

// Unlike in the event, avgDurationMs here and durationMs in the step use field although their
// members are std::optional: a missing duration is reported as null.
TALLOW_JSON_DEFINE_RECORD(ToolRecommendation, "ToolRecommendation",
                          field("toolName", &ToolRecommendation::tool_name),
                          field("successCount", &ToolRecommendation::success_count),
                          field("totalCount", &ToolRecommendation::total_count),
                          field("successRate", &ToolRecommendation::success_rate),
                          field("avgDurationMs", &ToolRecommendation::avg_duration_ms),
                          field("lastCalledAt", &ToolRecommendation::last_called_at))

TALLOW_JSON_DEFINE_RECORD(ToolSequenceStep, "ToolSequenceStep",
                          field("stepIndex", &ToolSequenceStep::step_index),
                          field("toolName", &ToolSequenceStep::tool_name),
                          field("durationMs", &ToolSequenceStep::duration_ms))

TALLOW_JSON_DEFINE_RECORD(ToolSequence, "ToolSequence",
                          field("sequenceId", &ToolSequence::sequence_id),
                          field("steps", &ToolSequence::steps))

TALLOW_JSON_DEFINE_RECORD(ToolUsagePruneResult, "ToolUsagePruneResult",
                          field("prunedTools", &ToolUsagePruneResult::pruned_tools),
                          field("prunedEvents", &ToolUsagePruneResult::pruned_events))

}  // namespace tallow::metadata
