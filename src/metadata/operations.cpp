#include "metadata/operations.h"

#include "base/time.h"
#include "sqlite/sqlite.h"

namespace tallow::metadata {

std::string_view operation_kind_name(OperationKind kind) {
  switch (kind) {
    case OperationKind::PutMetadata:
      return "put_metadata";
    case OperationKind::Filter:
      return "filter";
    case OperationKind::FindSimilar:
      return "find_similar";
    case OperationKind::HygieneDelete:
      return "hygiene_delete";
  }
  return "filter";
}

void log_operation(sqlite::Connection& conn, std::string_view workspace_id,
                   const std::optional<std::string>& resource_id, OperationKind kind,
                   const std::optional<std::string>& payload_summary) {
  try {
    conn.prepare_cached(
            "INSERT INTO meta_operations(workspace_id, resource_id, operation_kind, "
            "payload_summary, created_at) VALUES (?1, ?2, ?3, ?4, ?5)")
        .execute(workspace_id, resource_id, operation_kind_name(kind), payload_summary,
                 base::now_rfc3339_utc());
  } catch (const Error&) {
    // The log is memory, not a record the caller depends on.
  }
}

}  // namespace tallow::metadata
