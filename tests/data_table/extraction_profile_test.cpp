// The extraction profile: its reading rules, its validation order and its written form.
#include "data_table/extraction_profile.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/error.h"
#include "json/reader.h"
#include "support/record_testing.h"

namespace tallow::data_table {
namespace {

// Runs profile JSON through the reader and the validator and gives back the error text, or "ok".
// Two small builders write the JSON, so a table of cases can vary one value at a time and show
// both the limits and the order of the checks. The reading rules and the written form are then
// checked on their own, without validation. Reading and validating are separate steps: values that
// decode well, such as blank versions or a percentage of 150, are refused in the second.
std::string validation_of(const std::string& profile_json) {
  try {
    validate_extraction_profile(json::from_value<ExtractionProfile>(json::parse(profile_json)));
    return "ok";
  } catch (const Error& e) {
    return e.what();
  }
}

// Arguments are pasted into the JSON as they are, so an escape such as \t inside one is decoded by
// the parser. The gate is JSON itself: left empty, the autoApply key is absent, while "null"
// writes the key with a null value.
std::string profile(const std::string& recognition, const std::string& structuring,
                    const std::string& preprocessing, const std::string& pipeline,
                    const std::string& gate = "") {
  return R"({"recognitionMode":")" + recognition + R"(","structuringMode":")" + structuring +
         R"(","allowVisionEscalation":false,"preprocessingVersion":")" + preprocessing +
         R"(","pipelineVersion":")" + pipeline + "\"" +
         (gate.empty() ? "" : R"(,"autoApply":)" + gate) + "}";
}

// Numbers come as text so that they reach the parser exactly as typed. The two sample counts are
// fixed at 0 and 4294967295, the ends of the u32 range, so every gate also shows that both are
// accepted.
std::string gate(const std::string& rollout, const std::string& confidence,
                 const std::string& error_rate, bool enabled = true) {
  return std::string(R"({"enabled":)") + (enabled ? "true" : "false") +
         R"(,"rolloutPercentage":)" + rollout + R"(,"minCalibratedConfidence":)" + confidence +
         R"(,"minGoldSamples":0,"minBucketSamples":4294967295,"maxObservedErrorRate":)" +
         error_rate + "}";
}

TEST(ExtractionProfileTest, ValidationInOrder) {
  struct Case {
    std::string json;
    const char* outcome;
  };
  // Cases with several faults fix the order: "auto " comes with a bad structuring mode and a blank
  // pipeline version, yet the recognition mode is reported. Both ends of each range are allowed, 0
  // and 100 as well as 0 and 1. The gate with 150 is switched off and still refused, so limits
  // hold whether or not it is enabled. Versions may have spaces round them but must not be blank.
  for (const Case& c : std::vector<Case>{
           {profile("auto", "llm_full", "1", "1"), "ok"},
           {profile("Auto", "llm_full", "1", "1"), "无效 recognitionMode: Auto"},
           {profile("auto ", "x", "1", " "), "无效 recognitionMode: auto "},
           {profile("vision", "x", "1", "1"), "无效 structuringMode: x"},
           {profile("layout_ocr", "rules_only", "\u3000\u3000", "1"), "preprocessingVersion 不能为空"},
           {profile("native_parse", "rules_then_llm", " 1.0 ", "\\t \u3000"), "pipelineVersion 不能为空"},
           {profile("auto", "llm_full", "1", "1", gate("0", "0", "0")), "ok"},
           {profile("auto", "llm_full", "1", "1", gate("100", "1", "1")), "ok"},
           {profile("auto", "llm_full", "1", "1", gate("100.5", "1", "1")),
            "autoApply.rolloutPercentage 必须在 0..100"},
           {profile("auto", "llm_full", "1", "1", gate("150", "1", "1", false)),
            "autoApply.rolloutPercentage 必须在 0..100"},
           {profile("auto", "llm_full", "1", "1", gate("-0.01", "1", "1")),
            "autoApply.rolloutPercentage 必须在 0..100"},
           {profile("auto", "llm_full", "1", "1", gate("1", "1.2", "-0.1")),
            "autoApply.minCalibratedConfidence 必须在 0..1"},
           {profile("auto", "llm_full", "1", "1", gate("1", "1", "-0.1")),
            "autoApply.maxObservedErrorRate 必须在 0..1"},
           {profile("auto", "llm_full", "1", "1", "null"), "ok"},
       }) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(validation_of(c.json), c.outcome);
  }
  // JSON has no way to write NaN, so the record is built directly. Each ordered comparison with
  // NaN is false, so a check that merely looked for values below 0 or above 100 would let it
  // through.
  ExtractionProfile nan{"auto", "llm_full", false, "1", "1",
                        AutoApplyConfig{true, std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0,
                                        std::nullopt}};
  EXPECT_THROW(validate_extraction_profile(nan), Error);
}

TEST(ExtractionProfileTest, ReadingAndWrittenForm) {
  // The sixth element may be left off, but four values are too few and seven too many. Keys must
  // match exactly: recognition_mode is passed over as unknown, and the missing camel-case key is
  // what gets reported.
  testing::expect_decode_cases<ExtractionProfile>({
      {R"(["auto","llm_full",false,"1","1"])", "ok"},
      {R"(["auto","llm_full",false,"1","1",null])", "ok"},
      {R"(["auto","llm_full",false,"1"])",
       "invalid length 4, expected struct ExtractionProfile with 6 elements"},
      {R"(["auto","llm_full",false,"1","1",null,1])",
       "invalid length 7, expected fewer elements in array"},
      {R"({"recognition_mode":"auto"})", "missing field `recognitionMode`"},
      {R"({"recognitionMode":"auto","recognitionMode":"vision"})", "duplicate field `recognitionMode`"},
      {R"({"recognitionMode":"auto","structuringMode":"x","allowVisionEscalation":null})",
       "invalid type: null, expected a boolean"},
  });
  // The array form works at each depth, here a gate inside a profile inside an object. Its fourth
  // value is minGoldSamples, a count, so -1 and 2.5 are refused, one as a value and the other as a
  // type.
  testing::expect_decode_cases<UpdateExtractionProfileParams>({
      {R"({"dataTableResourceId":"t","profile":["auto","llm_full",false,"1","1"]})", "ok"},
      {R"({"dataTableResourceId":"t"})", "missing field `profile`"},
      {R"({"dataTableResourceId":"t","profile":["auto","llm_full",false,"1","1",)"
       R"([true,1,1,-1,0,0]]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"dataTableResourceId":"t","profile":["auto","llm_full",false,"1","1",)"
       R"([true,1,1,2.5,0,0]]})",
       "invalid type: floating point `2.5`, expected u32"},
  });
  // Reading and writing back changes some things and not others. The unknown key "extra" is
  // dropped, calibration keeps its content with keys sorted, and whole numbers in floating-point
  // fields gain a fraction, 50 becoming 50.0. The padded version " 1 " stays as it was.
  const auto p = json::from_value<ExtractionProfile>(
      json::parse(profile("auto", "llm_full", " 1 ", "1",
                          R"({"enabled":true,"rolloutPercentage":50,"minCalibratedConfidence":1,)"
                          R"("minGoldSamples":2,"minBucketSamples":3,"maxObservedErrorRate":0,)"
                          R"("calibration":{"b":[1],"a":{}},"extra":1})")));
  EXPECT_EQ(json::to_text(p),
            R"({"recognitionMode":"auto","structuringMode":"llm_full","allowVisionEscalation":false,)"
            R"("preprocessingVersion":" 1 ","pipelineVersion":"1","autoApply":{"enabled":true,)"
            R"("rolloutPercentage":50.0,"minCalibratedConfidence":1.0,"minGoldSamples":2,)"
            R"("minBucketSamples":3,"maxObservedErrorRate":0.0,"calibration":{"a":{},"b":[1]}}})");
  // An absent gate is left out of the text altogether, so a null on input does not come back as
  // null.
  EXPECT_EQ(json::to_text(json::from_value<ExtractionProfile>(
                json::parse(profile("auto", "llm_full", "1", "1", "null")))),
            R"({"recognitionMode":"auto","structuringMode":"llm_full","allowVisionEscalation":false,)"
            R"("preprocessingVersion":"1","pipelineVersion":"1"})");
}

}  // namespace
}  // namespace tallow::data_table
