#include "commands/data_table/extraction_history_records.h"

namespace tallow::commands::data_table {

TALLOW_JSON_DEFINE_RECORD(GetExtractionCommitByScopeParams, "GetExtractionCommitByScopeParams",
                          field("dataTableResourceId",
                                &GetExtractionCommitByScopeParams::data_table_resource_id),
                          field("sourceFileResourceId",
                                &GetExtractionCommitByScopeParams::source_file_resource_id),
                          defaulted("notBefore", &GetExtractionCommitByScopeParams::not_before))

TALLOW_JSON_DEFINE_RECORD(ExtractionCommitScope, "ExtractionCommitScope",
                          field("journalId", &ExtractionCommitScope::journal_id),
                          field("status", &ExtractionCommitScope::status),
                          field("extractionRunId", &ExtractionCommitScope::extraction_run_id),
                          field("rowCount", &ExtractionCommitScope::row_count),
                          field("completedAt", &ExtractionCommitScope::completed_at))

TALLOW_JSON_DEFINE_RECORD(
    ListExtractionResultVersionsParams, "ListExtractionResultVersionsParams",
    field("dataTableResourceId", &ListExtractionResultVersionsParams::data_table_resource_id),
    defaulted("sourceFileResourceId", &ListExtractionResultVersionsParams::source_file_resource_id),
    defaulted("currentOnly", &ListExtractionResultVersionsParams::current_only),
    defaulted("limit", &ListExtractionResultVersionsParams::limit))

TALLOW_JSON_DEFINE_RECORD(
    ExtractionResultVersion, "ExtractionResultVersion", field("id", &ExtractionResultVersion::id),
    field("extractionRunId", &ExtractionResultVersion::extraction_run_id),
    field("attemptId", &ExtractionResultVersion::attempt_id),
    field("sourceFileResourceId", &ExtractionResultVersion::source_file_resource_id),
    field("dataTableResourceId", &ExtractionResultVersion::data_table_resource_id),
    field("versionNumber", &ExtractionResultVersion::version_number),
    field("isCurrent", &ExtractionResultVersion::is_current),
    field("rowCount", &ExtractionResultVersion::row_count),
    field("createdAt", &ExtractionResultVersion::created_at),
    field("supersededAt", &ExtractionResultVersion::superseded_at))

TALLOW_JSON_DEFINE_RECORD(ListStableRowIdentitiesParams, "ListStableRowIdentitiesParams",
                          field("dataTableResourceId",
                                &ListStableRowIdentitiesParams::data_table_resource_id),
                          defaulted("sourceFileResourceId",
                                    &ListStableRowIdentitiesParams::source_file_resource_id),
                          defaulted("currentOnly", &ListStableRowIdentitiesParams::current_only))

TALLOW_JSON_DEFINE_RECORD(StableRowIdentity, "StableRowIdentity",
                          field("id", &StableRowIdentity::id),
                          field("batchId", &StableRowIdentity::batch_id),
                          field("sourceFileResourceId",
                                &StableRowIdentity::source_file_resource_id),
                          field("rowOrdinal", &StableRowIdentity::row_ordinal),
                          field("physicalRowNumber", &StableRowIdentity::physical_row_number),
                          field("isCurrent", &StableRowIdentity::is_current))

TALLOW_JSON_DEFINE_RECORD(CommitMappingInput, "CommitMappingInput",
                          field("dataTableFieldKey", &CommitMappingInput::data_table_field_key),
                          field("dataTableFieldName", &CommitMappingInput::data_table_field_name),
                          field("sourceLabel", &CommitMappingInput::source_label),
                          field("confidence", &CommitMappingInput::confidence),
                          field("status", &CommitMappingInput::status),
                          defaulted("ruleJson", &CommitMappingInput::rule_json),
                          optional("evidenceJson", &CommitMappingInput::evidence_json),
                          optional("rejectionReason", &CommitMappingInput::rejection_reason))

}  // namespace tallow::commands::data_table
