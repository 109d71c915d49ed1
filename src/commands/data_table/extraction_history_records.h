#pragma once
// One field-mapping decision inside the commit requests.
#include <optional>
#include <string>

#include "json/codec.h"

namespace tallow::commands::data_table {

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
