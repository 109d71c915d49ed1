/*
 * Maps the memory commands' requests and replies to camelCase JSON keys and checks the file name
 * for an export. Decoding a request looks only at its shape: defaults, limits and forbidden
 * combinations are left to the commands. The name check is likewise a separate call, which has to
 * come before a path is built from outputFilename.
 */
#include "metadata/memory_records.h"

#include "base/error.h"
#include "base/file_names.h"

namespace tallow::metadata {

// Only "workspaceId" is required in each of the three requests; a missing optional key reads as
// none, which the command can tell from an empty text or list.
TALLOW_JSON_DEFINE_RECORD(MemoryRecallRequest, "MemoryRecallRequest",
                          field("workspaceId", &MemoryRecallRequest::workspace_id),
                          optional("limit", &MemoryRecallRequest::limit),
                          optional("operationKind", &MemoryRecallRequest::operation_kind),
                          optional("since", &MemoryRecallRequest::since))

TALLOW_JSON_DEFINE_RECORD(MemoryForgetRequest, "MemoryForgetRequest",
                          field("workspaceId", &MemoryForgetRequest::workspace_id),
                          optional("resourceId", &MemoryForgetRequest::resource_id),
                          optional("metadataKind", &MemoryForgetRequest::metadata_kind),
                          optional("confirmFullWorkspace",
                                   &MemoryForgetRequest::confirm_full_workspace))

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

TALLOW_JSON_DEFINE_RECORD(MemoryForgetReply, "MemoryForgetReply",
                          field("deleted", &MemoryForgetReply::deleted))

TALLOW_JSON_DEFINE_RECORD(MemoryExportResult, "MemoryExportResult",
                          field("outputPath", &MemoryExportResult::output_path),
                          field("absolutePath", &MemoryExportResult::absolute_path),
                          field("itemCount", &MemoryExportResult::item_count),
                          field("bytes", &MemoryExportResult::bytes))

void check_export_file_name(std::string_view name) {
  // The length counts bytes, not characters: 100 Chinese characters of three bytes each make 300
  // and are refused.
  bool plain =
      !name.empty() && name != "." && name != ".." && name.size() <= base::kMaxFileNameBytes;
  for (std::size_t i = 0; i < name.size() && plain; ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass as below 0x20, so
    // without the cast every name outside ASCII would be refused.
    const auto u = static_cast<unsigned char>(name[i]);
    // The lead byte 0xC2 alone does not decide it: C2 85 (U+0085) is a control character, C2 A0
    // (U+00A0) is not. The bound on i + 1 keeps a name ending in 0xC2 from being read past its
    // end.
    const bool c1_control =
        u == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(name[i + 1]) <= 0x9F;  // U+0080..U+009F in UTF-8
    if (u == '/' || u == '\\' || u < 0x20 || u == 0x7F || c1_control) plain = false;
  }
  if (!plain) {
    throw Error(
        "memory_export: outputFilename must be a plain file name (no path separator or control "
        "character, not \".\" or \"..\", at most 255 bytes)");
  }
}

}  // namespace tallow::metadata
