#include "office/office_replies.h"

namespace tallow::office {

TALLOW_JSON_DEFINE_RECORD(OfficeToolRunResult, "OfficeToolRunResult",
                          field("success", &OfficeToolRunResult::success),
                          field("exitCode", &OfficeToolRunResult::exit_code),
                          field("stdout", &OfficeToolRunResult::stdout_text),
                          defaulted("stderr", &OfficeToolRunResult::stderr_text).skip_if_empty())

TALLOW_JSON_DEFINE_RECORD(OfficeCreationResult, "OfficeCreationResult",
                          field("resource", &OfficeCreationResult::resource),
                          field("format", &OfficeCreationResult::format),
                          field("bytesWritten", &OfficeCreationResult::bytes_written))

TALLOW_JSON_DEFINE_RECORD(PptxBuildResult, "PptxBuildResult",
                          field("resourceId", &PptxBuildResult::resource_id),
                          field("slideCount", &PptxBuildResult::slide_count),
                          field("sizeBytes", &PptxBuildResult::size_bytes))

TALLOW_JSON_DEFINE_RECORD(BatchItemResult, "BatchItemResult",
                          defaulted("success", &BatchItemResult::success),
                          optional("output", &BatchItemResult::output).skip_if_none(),
                          optional("error", &BatchItemResult::error).skip_if_none())

TALLOW_JSON_DEFINE_RECORD(
    OfficeOperationReport, "OfficeOperationReport", field("ok", &OfficeOperationReport::ok),
    field("operation", &OfficeOperationReport::operation),
    field("changedCount", &OfficeOperationReport::changed_count),
    field("attemptedCount", &OfficeOperationReport::attempted_count),
    optional("backupPath", &OfficeOperationReport::backup_path).skip_if_none(),
    field("restored", &OfficeOperationReport::restored),
    field("results", &OfficeOperationReport::results),
    optional("reason", &OfficeOperationReport::reason).skip_if_none(),
    optional("detail", &OfficeOperationReport::detail).skip_if_none())

TALLOW_JSON_DEFINE_RECORD(QueryHit, "QueryHit", optional("path", &QueryHit::path),
                          defaulted("text", &QueryHit::text), defaulted("value", &QueryHit::value))

}  // namespace tallow::office
