#pragma once
// The editor command history: one row of `editor_command_history` per command the interface's
// document editor dispatched. Write-only and best effort.
#include "mutations/editor_records.h"

namespace tallow::db {
class DbState;
}

namespace tallow::mutations {

// Stores the report: an invoker other than exactly "user", "sop" or "ai" as "ai", the payload
// summary cut to at most 512 bytes on a character boundary, `invoked_at` the arrival time in
// whole seconds ("...Z"). A poisoned lock or a failed insert is written to the standard error
// stream as a warning and the report is dropped. Never throws.
void insert_editor_command_history(db::DbState& db, const LogEditorCommandParams& params);

}  // namespace tallow::mutations
