/*
 * Ties the JSON keys of a field-mapping decision to the members of CommitMappingInput.
 */
#include "commands/data_table/extraction_history_records.h"

namespace tallow::commands::data_table {

// The order of the entries is the element order of the array form, so a moved or inserted entry
// shifts what follows it. A defaulted entry may be missing from an array; an optional one still
// needs its place.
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
