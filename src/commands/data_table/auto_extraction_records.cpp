/*
 * Maps the JSON keys of the auto-extraction queue's requests to the members of the structs
 * declared in the header. Entries made with field are required, while those made with defaulted
 * may be absent and leave their optional empty, which the queue code then sees as "none". Nothing
 * here looks at values, so an out-of-range number or an unknown status text decodes normally and
 * is judged later. The order of entries is part of the format as well, because the array form is
 * read by position; reordering them changes what such a caller's values mean.
 */
#include "commands/data_table/auto_extraction_records.h"

namespace tallow::commands::data_table {

// A request such as {"id":"t1","workerId":"w1"} decodes as a lease renewal with lease_seconds
// empty. The task key differs between records: renewal, release and update use "id", while requeue
// and usage use "taskId", so the two cannot be interchanged. In the usage record the required
// workerId comes last, behind optional entries, so an array has to run through to that position. A
// member added to a struct needs an entry here too; without one it would still count in operator==
// but would never be filled from JSON.
TALLOW_JSON_DEFINE_RECORD(EnqueueAutoExtractionTasksParams, "EnqueueAutoExtractionTasksParams",
                          field("workspaceId", &EnqueueAutoExtractionTasksParams::workspace_id),
                          field("rootResourceIds",
                                &EnqueueAutoExtractionTasksParams::root_resource_ids))

TALLOW_JSON_DEFINE_RECORD(ClaimNextAutoExtractionTaskParams, "ClaimNextAutoExtractionTaskParams",
                          field("workerId", &ClaimNextAutoExtractionTaskParams::worker_id),
                          defaulted("workspaceId",
                                    &ClaimNextAutoExtractionTaskParams::workspace_id),
                          defaulted("leaseSeconds",
                                    &ClaimNextAutoExtractionTaskParams::lease_seconds))

TALLOW_JSON_DEFINE_RECORD(RenewAutoExtractionTaskLeaseParams, "RenewAutoExtractionTaskLeaseParams",
                          field("id", &RenewAutoExtractionTaskLeaseParams::id),
                          field("workerId", &RenewAutoExtractionTaskLeaseParams::worker_id),
                          defaulted("leaseSeconds",
                                    &RenewAutoExtractionTaskLeaseParams::lease_seconds))

TALLOW_JSON_DEFINE_RECORD(ReleaseAutoExtractionTaskLeaseParams,
                          "ReleaseAutoExtractionTaskLeaseParams",
                          field("id", &ReleaseAutoExtractionTaskLeaseParams::id),
                          field("workerId", &ReleaseAutoExtractionTaskLeaseParams::worker_id),
                          defaulted("reason", &ReleaseAutoExtractionTaskLeaseParams::reason))

TALLOW_JSON_DEFINE_RECORD(UpdateAutoExtractionTaskParams, "UpdateAutoExtractionTaskParams",
                          field("id", &UpdateAutoExtractionTaskParams::id),
                          field("workerId", &UpdateAutoExtractionTaskParams::worker_id),
                          defaulted("status", &UpdateAutoExtractionTaskParams::status),
                          defaulted("stage", &UpdateAutoExtractionTaskParams::stage),
                          defaulted("progress", &UpdateAutoExtractionTaskParams::progress),
                          defaulted("errorCode", &UpdateAutoExtractionTaskParams::error_code),
                          defaulted("errorMessage", &UpdateAutoExtractionTaskParams::error_message),
                          defaulted("retryable", &UpdateAutoExtractionTaskParams::retryable))

TALLOW_JSON_DEFINE_RECORD(RequeueAutoExtractionTaskParams, "RequeueAutoExtractionTaskParams",
                          field("taskId", &RequeueAutoExtractionTaskParams::task_id))

TALLOW_JSON_DEFINE_RECORD(
    RecordAutoExtractionTaskUsageParams, "RecordAutoExtractionTaskUsageParams",
    field("taskId", &RecordAutoExtractionTaskUsageParams::task_id),
    field("attemptCount", &RecordAutoExtractionTaskUsageParams::attempt_count),
    field("phase", &RecordAutoExtractionTaskUsageParams::phase),
    defaulted("providerId", &RecordAutoExtractionTaskUsageParams::provider_id),
    defaulted("modelId", &RecordAutoExtractionTaskUsageParams::model_id),
    defaulted("promptTokens", &RecordAutoExtractionTaskUsageParams::prompt_tokens),
    defaulted("completionTokens", &RecordAutoExtractionTaskUsageParams::completion_tokens),
    defaulted("requestId", &RecordAutoExtractionTaskUsageParams::request_id),
    defaulted("billingJson", &RecordAutoExtractionTaskUsageParams::billing_json),
    field("workerId", &RecordAutoExtractionTaskUsageParams::worker_id))

TALLOW_JSON_DEFINE_RECORD(ListAutoExtractionTasksParams, "ListAutoExtractionTasksParams",
                          field("dataTableResourceId",
                                &ListAutoExtractionTasksParams::data_table_resource_id),
                          defaulted("status", &ListAutoExtractionTasksParams::status),
                          defaulted("limit", &ListAutoExtractionTasksParams::limit))

}  // namespace tallow::commands::data_table
