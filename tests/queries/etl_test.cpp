// The read side of extraction templates and extractions.
#include "queries/etl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/codec.h"
#include "support/catalogue_fixture.h"
#include "support/storage_testing.h"

namespace tallow::queries {
namespace {

using ::testing::ElementsAre;

struct EtlTest : testing::ProfileDatabaseTest {
  testing::CatalogueBuilder b{conn, profile};
  testing::StandardCatalogue cat = testing::standard_catalogue(b);

  // Templates are shown by name, other records by id. The choice is made at compile time, so a
  // record type needs only the member that its own branch uses.
  template <class T>
  static std::vector<std::string> names(const std::vector<T>& v) {
    std::vector<std::string> out;
    for (const auto& t : v) {
      if constexpr (std::is_same_v<T, ExtractionTemplateRecord>)
        out.push_back(t.name);
      else
        out.push_back(t.id);
    }
    return out;
  }
};

TEST_F(EtlTest, TemplateListingsAndLookups) {
  EXPECT_TRUE(list_extraction_templates(conn, cat.alpha).empty());
  EXPECT_FALSE(get_extraction_template_by_name(conn, cat.alpha, "b"));
  for (const char* n : {"b", "A", "a"}) b.add_template(cat.alpha, n);
  const std::string file_tpl = b.add_template(cat.templates, "form", "file_template");
  const std::string elsewhere = b.add_template(cat.shared, "lib-tagged", "file_template");
  // The template's library is now templates while its workspace stays shared. The listing for
  // templates must go by workspace and leave lib-tagged out; the listing over all workspaces still
  // shows it.
  conn.execute("UPDATE extraction_templates SET library_id = ?1 WHERE id = ?2", cat.templates,
               elsewhere);

  EXPECT_THAT(names(list_extraction_templates(conn, cat.alpha)), ElementsAre("A", "a", "b"));
  EXPECT_THAT(names(list_extraction_templates(conn, cat.templates)), ElementsAre("form"));
  // The three templates of alpha were added without naming a type, and they must not count as file
  // templates.
  EXPECT_THAT(names(list_extraction_templates_by_type(conn, cat.alpha, "file_template")),
              ElementsAre());
  EXPECT_THAT(names(list_all_extraction_templates_by_type(conn, "file_template")),
              ElementsAre("form", "lib-tagged"));
  EXPECT_TRUE(list_all_extraction_templates_by_type(conn, "unknown").empty());
  EXPECT_EQ(get_extraction_template_by_name(conn, cat.alpha, "A")->name, "A");
  // The stored name is b; names are compared with case.
  EXPECT_FALSE(get_extraction_template_by_name(conn, cat.alpha, "B"));
  EXPECT_FALSE(get_extraction_template_by_id(conn, "nope"));
  EXPECT_EQ(json::to_text(*get_extraction_template_by_id(conn, file_tpl)),
            R"({"id":")" + file_tpl + R"(","workspaceId":")" + cat.templates +
                R"(","name":"form","schemaJson":"{}","createdAt":"2024-01-01T00:00:00+00:00",)"
                R"("updatedAt":"2024-01-01T00:00:00+00:00","templateType":"file_template"})");

  // A lookup that cannot even be prepared answers none.
  conn.execute("DROP TABLE ext_generic");
  conn.execute("DROP TABLE extraction_templates");
  // With the table gone the two readers differ: the lookup by id swallows the failure and returns
  // none, the listing throws Error.
  EXPECT_FALSE(get_extraction_template_by_id(conn, file_tpl));
  EXPECT_THROW(list_extraction_templates(conn, cat.alpha), Error);
}

TEST_F(EtlTest, ExtractionsNewestFirstWithLimits) {
  const std::string t = b.add_template(cat.alpha, "t");
  // The three are added out of time order, so a listing in insertion order would be noticed:
  // newest first is e2, e3, e1.
  const std::string e1 = b.add_extraction(cat.report_pdf, t, cat.alpha, "2024-01-01", 0.5);
  const std::string e2 = b.add_extraction(cat.notes_md, t, cat.alpha, "2024-01-03");
  const std::string e3 = b.add_extraction(cat.report_pdf, t, cat.alpha, "2024-01-02");
  // A whole number set here must still be written as a decimal, 1.0, in the JSON below.
  conn.execute("UPDATE ext_generic SET confidence = 1 WHERE id = ?1", e2);
  EXPECT_THAT(names(list_extractions_by_resource(conn, cat.report_pdf)), ElementsAre(e3, e1));
  // No limit and a negative one both return all three rows, and 0 returns none; it is not raised
  // to 1 as for pages of children.
  const std::pair<std::optional<std::int64_t>, std::size_t> limits[] = {
      {std::nullopt, 3}, {-1, 3}, {0, 0}, {2, 2}};
  for (const auto& [limit, n] : limits)
    EXPECT_EQ(list_extractions_by_template(conn, t, limit).size(), n);
  EXPECT_EQ(count_extractions_by_template(conn, t), 3);
  EXPECT_EQ(count_extractions_by_template(conn, "nope"), 0);
  // at() throws on an empty list, so a wrong result fails the test instead of reading out of
  // bounds.
  const auto newest = list_extractions_by_template(conn, t, 1).at(0);
  EXPECT_EQ(
      json::to_text(newest),
      R"({"id":")" + e2 + R"(","resourceId":")" + cat.notes_md + R"(","templateId":")" + t +
          R"(","workspaceId":")" + cat.alpha +
          R"(","fieldsJson":"{}","source":"extracted","confidence":1.0,"extractedAt":"2024-01-03"})");
}

}  // namespace
}  // namespace tallow::queries
