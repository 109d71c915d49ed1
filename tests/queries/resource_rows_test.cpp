// The row reader behind every node the catalogue answers with, over a catalogue built through the
// real writers.
#include "queries/resource_rows.h"

#include <gtest/gtest.h>

#include "json/codec.h"
#include "sqlite/sqlite.h"
#include "support/catalogue_fixture.h"
#include "support/storage_testing.h"

namespace tallow::queries {
namespace {

// Checks how a catalogue row becomes a node: a test changes columns through builder, reads the
// resource back with node_of or load_resource_node and compares fields. node_of puts the shared
// column and join lists through read_resource_row and resource_row_to_node, so lists and reader
// are tested as a pair. builder must stay declared before cat, whose initializer uses it. The tag
// parser is tested apart, without a database.
struct ResourceRowsTest : testing::ProfileDatabaseTest {
  testing::CatalogueBuilder builder{conn, profile};
  testing::StandardCatalogue cat = testing::standard_catalogue(builder);

  ResourceNode node_of(const std::string& id) {
    const std::string sql = "SELECT " + std::string(kNodeColumns) + " FROM resources r" +
                            std::string(kNodeJoins) + " WHERE r.id = ?1";
    return conn.query_row(
        sql, [](sqlite::Statement& s) { return resource_row_to_node(read_resource_row(s)); }, id);
  }
};

TEST_F(ResourceRowsTest, NodeOfAFileFromItsRow) {
  builder.set_tags_json(cat.report_pdf, R"( ["a", "b"] )");
  builder.set_description(cat.report_pdf, "quarterly");
  const ResourceNode n = node_of(cat.report_pdf);
  EXPECT_EQ(n.name, "report-2024.pdf");
  EXPECT_EQ(n.resource_kind, "pdf");
  EXPECT_EQ(n.extension, "pdf");
  EXPECT_EQ(n.size, "2 KB");
  EXPECT_EQ(n.raw_size_bytes, 2048);
  EXPECT_EQ(n.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(n.rel_path, "Docs/Reports/report-2024.pdf");
  EXPECT_EQ(n.description, "quarterly");
  EXPECT_FALSE(n.is_data_table);
  EXPECT_FALSE(n.file_metadata);
  EXPECT_FALSE(n.children);
}

TEST_F(ResourceRowsTest, LenientColumnsAndDocuments) {
  // Tags that are no JSON read as no tags and an empty description as none; neither makes the row
  // fail.
  builder.set_tags_json(cat.beta_txt, "not json");
  builder.set_description(cat.beta_txt, "");
  builder.set_recognition(cat.beta_txt, "{}");
  // One readable document is enough for metadata to exist; the broken one becomes null like those
  // not stored.
  builder.set_file_metadata(cat.beta_txt, std::nullopt, R"({"pages":3})", "{broken", std::nullopt);
  const ResourceNode n = node_of(cat.beta_txt);
  EXPECT_FALSE(n.tags);
  EXPECT_FALSE(n.description);
  EXPECT_EQ(n.is_data_table, true);
  ASSERT_TRUE(n.file_metadata);
  EXPECT_EQ(json::to_text(*n.file_metadata),
            R"({"exif":null,"pdf":{"pages":3},"office":null,"media":null,"fileHash":null,)"
            R"("extractedAt":""})");

  // With no document left that parses, the metadata is absent as a whole, not an object full of
  // nulls.
  builder.set_file_metadata(cat.beta_txt, "x", "y", std::nullopt, std::nullopt);
  EXPECT_FALSE(node_of(cat.beta_txt).file_metadata);
}

TEST_F(ResourceRowsTest, LoadResourceNodeReadsRecycledRowsAndFailsForUnknownIds) {
  builder.recycle(cat.docs);
  const ResourceNode n = load_resource_node(conn, cat.notes_md);
  EXPECT_EQ(n.rel_path, "Docs/notes.md");
  EXPECT_FALSE(n.deleted_at);  // not selected
  try {
    load_resource_node(conn, "nope");
    // Without this, a load that returned normally would let the test pass.
    FAIL() << "expected a failure";
  } catch (const sqlite::SqliteError& e) {
    EXPECT_TRUE(e.is_no_rows());
  }
}

TEST(ParseTagsJson, OnlyAnArrayOfStrings) {
  // No column value gives no list, while an empty array gives a list of length zero.
  EXPECT_EQ(parse_tags_json(std::nullopt), std::nullopt);
  EXPECT_EQ(parse_tags_json("[]"), std::vector<std::string>{});
  EXPECT_EQ(parse_tags_json(" [\"x\"]\n"), std::vector<std::string>{"x"});
  // One element of another type, or text after the closing bracket, rejects the whole value.
  for (const char* bad : {"", "[1]", "[\"x\"] []", "{}", "null", "[\"x\""})
    EXPECT_EQ(parse_tags_json(std::string(bad)), std::nullopt) << bad;
}

}  // namespace
}  // namespace tallow::queries
