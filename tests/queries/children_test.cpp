// Pages of a folder's children and single live nodes.
#include "queries/children.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/codec.h"
#include "queries/paging.h"
#include "support/catalogue_fixture.h"
#include "support/storage_testing.h"

namespace tallow::queries {
namespace {

using ::testing::ElementsAre;

TEST(Paging, CursorsAndNextCursors) {
  const std::pair<std::optional<std::string>, std::int64_t> cursors[] = {
      {std::nullopt, 0},
      {"", 0},
      {"abc", 0},
      {"+", 0},
      {"-", 0},
      {"+20", 20},
      {"-10", -10},
      {" 5", 0},
      {"5 ", 0},
      {"0x10", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", 0},
      {"１２", 0},
  };
  for (const auto& [text, offset] : cursors)
    EXPECT_EQ(parse_cursor(text), offset) << text.value_or("(none)");
  EXPECT_EQ(next_cursor(0, 200, 450), "200");
  EXPECT_EQ(next_cursor(-10, 200, 450), "190");
  EXPECT_EQ(next_cursor(400, 50, 450), std::nullopt);
  EXPECT_EQ(next_cursor(0, 200, 200), std::nullopt);
  EXPECT_EQ(next_cursor(INT64_MAX, 1, INT64_MAX), std::nullopt);
}

struct ChildrenTest : testing::ProfileDatabaseTest {
  testing::CatalogueBuilder b{conn, profile};
  testing::StandardCatalogue cat = testing::standard_catalogue(b);

  PagedItems<ResourceNode> page(std::optional<std::string> parent,
                                std::optional<std::string> cursor = std::nullopt,
                                std::optional<std::int64_t> limit = std::nullopt,
                                std::optional<std::string> query = std::nullopt) {
    return list_workspace_children_page(conn, cat.alpha, parent, cursor, limit, query);
  }
  static std::vector<std::string> names(const PagedItems<ResourceNode>& p) {
    std::vector<std::string> out;
    for (const auto& n : p.items) out.push_back(n.name);
    return out;
  }
};

TEST_F(ChildrenTest, PagesOfAFolderWithLimitsAndCursors) {
  for (int i = 0; i < 448; ++i) b.file(cat.alpha, cat.docs, "f" + std::to_string(1000 + i));
  // 450 children: Reports, then the 448 files and notes.md by name.
  struct Case {
    std::optional<std::string> cursor;
    std::optional<std::int64_t> limit;
    std::size_t items;
    std::optional<std::string> next;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, 200, "200"},
      {"400", std::nullopt, 50, std::nullopt},
      {"-10", std::nullopt, 200, "190"},
      {"abc", 0, 1, "1"},
      {"", -5, 1, "1"},
      {"+20", 1, 1, "21"},
      {"9223372036854775808", 1, 1, "1"},
      {"9223372036854775807", 1, 0, std::nullopt},
      {"449", 100000, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cursor.value_or("(none)") + " " + std::to_string(c.limit.value_or(0)));
    const auto p = page(cat.docs, c.cursor, c.limit);
    EXPECT_EQ(p.items.size(), c.items);
    EXPECT_EQ(p.next_cursor, c.next);
    EXPECT_EQ(p.total, 450);
  }
  EXPECT_EQ(page(cat.docs).items.front().name, "Reports");
  EXPECT_EQ(page(cat.docs, "+20", 1).items.front().name, "f1019");
}

TEST_F(ChildrenTest, NameFilterMatchesItselfAndCountsToo) {
  b.file(cat.alpha, std::nullopt, "PREP 50%.txt");
  b.file(cat.alpha, std::nullopt, "a_c.txt");
  b.file(cat.alpha, std::nullopt, "abc.txt");
  EXPECT_THAT(names(page(std::nullopt, {}, {}, "  ta ")), ElementsAre("beta.txt"));
  const auto rep = page(std::nullopt, {}, {}, " p ");
  EXPECT_EQ(rep.total, 2);  // PREP and gamma.PNG, ASCII case folded
  EXPECT_THAT(names(page(std::nullopt, {}, {}, "50%")), ElementsAre("PREP 50%.txt"));
  EXPECT_THAT(names(page(std::nullopt, {}, {}, "a_c")), ElementsAre("a_c.txt"));
  EXPECT_THAT(names(page(std::nullopt, {}, {}, "%")), ElementsAre("PREP 50%.txt"));
  EXPECT_EQ(page(std::nullopt, {}, {}, " \u3000 ").total, 6);  // blank: no filter
  EXPECT_THAT(names(page(cat.docs, {}, {}, "REP")), ElementsAre("Reports"));
}

TEST_F(ChildrenTest, RecycledChildrenUnknownWorkspacesAndParents) {
  b.recycle(cat.notes_md);
  EXPECT_THAT(names(page(cat.docs)), ElementsAre("Reports"));
  EXPECT_EQ(page(cat.docs).total, 1);
  const auto none = list_workspace_children_page(conn, "nope", std::nullopt, {}, {}, {});
  EXPECT_EQ(none.total, 0);
  EXPECT_EQ(none.next_cursor, std::nullopt);
  EXPECT_EQ(page(std::string()).total, 0);
}

TEST_F(ChildrenTest, LiveNodeLookup) {
  ASSERT_TRUE(load_live_resource_node(conn, cat.alpha, cat.notes_md));
  EXPECT_FALSE(load_live_resource_node(conn, cat.shared, cat.notes_md));
  EXPECT_FALSE(load_live_resource_node(conn, cat.alpha, "nope"));
  b.recycle(cat.notes_md);
  EXPECT_FALSE(load_live_resource_node(conn, cat.alpha, cat.notes_md));
}

TEST_F(ChildrenTest, GoldenPage) {
  conn.execute("UPDATE resources SET updated_at = 't'");
  EXPECT_EQ(
      json::to_text(page(cat.reports, {}, 1)),
      R"({"items":[{"id":")" + cat.report_pdf +
          R"(","name":"report-2024.pdf","type":"file","resourceKind":"pdf",)"
          R"("mimeType":"application/pdf","extension":"pdf","updatedAt":"t","size":"2 KB",)"
          R"("rawSizeBytes":2048,"relPath":"Docs/Reports/report-2024.pdf","hasChildren":false,)"
          R"("childCount":0,"aiState":"none","securityState":"plain"}],"nextCursor":"1",)"
          R"("total":2})");
}

}  // namespace
}  // namespace tallow::queries
