#include "metadata/tool_usage_records.h"

namespace tallow::metadata {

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
