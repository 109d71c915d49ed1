/*
 * Checks the JSON form of the auto-apply settings in both directions: which inputs decode, the
 * exact error texts for those that do not, and the exact text written. Input may be an object with
 * named keys or an array in field order, and the seventh field, `calibration`, may be absent in
 * either. The last test ties the two directions together by reading back what was written.
 */
#include "data_table/auto_apply_config.h"

#include <gtest/gtest.h>

#include <limits>

#include "json/reader.h"
#include "support/record_testing.h"

namespace tallow::data_table {
namespace {

using testing::expect_decode_cases;

// The six required members without braces, so a test can close the object as it stands or append a
// seventh key. 4294967295 is the largest u32.
constexpr const char* kSix =
    R"("enabled":true,"rolloutPercentage":100,"minCalibratedConfidence":0.9,"minGoldSamples":4294967295,)"
    R"("minBucketSamples":0,"maxObservedErrorRate":0)";

TEST(AutoApplyConfigTest, Decoding) {
  const std::string six = kSix;
  // A third text is the message for JSON text, which adds a position. Column 18 is the closing
  // bracket of the five-element array, where the shortage shows; column 25 is the end of the
  // second `enabled` key. Counts must be written as integers: `1e3` is refused although it is
  // whole, and 4294967296 is one past the u32 range.
  expect_decode_cases<AutoApplyConfig>({
      {"{" + six + "}", "ok"},
      {"{" + six + R"(,"calibration":null})", "ok"},
      {R"([true,150,0.5,1,2,0.1])", "ok"},
      {R"([true,150,0.5,1,2])", "invalid length 5, expected struct AutoApplyConfig with 7 elements",
       "invalid length 5, expected struct AutoApplyConfig with 7 elements at line 1 column 18"},
      {R"([true,150,0.5,1,2,0.1,null,null])", "invalid length 8, expected fewer elements in array"},
      {R"({"enabled":true})", "missing field `rolloutPercentage`"},
      {R"({})", "missing field `enabled`"},
      {R"([true,1,1,-1,0,0])", "invalid value: integer `-1`, expected u32"},
      {R"([true,1,1,4294967296,0,0])", "invalid value: integer `4294967296`, expected u32"},
      {R"([true,1,1,2.5,0,0])", "invalid type: floating point `2.5`, expected u32"},
      {R"([true,1,1,1e3,0,0])", "invalid type: floating point `1000.0`, expected u32"},
      {R"(["true",1,1,1,0,0])", "invalid type: string \"true\", expected a boolean"},
      {R"([true,"1",1,1,0,0])", "invalid type: string \"1\", expected f64"},
      {R"("x")", "invalid type: string \"x\", expected struct AutoApplyConfig"},
      // A repeated key is refused on both paths.
      {R"({"enabled":true,"enabled":false,"rolloutPercentage":1,"minCalibratedConfidence":1,)"
       R"("minGoldSamples":1,"minBucketSamples":1,"maxObservedErrorRate":1})",
       "duplicate field `enabled`", "duplicate field `enabled` at line 1 column 25"},
  });
  // Decoding checks types, not meaning: a rollout of 150 percent is kept as given. The array stops
  // after six elements, which leaves `calibration` empty.
  const auto c = json::from_value<AutoApplyConfig>(json::parse(R"([true,150,0.5,1,2,0.1])"));
  EXPECT_EQ(c.rollout_percentage, 150.0);
  EXPECT_EQ(c.calibration, std::nullopt);
  EXPECT_EQ(json::from_text<AutoApplyConfig>("{" + six + "}").min_gold_samples, 4294967295u);
}

TEST(AutoApplyConfigTest, WrittenForm) {
  // Floating point fields keep a decimal part even when whole (100 becomes `100.0`), counts do
  // not, and an empty `calibration` leaves out its key.
  AutoApplyConfig c{true, 100, 0.95, 10, 3, 0, std::nullopt};
  EXPECT_EQ(
      json::to_text(c),
      R"({"enabled":true,"rolloutPercentage":100.0,"minCalibratedConfidence":0.95,"minGoldSamples":10,)"
      R"("minBucketSamples":3,"maxObservedErrorRate":0.0})");
  // Keys come out sorted at every depth, so `z` before `a` is written as `a`, `z`, while array
  // order and the inner null are kept.
  c.calibration = json::parse(R"({"z":[1,{"b":2,"a":1}],"a":null})");
  // JSON has no NaN, so it is written as null.
  c.max_observed_error_rate = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(
      json::to_text(c),
      R"({"enabled":true,"rolloutPercentage":100.0,"minCalibratedConfidence":0.95,"minGoldSamples":10,)"
      R"("minBucketSamples":3,"maxObservedErrorRate":null,"calibration":{"a":null,"z":[1,{"a":1,"b":2}]}})");
}

TEST(AutoApplyConfigTest, ReadsBackFromItsWrittenForm) {
  // The rows hold edge values: the largest u32, a small fraction that needs an exponent, all
  // zeros, and a `calibration` of false, which must not be mistaken for an absent one.
  testing::expect_round_trips(std::vector<AutoApplyConfig>{
      {true, 12.5, 0.75, 4294967295u, 0, 1e-7, json::parse(R"({"buckets":[[0.1,0.2]],"n":3})")},
      {false, 0, 0, 0, 0, 0, std::nullopt},
      {true, 1, 1, 1, 1, 1, json::Value(false)},
  });
}

}  // namespace
}  // namespace tallow::data_table
