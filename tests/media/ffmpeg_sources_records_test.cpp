/*
 * Decodes a JSON table of download candidates per platform, then checks the error text for
 * malformed input. The decoded record `c` serves both the field checks and the closing round trip,
 * where it stands beside a default record.
 */
#include "media/ffmpeg_sources_records.h"

#include <gtest/gtest.h>

#include "support/record_testing.h"

namespace tallow::media {
namespace {

TEST(FfmpegSourceConfigTest, ReadFromTheSourcesFile) {
  const auto c = json::from_text<FfmpegSourceConfig>(R"({
  "version": "1",
  "comment": "mirrors",
  "sources": {
    "windows": {
      "candidates": [
        {"url": "https://a/ffmpeg.zip", "kind": "zip", "version_label": "7.0"},
        {"url": "https://b/ffmpeg.gz", "ffprobe_url": "https://b/ffprobe.gz", "kind": "gzip-split"}
      ],
      "bin_path": "bin",
      "sha256": null
    },
    "macos": null
  }
})");
  // The assertion ends the test when windows is empty, because the following lines dereference the
  // optional.
  ASSERT_TRUE(c.sources.windows.has_value());
  EXPECT_EQ(c.sources.windows->candidates.size(), 2u);
  EXPECT_EQ(c.sources.windows->candidates[1].ffprobe_url, "https://b/ffprobe.gz");
  EXPECT_EQ(c.sources.windows->sha256, std::nullopt);
  // A null value and an absent key give the same empty optional: the text has macos as null and no
  // linux key.
  EXPECT_EQ(c.sources.macos, std::nullopt);
  EXPECT_EQ(c.sources.linux_, std::nullopt);

  // A third string in a row is the same message with its position. Column 78 is the closing quote
  // of the second `bin_path` key, so a duplicate is reported before its value is read.
  testing::expect_decode_cases<FfmpegSourceConfig>({
      {R"({"sources":{}})", "missing field `version`",
       "missing field `version` at line 1 column 14"},
      {R"({"version":"1"})", "missing field `sources`"},
      {R"({"version":"1","sources":{"windows":{"candidates":[]}}})", "missing field `bin_path`"},
      {R"({"version":"1","sources":{"linux":{"candidates":[{"url":"u"}],"bin_path":""}}})",
       "missing field `kind`"},
      {R"({"version":"1","sources":{"windows":{"candidates":[],"bin_path":"b","bin_path":"c"}}})",
       "duplicate field `bin_path`", "duplicate field `bin_path` at line 1 column 78"},
      {R"({"version":1,"sources":{}})", "invalid type: integer `1`, expected a string"},
      {R"([])", "invalid length 0, expected struct FfmpegSourceConfig with 2 elements"},
      {R"({"version":"1","sources":"x"})",
       "invalid type: string \"x\", expected struct PlatformSources"},
      {R"({"version":"1","sources":{"windows":{"candidates":["u"],"bin_path":""}}})",
       "invalid type: string \"u\", expected struct CandidateSource"},
  });
  testing::expect_round_trips(std::vector<FfmpegSourceConfig>{c, {}});
}

}  // namespace
}  // namespace tallow::media
