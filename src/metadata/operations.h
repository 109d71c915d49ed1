#pragma once
// The operation log `meta_operations`: the assistant's short-term memory of metadata work in a
// workspace. log_operation is its only writer.
#include <optional>
#include <string>
#include <string_view>

namespace tallow::sqlite {
class Connection;
}

namespace tallow::metadata {

enum class OperationKind { PutMetadata, Filter, FindSimilar, HygieneDelete };

// "put_metadata", "filter", "find_similar", "hygiene_delete".
std::string_view operation_kind_name(OperationKind kind);

// Appends one entry with `created_at` now, on the caller's connection, outside any transaction
// of its own. A failed insert is dropped: the caller's result never depends on the log. Never
// throws.
void log_operation(sqlite::Connection& conn, std::string_view workspace_id,
                   const std::optional<std::string>& resource_id, OperationKind kind,
                   const std::optional<std::string>& payload_summary);

}  // namespace tallow::metadata
