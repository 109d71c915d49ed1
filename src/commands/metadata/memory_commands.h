#pragma once
// The assistant's memory commands: recall the operation log, forget machine-made metadata, export
// a workspace's metadata to a file of the active profile. Each holds the DbState lock from its
// start to its answer; a poisoned lock answers "db lock poisoned: {}".
#include <vector>

#include "metadata/memory_records.h"

namespace tallow::app {
class App;
}
namespace tallow::db {
class DbState;
}

namespace tallow::commands::metadata {

// Throws Error "unknown operation_kind: {}" or the database error's text.
std::vector<tallow::metadata::OperationLogEntry> memory_recall(
    db::DbState& db, const tallow::metadata::MemoryRecallRequest& request);

// Throws Error with one of the two refusals or the database error's text.
tallow::metadata::MemoryForgetReply memory_forget(
    db::DbState& db, const tallow::metadata::MemoryForgetRequest& request);

// Throws Error as export_workspace_metadata; with no active profile "请先登录后再操作本地文件".
tallow::metadata::MemoryExportResult memory_export(
    app::App& app, db::DbState& db, const tallow::metadata::MemoryExportRequest& request);

}  // namespace tallow::commands::metadata
