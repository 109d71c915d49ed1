#pragma once
// What the office commands answer, and one hit of the office tool's text query (read from the
// tool's output).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"
#include "queries/resource_records.h"

namespace tallow::office {

// Reply of `ploverkit_run` and `ploverkit_spawn`.
struct OfficeToolRunResult {
  bool success = false;
  std::int32_t exit_code = 0;
  std::string stdout_text;  // written even when empty
  std::string stderr_text;  // left out when empty

  bool operator==(const OfficeToolRunResult&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(OfficeToolRunResult);

// Reply of `create_office_from_markdown`.
struct OfficeCreationResult {
  queries::ResourceNode resource;
  std::string format;
  std::uint64_t bytes_written = 0;

  bool operator==(const OfficeCreationResult&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(OfficeCreationResult);

// Reply of `build_pptx_from_slides`; named SlideDeckReply where the command is described.
struct PptxBuildResult {
  std::string resource_id;
  std::uint64_t slide_count = 0;
  std::uint64_t size_bytes = 0;

  bool operator==(const PptxBuildResult&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(PptxBuildResult);

// One per-command result of an office tool batch. Read from the tool's batch reply (an absent
// `success` reads as false) and written back inside OfficeOperationReport.
struct BatchItemResult {
  bool success = false;
  std::optional<std::string> output;
  std::optional<std::string> error;

  bool operator==(const BatchItemResult&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(BatchItemResult);

// Reply of `edit_office_document` and `format_office_document`.
struct OfficeOperationReport {
  bool ok = false;
  std::string operation;
  std::uint32_t changed_count = 0;
  std::uint32_t attempted_count = 0;
  std::optional<std::string> backup_path;
  bool restored = false;
  std::vector<BatchItemResult> results;  // an empty array when no batch ran
  std::optional<std::string> reason;
  std::optional<std::string> detail;

  bool operator==(const OfficeOperationReport&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(OfficeOperationReport);

// One hit of the tool's text query, decoded from the tool's output text. A repeated key is a
// duplicate-field error there; the array form needs at least `path`.
struct QueryHit {
  std::optional<std::string> path;
  std::optional<std::string> text;
  std::optional<std::string> value;

  bool operator==(const QueryHit&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(QueryHit);

}  // namespace tallow::office
