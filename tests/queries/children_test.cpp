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

// A cursor is a decimal offset with an optional sign. Text that is not one, with blanks, a hex
// prefix or full-width digits, counts as 0 rather than as an error, and so does a number beyond
// the 64-bit range; it is not clamped.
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
  // The arguments are offset, items on the page and total. The next cursor is the sum of the first
  // two while that is below the total: 0 + 200 = 200 of 450 goes on, 400 + 50 = 450 has nothing
  // left.
  EXPECT_EQ(next_cursor(0, 200, 450), "200");
  EXPECT_EQ(next_cursor(-10, 200, 450), "190");
  EXPECT_EQ(next_cursor(400, 50, 450), std::nullopt);
  EXPECT_EQ(next_cursor(0, 200, 200), std::nullopt);
  // INT64_MAX + 1 would overflow, so a sum that does not fit has to end the paging instead of
  // wrapping to a negative cursor.
  EXPECT_EQ(next_cursor(INT64_MAX, 1, INT64_MAX), std::nullopt);
}

struct ChildrenTest : testing::ProfileDatabaseTest {
  testing::CatalogueBuilder b{conn, profile};
  testing::StandardCatalogue cat = testing::standard_catalogue(b);

  // A parent of nullopt asks for the workspace's top level; an empty string does not. The
  // workspace is always alpha.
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
  // Numbers from 1000 to 1447 all have four digits, so name order is number order.
  for (int i = 0; i < 448; ++i) b.file(cat.alpha, cat.docs, "f" + std::to_string(1000 + i));
  // 450 children: Reports, then the 448 files and notes.md by name.
  struct Case {
    std::optional<std::string> cursor;
    std::optional<std::int64_t> limit;
    std::size_t items;
    std::optional<std::string> next;
  };
  // The default limit is 200, and 0 or a negative limit is raised to 1. Cursor -10 still gives a
  // full page, but the next cursor is reckoned from -10: -10 + 200 = 190. A cursor too large for
  // 64 bits restarts at 0, while the largest one that fits lies past the end and gives an empty
  // last page.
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
  // Offset 20 skips Reports and the nineteen files f1000 to f1018.
  EXPECT_EQ(page(cat.docs, "+20", 1).items.front().name, "f1019");
}

// The filter is trimmed and then looked for anywhere in a name: "  ta " finds beta.txt. Percent
// and underscore stand for themselves, so a_c must not bring in abc.txt. Totals count matches
// only.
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
  // U+3000 is the ideographic space, which has to be trimmed like an ASCII one. The six are three
  // standard top-level entries and the three files added here.
  EXPECT_EQ(page(std::nullopt, {}, {}, " \u3000 ").total, 6);  // blank: no filter
  // report-2024.pdf lies one level deeper and is not found: the filter looks at direct children
  // only.
  EXPECT_THAT(names(page(cat.docs, {}, {}, "REP")), ElementsAre("Reports"));
}

TEST_F(ChildrenTest, RecycledChildrenUnknownWorkspacesAndParents) {
  b.recycle(cat.notes_md);
  EXPECT_THAT(names(page(cat.docs)), ElementsAre("Reports"));
  EXPECT_EQ(page(cat.docs).total, 1);
  const auto none = list_workspace_children_page(conn, "nope", std::nullopt, {}, {}, {});
  EXPECT_EQ(none.total, 0);
  EXPECT_EQ(none.next_cursor, std::nullopt);
  // An empty parent id is an id that matches no node, not the top level.
  EXPECT_EQ(page(std::string()).total, 0);
}

TEST_F(ChildrenTest, LiveNodeLookup) {
  ASSERT_TRUE(load_live_resource_node(conn, cat.alpha, cat.notes_md));
  EXPECT_FALSE(load_live_resource_node(conn, cat.shared, cat.notes_md));
  EXPECT_FALSE(load_live_resource_node(conn, cat.alpha, "nope"));
  b.recycle(cat.notes_md);
  EXPECT_FALSE(load_live_resource_node(conn, cat.alpha, cat.notes_md));
}

// "name<parent index>" per entry, "-" for a child of the listed folder itself.
std::vector<std::string> shape(const SubtreeListing& l) {
  std::vector<std::string> out;
  for (const auto& e : l.items)
    out.push_back(e.name + "<" +
                  (e.parent_index ? std::to_string(*e.parent_index) : std::string("-")) + ">");
  return out;
}

TEST_F(ChildrenTest, SubtreeBreadthFirstWithFolderIndexesAndLimit) {
  b.recycle(cat.notes_md);
  b.file(cat.alpha, cat.docs, "later.md");
  // Whole levels follow each other, so a parent stands before its children and parent_index points
  // back into the same list: Reports is entry 3, which gives report-2024.pdf<3>.
  const auto all = list_workspace_subtree(conn, cat.alpha, std::nullopt, 5000);
  EXPECT_THAT(shape(all), ElementsAre("Docs<->", "beta.txt<->", "gamma.PNG<->", "Reports<0>",
                                      "later.md<0>", "report-2024.pdf<3>", "Summary.docx<3>"));
  EXPECT_FALSE(all.truncated);
  struct Case {
    std::int64_t limit;
    std::size_t items;
    bool truncated;
  };
  // The full listing has seven entries. A limit of exactly 7 is not a truncation, 6 is; 0 and -4
  // count as 1.
  for (const Case& c : {Case{7, 7, false}, Case{6, 6, true}, Case{3, 3, true}, Case{0, 1, true},
                        Case{-4, 1, true}}) {
    SCOPED_TRACE(c.limit);
    const auto l = list_workspace_subtree(conn, cat.alpha, std::nullopt, c.limit);
    EXPECT_EQ(l.items.size(), c.items);
    EXPECT_EQ(l.truncated, c.truncated);
  }
  // The start folder is not listed itself, so indexes shift: Reports is now entry 0.
  EXPECT_THAT(shape(list_workspace_subtree(conn, cat.alpha, cat.docs, 5000)),
              ElementsAre("Reports<->", "later.md<->", "report-2024.pdf<0>", "Summary.docx<0>"));
  // A file as start, an unknown workspace and a folder of another workspace all give an empty
  // listing, not an error.
  EXPECT_TRUE(list_workspace_subtree(conn, cat.alpha, cat.beta_txt, 5000).items.empty());
  EXPECT_TRUE(list_workspace_subtree(conn, "nope", std::nullopt, 5000).items.empty());
  EXPECT_TRUE(list_workspace_subtree(conn, cat.shared, cat.docs, 5000).items.empty());
  // Each entry tells what the child listing tells of the node: id, type, byte size and time.
  for (const auto& e : all.items) {
    SCOPED_TRACE(e.name);
    const auto node = load_live_resource_node(conn, cat.alpha, e.id);
    ASSERT_TRUE(node);
    EXPECT_EQ(e.name, node->name);
    EXPECT_EQ(e.type, node->type);
    EXPECT_EQ(e.raw_size_bytes, node->raw_size_bytes);
    EXPECT_EQ(e.updated_at, node->updated_at);
  }
  EXPECT_EQ(all.items[0].raw_size_bytes, std::nullopt);  // a folder has no byte size
  EXPECT_EQ(json::to_text(all.items[0]).find("rawSizeBytes"), std::string::npos);
}

TEST_F(ChildrenTest, SubtreeOfACycleEnds) {
  const auto a = b.folder(cat.alpha, std::nullopt, "A");
  const auto c = b.folder(cat.alpha, a, "C");
  // A was created at the top and C inside it; this makes each the parent of the other. The walk
  // from A lists C, then A as C's child, and must stop there instead of listing C again.
  conn.execute("UPDATE resources SET parent_id = '" + c + "' WHERE id = '" + a + "'");
  const auto l = list_workspace_subtree(conn, cat.alpha, a, 5000);
  EXPECT_THAT(shape(l), ElementsAre("C<->", "A<0>"));
}

TEST_F(ChildrenTest, PathNodesByExactName) {
  // Hides the fixture's names() in this test. The answer is the part of the path that was found,
  // so fewer nodes than path parts means that a part was missing.
  const auto names = [&](std::optional<std::string> from, std::vector<std::string> path) {
    std::vector<std::string> out;
    for (const auto& n : resolve_workspace_path_nodes(conn, cat.alpha, from, path))
      out.push_back(n.name + ":" + n.type);
    return out;
  };
  EXPECT_THAT(names({}, {"Docs", "Reports", "Summary.docx"}),
              ElementsAre("Docs:folder", "Reports:folder", "Summary.docx:file"));
  // Names must match in full and by case: reports and Doc find nothing.
  EXPECT_THAT(names({}, {"Docs", "reports"}), ElementsAre("Docs:folder"));
  EXPECT_THAT(names({}, {"Doc"}), ElementsAre());
  EXPECT_THAT(names({}, {"beta.txt", "x"}), ElementsAre("beta.txt:file"));
  EXPECT_THAT(names(cat.docs, {"Reports", "report-2024.pdf"}),
              ElementsAre("Reports:folder", "report-2024.pdf:file"));
  EXPECT_THAT(names({}, {}), ElementsAre());
  // LIKE's wildcards are plain characters in an exact name.
  b.file(cat.alpha, std::nullopt, "50%_a.txt");
  EXPECT_THAT(names({}, {"50%_a.txt"}), ElementsAre("50%_a.txt:file"));
  EXPECT_THAT(names({}, {"50%"}), ElementsAre());
  // Recycled nodes and other workspaces' never.
  EXPECT_THAT(names({}, {"Docs", "notes.md"}), ElementsAre("Docs:folder", "notes.md:file"));
  b.recycle(cat.notes_md);
  EXPECT_THAT(names({}, {"Docs", "notes.md"}), ElementsAre("Docs:folder"));
  EXPECT_TRUE(resolve_workspace_path_nodes(conn, cat.shared, std::nullopt, {"Docs"}).empty());
}

TEST_F(ChildrenTest, GoldenPage) {
  // A fixed time makes the text comparable, and the id is spliced in. One of two reports is on the
  // page, hence nextCursor 1 with total 2.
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
