// Readers of the versioned texts: chunks, file summaries, recognition results.
#include "queries/summary.h"

#include <gtest/gtest.h>

#include "json/codec.h"
#include "support/catalogue_fixture.h"
#include "support/storage_testing.h"

namespace tallow::queries {
namespace {

struct SummaryTest : testing::ProfileDatabaseTest {
  testing::CatalogueBuilder b{conn, profile};
  testing::StandardCatalogue cat = testing::standard_catalogue(b);
};

TEST(DocIr, CharRangesAndContentHashes) {
  const std::pair<std::optional<std::string>, std::pair<std::uint64_t, std::uint64_t>> ranges[] = {
      {std::nullopt, {0, 0}},
      {"", {0, 0}},
      {"not json", {0, 0}},
      {R"({"charStart": 10, "charEnd": 200})", {10, 200}},
      {R"({"charStart": -1, "charEnd": 1.5})", {0, 0}},
      {R"({"charStart": 10})", {10, 0}},
      {"[1,2]", {0, 0}},
  };
  for (const auto& [text, range] : ranges)
    EXPECT_EQ(read_char_range_from_doc_ir(text), range) << text.value_or("(none)");
  EXPECT_EQ(read_content_hash_from_json(R"({"content_hash":"ab"})"), "ab");
  EXPECT_EQ(read_content_hash_from_json(R"({"content_hash":1})"), std::nullopt);
  EXPECT_EQ(read_content_hash_from_json("[]"), std::nullopt);
  EXPECT_EQ(read_content_hash_from_json("{"), std::nullopt);
}

TEST_F(SummaryTest, ChunksWithPreviewsAndRanges) {
  const std::string eighty(80, 'a');
  std::string chinese;
  for (int i = 0; i < 80; ++i) chinese += "字";
  b.add_summary(cat.notes_md, "chunk", eighty, "t", R"({"charStart":0,"charEnd":80})");
  b.add_summary(cat.notes_md, "chunk", eighty + "b", "t");
  b.add_summary(cat.notes_md, "chunk", chinese, "t", R"({"charStart":10})");
  const auto chunks = list_chunk_summaries(conn, cat.notes_md);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].chunk_index, 0);
  EXPECT_EQ(chunks[0].text_preview, eighty);
  EXPECT_EQ(chunks[1].text_preview, eighty + "…");
  EXPECT_EQ(chunks[2].text_preview, chinese);
  EXPECT_EQ(json::to_text(chunks[2]).substr(0, 46),
            R"({"chunkIndex":2,"charStart":10,"charEnd":0,"te)");
  EXPECT_EQ(count_chunk_summaries(conn, cat.notes_md), 3);
  EXPECT_EQ(get_chunk_summary_by_version(conn, cat.notes_md, 2)->text, chinese);
  EXPECT_FALSE(get_chunk_summary_by_version(conn, cat.notes_md, 3));
  EXPECT_FALSE(get_chunk_summary_by_version(conn, cat.notes_md, INT64_MAX));
}

TEST_F(SummaryTest, LatestFileSummary) {
  EXPECT_FALSE(get_latest_file_summary(conn, cat.notes_md, "file"));
  b.add_summary(cat.notes_md, "file", "v1");
  b.add_summary(cat.notes_md, "file", "v2", "2024-02-02T00:00:00+00:00", R"({"x":1})");
  EXPECT_EQ(json::to_text(*get_latest_file_summary(conn, cat.notes_md, "file")),
            R"({"resourceId":")" + cat.notes_md +
                R"(","version":2,"summaryKind":"file","summaryText":"v2","contentHash":null,)"
                R"("createdAt":"2024-02-02T00:00:00+00:00"})");
}

TEST_F(SummaryTest, RecognitionResultsAreTheNewestOcrTextPerResource) {
  b.add_summary(cat.report_pdf, "ocr-raw", "one", "2024-01-01T00:00:01+00:00");
  b.add_summary(cat.report_pdf, "ocr-raw", "three", "2024-01-01T00:00:03+00:00");
  b.add_summary(cat.gamma_png, "ocr-raw", "image", "2024-01-01T00:00:04+00:00");
  b.add_summary(cat.beta_txt, "file", "not ocr");
  b.add_summary(cat.readme_md, "ocr-raw", "other workspace");
  b.recycle(cat.gamma_png);  // still listed
  const auto items = list_latest_summaries_of_kind(conn, cat.alpha, "ocr-raw");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(json::to_text(items[1]),
            R"({"resourceId":")" + cat.report_pdf +
                R"(","resourceName":"report-2024.pdf","version":2,)"
                R"("summaryText":"three","createdAt":"2024-01-01T00:00:03+00:00"})");
  EXPECT_EQ(items[0].resource_id, cat.gamma_png);
  EXPECT_TRUE(list_latest_summaries_of_kind(conn, "nope", "ocr-raw").empty());
}

}  // namespace
}  // namespace tallow::queries
