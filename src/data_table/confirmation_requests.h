#pragma once
// Confirmation requests: the draft of one attempt of one extraction run, parked until the user
// confirms, edits or cancels it. One row of data_table_confirmation_requests per (run, attempt);
// opening it moves the run to the phase "awaiting_confirmation". Listing first expires overdue
// requests and reconciles requests with their runs.
//
// The Connection functions run on a connection the caller holds exclusively; the DbState ones
// are the command bodies and lock it themselves ("db lock poisoned: …"). Every failure throws
// tallow::Error with the text named beside the function.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/state.h"
#include "json/codec.h"
#include "sqlite/sqlite.h"

namespace tallow::data_table {

struct ConfirmationRequest {
  std::string id;  // "confirmation-" + UUID v4
  std::string workspace_id;
  std::string extraction_run_id;
  std::string attempt_id;
  std::string source_file_resource_id;
  std::string data_table_resource_id;
  std::string operation_mode;  // "initial", "reextract" or "rerecognize"
  std::string status;          // "pending", "submitted", "cancelled" or "expired"
  std::string draft_json;      // one JSON object, stored as received
  std::optional<std::string> submitted_json;
  std::optional<std::string> expires_at;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> submitted_at;
  std::optional<std::string> cancelled_at;

  bool operator==(const ConfirmationRequest&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ConfirmationRequest);

struct CreateConfirmationRequestParams {
  std::string workspace_id;
  std::string extraction_run_id;
  std::string attempt_id;
  std::string source_file_resource_id;
  std::string data_table_resource_id;
  std::string operation_mode;
  std::string draft_json;
  std::optional<std::string> expires_at;
  // An auto-extraction task's request names its task and worker: refused once the lease is lost.
  std::optional<std::string> task_id;
  std::optional<std::string> worker_id;

  bool operator==(const CreateConfirmationRequestParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(CreateConfirmationRequestParams);

struct SaveConfirmationDraftParams {
  std::string id;
  std::string attempt_id;
  std::string draft_json;

  bool operator==(const SaveConfirmationDraftParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(SaveConfirmationDraftParams);

struct ListConfirmationRequestsParams {
  std::string workspace_id;
  std::optional<std::string> data_table_resource_id;
  std::optional<std::string> source_file_resource_id;
  std::optional<std::string> status;
  std::optional<std::uint32_t> limit;  // none: 100; 0: 1; above 500: 500

  bool operator==(const ListConfirmationRequestsParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ListConfirmationRequestsParams);

struct ReconcileConfirmationStateParams {
  std::string workspace_id;

  bool operator==(const ReconcileConfirmationStateParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ReconcileConfirmationStateParams);

struct ConfirmationReconcileResult {
  std::int64_t closed_request_count = 0;
  std::int64_t retryable_run_count = 0;

  bool operator==(const ConfirmationReconcileResult&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ConfirmationReconcileResult);

inline constexpr std::size_t kMaxConfirmationDraftBytes = 2'097'152;

// Refuses a draft over kMaxConfirmationDraftBytes ("确认草稿超过 2MB 上限，请缩小单次批量范围",
// tested before parsing), one that is not one JSON document ("draftJson 不是有效 JSON: …") or not
// an object ("draftJson 必须是 JSON 对象").
void validate_confirmation_draft_json(std::string_view draft);

// Now plus seven days, in the form of now_rfc3339_utc.
std::string default_confirmation_expiry();

// The expiry as stored: the same instant in the form of now_rfc3339_utc, so stored expiries
// compare as times. Throws "expiresAt 不是有效的 RFC 3339 时间: {text}" for anything but an RFC
// 3339 time with an offset.
std::string normalize_confirmation_expiry(std::string_view text);

// One row of the fifteen request columns, in record order.
ConfirmationRequest read_confirmation_request_row(sqlite::Statement& stmt);

// The request with that id, or none. Throws "查询确认请求失败: …".
std::optional<ConfirmationRequest> load_confirmation_request(sqlite::Connection& conn,
                                                             std::string_view id);

// Opens (or, for the same run attempt, reopens) the attempt's request and moves its run to
// "awaiting_confirmation", naming the succeeded run of the same file and table it supersedes.
// Throws, in order, "{key} 不能为空", "无效 operationMode: {}", the draft's texts, "expiresAt 不是有效
// 的 RFC 3339 时间: {}", for a request that names a task "worker_id is required" or
// "auto extraction task lease was lost or task was cancelled" ("校验后台任务租约失败: …"),
// "抽取 run 不存在", "校验抽取 run 失败: …", "抽取 run 已完成或 attempt 已过期，不能创建确认请求",
// "确认请求的来源文件或目标数据表与 run 不一致", "查询已有确认请求失败: …", "查询被替换 run 失败: …",
// "开启确认请求事务失败: …", "创建确认请求失败: …", "更新抽取 run 确认状态失败: …", "提交确认请求事务
// 失败: …", "创建后未找到确认请求" or "查询确认请求失败: …".
ConfirmationRequest open_confirmation_request(sqlite::Connection& conn,
                                              const CreateConfirmationRequestParams& params);

// Replaces the draft of a pending request of that attempt. Throws "{key} 不能为空", the draft's
// texts, "保存确认草稿失败: …", "确认请求不存在、已提交或 attempt 已过期", "保存后未找到确认请求" or
// "查询确认请求失败: …".
ConfirmationRequest save_confirmation_draft(sqlite::Connection& conn,
                                            const SaveConfirmationDraftParams& params);

// Cancels a pending request of that attempt and its still-running run, in one transaction.
// Throws "{key} 不能为空", "开启取消事务失败: …", "取消确认请求失败: …", "确认请求不存在、已处理或
// attempt 已过期", "取消抽取 run 失败: …", "提交取消事务失败: …", "取消后未找到确认请求" or "查询确认
// 请求失败: …".
ConfirmationRequest cancel_confirmation_request(sqlite::Connection& conn, std::string_view id,
                                                std::string_view attempt_id);

// Expires the workspace's pending requests whose expiry has come and cancels (phase "expired")
// the running runs of the same attempt of any expired request of the workspace, in one
// transaction. Throws "开启确认请求过期事务失败: …", "更新过期确认请求失败: …", "更新过期抽取 run 失败:
// …" or "提交确认请求过期事务失败: …".
void expire_overdue_confirmation_requests(sqlite::Connection& conn, std::string_view workspace_id);

// Closes the workspace's pending requests whose run no longer runs under their attempt, then
// moves running runs that wait on a pending request of theirs, and on no unfinished commit
// journal, back to "awaiting_confirmation"; in one transaction. Throws "workspaceId cannot be
// empty", "failed to start confirmation reconciliation: …", "failed to close stale confirmation
// requests: …", "failed to restore retryable extraction runs: …" or "failed to commit
// confirmation reconciliation: …".
ConfirmationReconcileResult reconcile_confirmation_state(sqlite::Connection& conn,
                                                         std::string_view workspace_id);

// The listing after both passes, newest first. Throws "workspaceId 不能为空", the passes' texts,
// "准备确认请求列表失败: …", "查询确认请求列表失败: …" or "读取确认请求列表失败: …".
std::vector<ConfirmationRequest> list_confirmation_requests(
    sqlite::Connection& conn, const ListConfirmationRequestsParams& params);

// Command bodies: the functions above under the DbState lock.
ConfirmationRequest create_data_table_confirmation_request(
    const db::DbState& db, const CreateConfirmationRequestParams& params);
std::optional<ConfirmationRequest> get_data_table_confirmation_request(const db::DbState& db,
                                                                       const std::string& id);
ConfirmationRequest save_data_table_confirmation_draft(const db::DbState& db,
                                                       const SaveConfirmationDraftParams& params);
ConfirmationRequest cancel_data_table_confirmation(const db::DbState& db, const std::string& id,
                                                   const std::string& attempt_id);
std::vector<ConfirmationRequest> list_data_table_confirmation_requests(
    const db::DbState& db, const ListConfirmationRequestsParams& params);
ConfirmationReconcileResult reconcile_data_table_confirmation_state(
    const db::DbState& db, const ReconcileConfirmationStateParams& params);

}  // namespace tallow::data_table
