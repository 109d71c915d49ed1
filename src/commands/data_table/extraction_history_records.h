#pragma once
// The history of data table extraction: the requests and replies of the commit-scope, result
// version and stable row identity lookups, and one field-mapping decision inside a commit.
#include <cstdint>
#include <optional>
#include <string>

#include "json/codec.h"

namespace tallow::commands::data_table {

// Request of `get_data_table_extraction_commit_by_scope`.
struct GetExtractionCommitByScopeParams {
  std::string data_table_resource_id;
  std::string source_file_resource_id;
  std::optional<std::string> not_before;  // RFC 3339, compared as text

  bool operator==(const GetExtractionCommitByScopeParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(GetExtractionCommitByScopeParams);

// Reply of `get_data_table_extraction_commit_by_scope` (or null when no journal qualifies).
struct ExtractionCommitScope {
  std::string journal_id;
  std::string status;  // "succeeded" or "restored"
  std::string extraction_run_id;
  std::int64_t row_count = 0;
  std::optional<std::string> completed_at;  // written as null when none

  bool operator==(const ExtractionCommitScope&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ExtractionCommitScope);

// Request of `list_data_table_extraction_result_versions`.
struct ListExtractionResultVersionsParams {
  std::string data_table_resource_id;
  std::optional<std::string> source_file_resource_id;
  bool current_only = false;           // null is refused
  std::optional<std::uint32_t> limit;  // none: 100; 0: 1; above 500: 500

  bool operator==(const ListExtractionResultVersionsParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ListExtractionResultVersionsParams);

struct ExtractionResultVersion {
  std::string id;  // "dterv_" + 32 hex digits
  std::string extraction_run_id;
  std::string attempt_id;
  std::string source_file_resource_id;
  std::string data_table_resource_id;
  std::int64_t version_number = 0;
  bool is_current = false;
  std::int64_t row_count = 0;
  std::string created_at;
  std::optional<std::string> superseded_at;  // null while current

  bool operator==(const ExtractionResultVersion&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ExtractionResultVersion);

// Request of `list_data_table_stable_row_identities`. Unlike the versions listing, the default
// is current rows only.
struct ListStableRowIdentitiesParams {
  std::string data_table_resource_id;
  std::optional<std::string> source_file_resource_id;
  bool current_only = true;  // null is refused

  bool operator==(const ListStableRowIdentitiesParams&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ListStableRowIdentitiesParams);

struct StableRowIdentity {
  std::string id;        // "dtri_" + 32 hex digits
  std::string batch_id;  // "dteb_" + the source-row record's id
  std::string source_file_resource_id;
  std::int64_t row_ordinal = 0;
  std::int64_t physical_row_number = 0;
  bool is_current = false;

  bool operator==(const StableRowIdentity&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(StableRowIdentity);

// One field-mapping decision, an element of `mappings` of the commit requests. Array form: all
// eight elements, except that `ruleJson` alone may be left off (so five elements fail at
// `evidenceJson`, position 6).
struct CommitMappingInput {
  std::string data_table_field_key;
  std::string data_table_field_name;
  std::string source_label;
  double confidence = 0;
  std::string status;  // the commit saves "confirmed" and "rejected" and passes over the rest
  std::optional<std::string> rule_json;
  std::optional<std::string> evidence_json;
  std::optional<std::string> rejection_reason;

  bool operator==(const CommitMappingInput&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(CommitMappingInput);

}  // namespace tallow::commands::data_table
