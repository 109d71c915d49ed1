/*
 * Pins the exact JSON text of a health report, key order included, and checks that reports with
 * false and empty strings survive a round trip.
 */
#include "commands/system/health_report.h"

#include <gtest/gtest.h>

#include "support/record_testing.h"

namespace tallow::commands::system {
namespace {

TEST(HealthReportTest, WrittenForm) {
  EXPECT_EQ(json::to_text(HealthReport{true, "webkitgtk", "0.33.9", "x86_64"}),
            R"({"ok":true,"backend":"webkitgtk","version":"0.33.9","arch":"x86_64"})");
  testing::expect_round_trips(
      std::vector<HealthReport>{{true, "b", "v", "a"}, {false, "", "", ""}});
}

}  // namespace
}  // namespace tallow::commands::system
