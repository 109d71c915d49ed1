#pragma once
// Extraction runs of a source file into a data table lose their standing once the file's rows
// leave the table: they become 'invalidated' and their pending confirmation requests 'expired'.
// Works on any schema version: without the tables nothing happens.
#include <cstdint>
#include <string_view>

#include "sqlite/sqlite.h"

namespace tallow::data_table {

// Whether data_table_confirmation_requests exists. Throws "failed to inspect confirmation request
// table: …".
bool confirmation_requests_table_exists(sqlite::Connection& conn);

// Closes the pending confirmation request of one attempt whose run just ended with `run_status`:
// "expired" when that status is exactly "invalidated", else "cancelled" (stamping cancelled_at).
// Runs inside the caller's transaction; does nothing without the request table. Throws "failed to
// inspect confirmation request table: …" or "failed to close pending confirmation request: …".
void close_pending_confirmation_request_for_attempt(sqlite::Connection& conn,
                                                    std::string_view run_id,
                                                    std::string_view attempt_id,
                                                    std::string_view run_status,
                                                    std::string_view now);

// Expires every pending confirmation request of the workspace whose run is invalidated, however
// and whenever it was, inside the caller's transaction; does nothing without the request table.
// Throws "failed to inspect confirmation request table: …" or "failed to expire invalidated
// confirmation requests: …".
void expire_confirmation_requests_of_invalidated_runs(sqlite::Connection& conn,
                                                      std::string_view workspace_id,
                                                      std::string_view now);

// Expires the pending confirmation requests of the pair's invalidated runs, inside the caller's
// transaction; answers how many changed. Throws "failed to inspect confirmation request table:
// …" or "failed to expire invalidated confirmation requests: …".
std::int64_t expire_confirmation_requests_of_invalidated_pair(sqlite::Connection& conn,
                                                              std::string_view file_id,
                                                              std::string_view data_table_id,
                                                              std::string_view now);

// Invalidates every run of (file, table) not yet invalidated, stamped `now`, and expires their
// pending confirmation requests; answers the runs changed. Runs inside the caller's transaction,
// or in one "BEGIN IMMEDIATE" of its own when none is open (rolled back on failure). Throws
// "检查抽取 run 表失败: …", "开启定向失效事务失败: …", "定向失效抽取 run 失败: …", the expiry's
// text or "提交定向失效事务失败: …".
std::int64_t invalidate_extraction_runs_of_pair(sqlite::Connection& conn, std::string_view file_id,
                                                std::string_view data_table_id,
                                                std::string_view now);

}  // namespace tallow::data_table
