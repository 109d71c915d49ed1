/*
 * Runs the memory requests against the shared database. Each function takes the DbState lock,
 * passes the locked connection to one metadata operation and returns its result; the guard is a
 * local, so it is released only after that result has been built.
 */
#include "commands/metadata/memory_commands.h"

#include "db/profile_state.h"
#include "db/state.h"
#include "metadata/operations.h"

namespace tallow::commands::metadata {

namespace md = tallow::metadata;

std::vector<md::OperationLogEntry> memory_recall(db::DbState& db,
                                                 const md::MemoryRecallRequest& request) {
  auto conn = db::lock_db(db);
  return md::recall_meta_operations(*conn, request);
}

md::MemoryForgetReply memory_forget(db::DbState& db, const md::MemoryForgetRequest& request) {
  auto conn = db::lock_db(db);
  // An absent confirm_full_workspace is passed on as false, so a request that leaves it out never
  // counts as confirmed.
  return {md::delete_forgettable_metadata(*conn, request.workspace_id, request.resource_id,
                                          request.metadata_kind,
                                          request.confirm_full_workspace.value_or(false))};
}

md::MemoryExportResult memory_export(app::App& app, db::DbState& db,
                                     const md::MemoryExportRequest& request) {
  auto conn = db::lock_db(db);
  return md::export_workspace_metadata(*conn, db::active_profile_dir_source(app), request);
}

}  // namespace tallow::commands::metadata
