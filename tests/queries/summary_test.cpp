// Readers of the versioned texts: file summaries and recognition results.
#include "queries/summary.h"

#include <gtest/gtest.h>

#include "json/codec.h"
#include "support/catalogue_fixture.h"
#include "support/storage_testing.h"

namespace tallow::queries {
namespace {

// Tests three readers: the hash taken from a JSON text, the latest summary of one resource and
// kind, and the list of a workspace's latest summaries of a kind. Versions come from repeated
// add_summary calls for the same resource and kind, so the order of those calls decides which text
// is the latest.
struct SummaryTest : testing::ProfileDatabaseTest {
  testing::CatalogueBuilder b{conn, profile};
  testing::StandardCatalogue cat = testing::standard_catalogue(b);
};

TEST(ContentHash, OnlyATopLevelString) {
  EXPECT_EQ(read_content_hash_from_json(R"({"content_hash":"ab"})"), "ab");
  // A value of another type, a document that is no object and broken JSON all give no hash instead
  // of an error.
  EXPECT_EQ(read_content_hash_from_json(R"({"content_hash":1})"), std::nullopt);
  EXPECT_EQ(read_content_hash_from_json("[]"), std::nullopt);
  EXPECT_EQ(read_content_hash_from_json("{"), std::nullopt);
}

TEST_F(SummaryTest, LatestFileSummary) {
  EXPECT_FALSE(get_latest_file_summary(conn, cat.notes_md, "file"));
  b.add_summary(cat.notes_md, "file", "v1");
  // The JSON given here is valid but has no content_hash, hence the null contentHash below.
  b.add_summary(cat.notes_md, "file", "v2", "2024-02-02T00:00:00+00:00", R"({"x":1})");
  EXPECT_EQ(json::to_text(*get_latest_file_summary(conn, cat.notes_md, "file")),
            R"({"resourceId":")" + cat.notes_md +
                R"(","version":2,"summaryKind":"file","summaryText":"v2","contentHash":null,)"
                R"("createdAt":"2024-02-02T00:00:00+00:00"})");
}

TEST_F(SummaryTest, RecognitionResultsAreTheNewestOcrTextPerResource) {
  b.add_summary(cat.report_pdf, "ocr-raw", "one", "2024-01-01T00:00:01+00:00");
  b.add_summary(cat.report_pdf, "ocr-raw", "three", "2024-01-01T00:00:03+00:00");
  // The latest time of all, which puts the image first in the list.
  b.add_summary(cat.gamma_png, "ocr-raw", "image", "2024-01-01T00:00:04+00:00");
  b.add_summary(cat.beta_txt, "file", "not ocr");
  b.add_summary(cat.readme_md, "ocr-raw", "other workspace");
  b.recycle(cat.gamma_png);  // still listed
  const auto items = list_latest_summaries_of_kind(conn, cat.alpha, "ocr-raw");
  // Four texts of this kind were added; the older one of the report and the one in the other
  // workspace drop out.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(json::to_text(items[1]),
            R"({"resourceId":")" + cat.report_pdf +
                R"(","resourceName":"report-2024.pdf","version":2,)"
                R"("summaryText":"three","createdAt":"2024-01-01T00:00:03+00:00"})");
  EXPECT_EQ(items[0].resource_id, cat.gamma_png);
  // An unknown workspace gives an empty list, not an error.
  EXPECT_TRUE(list_latest_summaries_of_kind(conn, "nope", "ocr-raw").empty());
}

}  // namespace
}  // namespace tallow::queries
