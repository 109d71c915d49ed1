/*
 * Creates the table of tool-call events that the tool usage statistics insert into, query and
 * prune, with indexes for its dimensions, sequences and tools.
 */
#include "migrations/entries.h"

namespace tallow::migrations::entries {

// Only metadata of a tool call is kept, never its argument values.
std::string v011_tool_usage_stats() {
  // The CHECK on success is what lets the sequence query read MIN(success) = 1 as "every call
  // succeeded". The nullable scene, resource_kind and file_format allow unclassified calls.
  return R"sql(
CREATE TABLE IF NOT EXISTS tool_call_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    workspace_id TEXT NOT NULL,
    conversation_id TEXT NOT NULL,
    sequence_id TEXT NOT NULL,
    step_index INTEGER NOT NULL,
    scene TEXT,
    resource_kind TEXT,
    file_format TEXT,
    tool_name TEXT NOT NULL,
    success INTEGER NOT NULL CHECK (success IN (0, 1)),
    duration_ms INTEGER,
    error_kind TEXT,
    created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_tce_kind_format_tool_ts ON tool_call_events(resource_kind, file_format, tool_name, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_tce_scene_tool_ts ON tool_call_events(scene, tool_name, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_tce_sequence_step ON tool_call_events(sequence_id, step_index);
CREATE INDEX IF NOT EXISTS idx_tce_tool_ts ON tool_call_events(tool_name, created_at DESC);
)sql";
}

}  // namespace tallow::migrations::entries
