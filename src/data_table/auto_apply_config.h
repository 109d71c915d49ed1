#pragma once
// The auto-apply setting of a data table's extraction profile (its `autoApply`). It is read from
// requests (value path) and from the stored field metadata (text path), and written into both the
// stored metadata and the replies; its keys are camelCase even inside the snake_case metadata.
#include <cstdint>
#include <optional>

#include "json/codec.h"
#include "json/value.h"

namespace tallow::data_table {

// The value ranges ("autoApply.rolloutPercentage 必须在 0..100", ...) are checked by the profile
// update, not here.
struct AutoApplyConfig {
  bool enabled = false;
  double rollout_percentage = 0;
  double min_calibrated_confidence = 0;
  std::uint32_t min_gold_samples = 0;
  std::uint32_t min_bucket_samples = 0;
  double max_observed_error_rate = 0;
  // Kept as read; null and absent are both none, and none is left out when written.
  std::optional<json::Value> calibration;

  bool operator==(const AutoApplyConfig&) const = default;
};
TALLOW_JSON_DECLARE_RECORD(AutoApplyConfig);

}  // namespace tallow::data_table
