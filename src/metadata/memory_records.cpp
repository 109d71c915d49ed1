#include "metadata/memory_records.h"

namespace tallow::metadata {

TALLOW_JSON_DEFINE_RECORD(MemoryRecallRequest, "MemoryRecallRequest",
    field("workspaceId", &MemoryRecallRequest::workspace_id),
    optional("limit", &MemoryRecallRequest::limit),
    optional("operationKind", &MemoryRecallRequest::operation_kind),
    optional("since", &MemoryRecallRequest::since))

TALLOW_JSON_DEFINE_RECORD(MemoryForgetRequest, "MemoryForgetRequest",
    field("workspaceId", &MemoryForgetRequest::workspace_id),
    optional("resourceId", &MemoryForgetRequest::resource_id),
    optional("metadataKind", &MemoryForgetRequest::metadata_kind),
    optional("confirmFullWorkspace", &MemoryForgetRequest::confirm_full_workspace))

TALLOW_JSON_DEFINE_RECORD(MemoryExportRequest, "MemoryExportRequest",
    field("workspaceId", &MemoryExportRequest::workspace_id),
    optional("includeDomains", &MemoryExportRequest::include_domains),
    optional("includeKinds", &MemoryExportRequest::include_kinds),
    optional("outputFilename", &MemoryExportRequest::output_filename))

TALLOW_JSON_DEFINE_RECORD(OperationLogEntry, "OperationLogEntry",
    field("id", &OperationLogEntry::id),
    field("workspaceId", &OperationLogEntry::workspace_id),
    field("resourceId", &OperationLogEntry::resource_id),
    field("operationKind", &OperationLogEntry::operation_kind),
    field("payloadSummary", &OperationLogEntry::payload_summary),
    field("createdAt", &OperationLogEntry::created_at))

TALLOW_JSON_DEFINE_RECORD(MemoryExportResult, "MemoryExportResult",
    field("outputPath", &MemoryExportResult::output_path),
    field("absolutePath", &MemoryExportResult::absolute_path),
    field("itemCount", &MemoryExportResult::item_count),
    field("bytes", &MemoryExportResult::bytes))

}  // namespace tallow::metadata
