#pragma once
// Records of the versioned texts in `file_summaries`: file summaries and the newest summary of
// one kind per resource.
#include <cstdint>
#include <optional>
#include <string>

#include "json/codec.h"

namespace tallow::queries {

// One `file_summaries` row as the summary commands answer it.
struct FileSummaryRecord {
  std::string resource_id;
  std::int64_t version = 0;
  std::string summary_kind;
  std::string summary_text;
  std::optional<std::string> content_hash;  // written as null when none
  std::optional<std::string> model_id;      // left out when none
  std::optional<std::int64_t> tokens_in;    // left out when none
  std::optional<std::int64_t> tokens_out;   // left out when none
  std::string created_at;

  bool operator==(const FileSummaryRecord&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(FileSummaryRecord);

// The newest summary of one kind of one resource of a workspace (the recognition results).
struct WorkspaceSummaryItem {
  std::string resource_id;
  std::string resource_name;
  std::int64_t version = 0;
  std::string summary_text;
  std::string created_at;

  bool operator==(const WorkspaceSummaryItem&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(WorkspaceSummaryItem);

}  // namespace tallow::queries
