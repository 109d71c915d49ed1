/*
 * Pins how the five-string report context is read from JSON and which message each malformed shape
 * yields.
 */
#include "updates/installer_records.h"

#include <gtest/gtest.h>

#include "json/reader.h"
#include "support/record_testing.h"

namespace tallow::updates {
namespace {

TEST(InstallerReportContextTest, Decoding) {
  EXPECT_EQ(json::from_value<InstallerReportContext>(
                json::parse(R"(["https://u/","d","windows-x86_64","1.0","1.1"])")),
            (InstallerReportContext{"https://u/", "d", "windows-x86_64", "1.0", "1.1"}));
  // With several keys absent, the first in field order is named: the second case lacks deviceId
  // and toVer and reports deviceId. The array form is positional, so four or six elements fail on
  // length.
  testing::expect_decode_cases<InstallerReportContext>({
      {R"({"reportBase":"b","deviceId":"d","platform":"p","fromVer":"1"})",
       "missing field `toVer`"},
      {R"({"reportBase":"b","platform":"p","fromVer":"1"})", "missing field `deviceId`"},
      {R"(["b","d","p","1"])",
       "invalid length 4, expected struct InstallerReportContext with 5 elements"},
      {R"(["b","d","p","1","2","3"])", "invalid length 6, expected fewer elements in array"},
      {R"("https://u")",
       "invalid type: string \"https://u\", expected struct InstallerReportContext"},
      {R"({"reportBase":"b","deviceId":7,"platform":"p","fromVer":"1","toVer":"2"})",
       "invalid type: integer `7`, expected a string"},
  });
  // The optional argument: null is no context.
  EXPECT_EQ(json::from_value<std::optional<InstallerReportContext>>(json::parse("null")),
            std::nullopt);
  // Encoding and decoding must keep the blanks in " b ", and a context of five empty strings is
  // still a context, unlike null.
  testing::expect_round_trips(std::vector<InstallerReportContext>{{" b ", "d", "p", "f", "t"}, {}});
}

}  // namespace
}  // namespace tallow::updates
