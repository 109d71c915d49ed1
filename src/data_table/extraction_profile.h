#pragma once
// A data table's extraction settings, carried whole inside its stored meta under the key
// "extraction_profile". Its keys are camelCase there too. The value rules (allowed modes, bounds)
// belong to the profile's update; this record only reads and writes the object.
#include <optional>
#include <string>

#include "data_table/auto_apply_config.h"
#include "json/codec.h"

namespace tallow::data_table {

struct ExtractionProfile {
  std::string recognition_mode;
  std::string structuring_mode;
  bool allow_vision_escalation = false;
  std::string preprocessing_version;
  std::string pipeline_version;
  std::optional<AutoApplyConfig> auto_apply;  // absent and null are none; none is not written

  bool operator==(const ExtractionProfile&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(ExtractionProfile);

}  // namespace tallow::data_table
