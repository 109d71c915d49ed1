/*
 * Binds the two summary records to camelCase JSON keys. They differ in how they treat missing
 * values: the file summary has optional members, while the workspace item has none, so its five
 * keys are written for each item.
 */
#include "queries/summary_records.h"

namespace tallow::queries {

// `content_hash` is bound with plain `field`, unlike the model and token members with
// `skip_if_none`. A summary with neither hash nor model therefore has "contentHash":null but no
// "modelId" key, and swapping the two forms would change the output readers receive.
TALLOW_JSON_DEFINE_RECORD(FileSummaryRecord, "FileSummaryRecord",
                          field("resourceId", &FileSummaryRecord::resource_id),
                          field("version", &FileSummaryRecord::version),
                          field("summaryKind", &FileSummaryRecord::summary_kind),
                          field("summaryText", &FileSummaryRecord::summary_text),
                          field("contentHash", &FileSummaryRecord::content_hash),
                          optional("modelId", &FileSummaryRecord::model_id).skip_if_none(),
                          optional("tokensIn", &FileSummaryRecord::tokens_in).skip_if_none(),
                          optional("tokensOut", &FileSummaryRecord::tokens_out).skip_if_none(),
                          field("createdAt", &FileSummaryRecord::created_at))

TALLOW_JSON_DEFINE_RECORD(WorkspaceSummaryItem, "WorkspaceSummaryItem",
                          field("resourceId", &WorkspaceSummaryItem::resource_id),
                          field("resourceName", &WorkspaceSummaryItem::resource_name),
                          field("version", &WorkspaceSummaryItem::version),
                          field("summaryText", &WorkspaceSummaryItem::summary_text),
                          field("createdAt", &WorkspaceSummaryItem::created_at))

}  // namespace tallow::queries
