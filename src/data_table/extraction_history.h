#pragma once
// The history of data table extraction, read only: the numbered result versions of each (source
// file, data table) pair, the stable identities of the rows the files brought, and the latest
// finished commit of a pair. The schema's triggers write all of it. Each query runs one statement
// under DbState, outside any transaction, and throws tallow::Error with the texts named beside
// it ("db lock poisoned: …" for a poisoned lock).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/state.h"
#include "json/codec.h"

namespace tallow::data_table {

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

// The table's versions (of one source file when given; current ones only when asked), grouped by
// source file id ascending, newest first inside each, at most the effective limit. Throws
// "prepare extraction history failed: …", "query extraction history failed: …" or "read
// extraction history failed: …".
std::vector<ExtractionResultVersion> query_extraction_result_versions(
    const db::DbState& db, const ListExtractionResultVersionsParams& params);

// The table's row identities (of one source file when given; current ones unless asked
// otherwise), by physical row, then ordinal. Throws "prepare stable row identities failed: …",
// "query stable row identities failed: …" or "read stable row identities failed: …".
std::vector<StableRowIdentity> query_stable_row_identities(
    const db::DbState& db, const ListStableRowIdentitiesParams& params);

// The pair's latest journal in "succeeded" or "restored" (updated at or after `notBefore` when
// given), with its run's row count; none when no journal qualifies. Throws "query extraction
// commit by scope failed: …".
std::optional<ExtractionCommitScope> query_extraction_commit_by_scope(
    const db::DbState& db, const GetExtractionCommitByScopeParams& params);

}  // namespace tallow::data_table
