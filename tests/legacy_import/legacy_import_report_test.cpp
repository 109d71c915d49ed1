/*
 * Pins the JSON text of an import report, key by key and in fixed order, first with only the
 * source path set and then with every field filled, and sends both reports through the shared
 * round-trip check.
 */
#include "legacy_import/legacy_import_report.h"

#include <gtest/gtest.h>

#include "support/record_testing.h"

namespace tallow::legacy_import {
namespace {

TEST(LegacyImportReportTest, WrittenForm) {
  LegacyImportReport r;
  r.source_path = "/old/state.json";
  EXPECT_EQ(
      json::to_text(r),
      R"({"sourcePath":"/old/state.json","alreadyMigrated":false,"workspacesInserted":0,"workspacesSkipped":0,)"
      R"("resourcesInserted":0,"resourcesSkipped":0,"blobsCopied":0,"blobsMissing":0,"manifestsWritten":0,)"
      R"("legacyRenamedTo":null,"warnings":[]})");
  // The fields are filled by position, so the distinct counts 1 to 6 would show two swapped
  // counters in the text. 4294967295 is the largest 32-bit unsigned value and must come out
  // without a sign.
  r = LegacyImportReport{"/s",
                         true,
                         1,
                         2,
                         3,
                         4,
                         5,
                         6,
                         4294967295u,
                         "/s.legacy",
                         {"/s.legacy already exists; not overwriting source state.json"}};
  EXPECT_EQ(
      json::to_text(r),
      R"({"sourcePath":"/s","alreadyMigrated":true,"workspacesInserted":1,"workspacesSkipped":2,)"
      R"("resourcesInserted":3,"resourcesSkipped":4,"blobsCopied":5,"blobsMissing":6,"manifestsWritten":4294967295,)"
      R"("legacyRenamedTo":"/s.legacy","warnings":["/s.legacy already exists; not overwriting source state.json"]})");
  testing::expect_round_trips(std::vector<LegacyImportReport>{r, {}});
}

}  // namespace
}  // namespace tallow::legacy_import
