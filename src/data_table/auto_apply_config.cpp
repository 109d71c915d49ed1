/*
 * Ties the members of AutoApplyConfig to their JSON keys, in one definition for the codec.
 */
#include "data_table/auto_apply_config.h"

namespace tallow::data_table {

// The keys are part of the stored metadata, so renaming one would stop existing records from
// matching. Only `calibration` is declared with a default and left out when none.
TALLOW_JSON_DEFINE_RECORD(AutoApplyConfig, "AutoApplyConfig",
                          field("enabled", &AutoApplyConfig::enabled),
                          field("rolloutPercentage", &AutoApplyConfig::rollout_percentage),
                          field("minCalibratedConfidence",
                                &AutoApplyConfig::min_calibrated_confidence),
                          field("minGoldSamples", &AutoApplyConfig::min_gold_samples),
                          field("minBucketSamples", &AutoApplyConfig::min_bucket_samples),
                          field("maxObservedErrorRate", &AutoApplyConfig::max_observed_error_rate),
                          defaulted("calibration", &AutoApplyConfig::calibration).skip_if_none())

}  // namespace tallow::data_table
