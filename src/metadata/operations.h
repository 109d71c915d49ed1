#pragma once
// The operation log `meta_operations`: the assistant's short-term memory of metadata work in a
// workspace. log_operation is its only writer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/memory_records.h"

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

// The kind of that name, or none ("all" and "" filter nothing too, which the caller decides).
std::optional<OperationKind> operation_kind_by_name(std::string_view name);

// The entries of the workspace with `created_at` >= `since` (compared as text), of `kind` when
// given, newest first, at most `limit` (the caller clamps it). Throws sqlite::SqliteError.
std::vector<OperationLogEntry> query_meta_operations(sqlite::Connection& conn,
                                                     std::string_view workspace_id,
                                                     std::optional<OperationKind> kind,
                                                     std::string_view since, std::int64_t limit);

// The body of `memory_recall` on the locked connection: defaults, clamps, the kind's name. Throws
// Error "unknown operation_kind: {}" or sqlite::SqliteError.
std::vector<OperationLogEntry> recall_meta_operations(sqlite::Connection& conn,
                                                      const MemoryRecallRequest& request);

// Deletes the rows of `resource_metadata` that are not of domain 'user': of every resource of the
// workspace (`full_workspace`), or of the one resource (of one kind when given) when it lies in
// the workspace. Answers the number deleted. Throws Error "memory_forget: …" for both a resource
// and the whole workspace, or neither; sqlite::SqliteError.
std::uint64_t delete_forgettable_metadata(sqlite::Connection& conn, std::string_view workspace_id,
                                          const std::optional<std::string>& resource_id,
                                          const std::optional<std::string>& metadata_kind,
                                          bool full_workspace);

// The body of `memory_export` on the locked connection: the workspace's metadata rows (of the
// listed domains and kinds; none or empty: all), newest change first, with their resources, as
// the indented export document with keys in byte order. It counts the rows, then asks
// `profile_dir` for the active profile's folder (its Error passes unchanged) and writes the
// document as the rows arrive into its "memory_exports" folder, replacing one of the same name
// only once the whole file is written (a failed export leaves no partial file). Throws Error, in this order:
// the refusal of a name that is not a plain file name (before anything is read), the database
// error's text, the profile's, "create memory_exports dir: {}", "write memory export: {}".
MemoryExportResult export_workspace_metadata(
    sqlite::Connection& conn, const std::function<std::filesystem::path()>& profile_dir,
    const MemoryExportRequest& request);

}  // namespace tallow::metadata
