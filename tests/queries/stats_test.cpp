// Resource statistics: conditions, groupings and their order.
#include "queries/stats.h"

#include <gtest/gtest.h>

#include "json/codec.h"
#include "queries/query_error.h"
#include "support/catalogue_fixture.h"
#include "support/storage_testing.h"

namespace tallow::queries {
namespace {

// Runs query_resource_stats over a workspace that starts out empty, so the counts come only from
// the resources a test adds. Grouping tests turn the result into one string with groups; filter
// tests mostly compare the total. w is created through b, so b has to be declared first.
struct StatsTest : testing::ProfileDatabaseTest {
  testing::CatalogueBuilder b{conn, profile};
  std::string w = b.workspace("W");

  // Writes each group as key=count/size and a space, in the order returned, so one string
  // comparison covers keys, sums and order.
  std::string groups(std::string_view by, ResourceStatsFilter f = {}) {
    std::string out;
    for (const auto& g : query_resource_stats(conn, w, by, f).groups)
      out += g.key + "=" + std::to_string(g.count) + "/" + std::to_string(g.total_size) + " ";
    return out;
  }
};

TEST_F(StatsTest, EmptyWorkspaceAndUnknownGrouping) {
  EXPECT_EQ(json::to_text(query_resource_stats(conn, w, "kind", {})),
            R"({"total":0,"totalSize":0,"groups":[],"groupBy":"kind"})");
  // Case matters in grouping names: "kind" works above, while "Kind" is refused like an unknown
  // name.
  for (const char* by : {"Kind", "", "name"}) {
    try {
      query_resource_stats(conn, w, by, {});
      FAIL() << by;
    } catch (const QueryError& e) {
      EXPECT_STREQ(e.what(), "sqlite: Query is not read-only");
    }
  }
}

TEST_F(StatsTest, GroupingsAndTheirOrder) {
  const std::string docs = b.folder(w, std::nullopt, "docs");
  const std::string y2024 = b.folder(w, docs, "2024");
  const std::pair<const char*, std::int64_t> files[] = {{"Report.PDF", 100}, {"a.pdf", 20},
                                                        {".gitignore", 1},   {"README", 2},
                                                        {"notes.", 3},       {"archive.tar.gz", 4}};
  for (const auto& [name, size] : files) b.set_size(b.file(w, y2024, name), size);
  const std::string other = b.file(w, std::nullopt, "x_y.txt");
  b.recycle(other);  // recycled rows count
  // The two folders have no extension either, so with .gitignore, README and "notes." they make
  // five, of size 1+2+3=6. Larger counts come first, and x_y.txt, given no size, adds 0.
  EXPECT_EQ(groups("extension"), "no_ext=5/6 pdf=2/120 gz=1/4 txt=1/0 ");
  EXPECT_EQ(groups("kind"), "file=7/130 folder=2/0 ");

  // Nine rows in all: the two updates after this one take three each out of "draft" and leave
  // three. The checks stop at the count, as the sizes depend on which rows land in which group.
  conn.execute("UPDATE resources SET lifecycle = 'draft'");
  conn.execute(
      "UPDATE resources SET lifecycle = 'record' WHERE rowid IN (SELECT rowid FROM "
      "resources LIMIT 3)");
  conn.execute(
      "UPDATE resources SET lifecycle = 'archive' WHERE rowid IN (SELECT rowid FROM "
      "resources LIMIT 3 OFFSET 3)");
  const std::string lifecycle = groups("lifecycle");  // three of each: ascending key
  EXPECT_LT(lifecycle.find("archive=3/"), lifecycle.find("draft=3/"));
  EXPECT_LT(lifecycle.find("draft=3/"), lifecycle.find("record=3/"));
  conn.execute("UPDATE resources SET updated_at = '2026-06-01T00:00:00Z'");
  EXPECT_EQ(groups("month"), "2026-06=9/130 ");
}

TEST_F(StatsTest, FilterConditions) {
  const std::string docs = b.folder(w, std::nullopt, "docs");
  const std::string docs2 = b.folder(w, std::nullopt, "docs2");
  b.file(w, docs, "a.PDF");
  b.file(w, docs2, "b.pdf");
  b.file(w, std::nullopt, "c_pdf");
  b.file(w, std::nullopt, "d%pdf.txt");
  struct Case {
    ResourceStatsFilter f;
    std::int64_t total;
  };
  // The values are positional, so a field inserted into ResourceStatsFilter would shift what each
  // case tests. For "docs" the 2 is the folder itself and a.PDF; docs2 shares the prefix but lies
  // outside. As a wildcard, the underscore of "doc_" would match "docs".
  const Case cases[] = {
      {{"folder", {}, {}, {}, {}, {}}, 2},
      {{"", "", "", "", "", ""}, 6},  // empty values are ignored
      {{{}, {}, ".PDF", {}, {}, {}}, 2},
      {{{}, {}, "pdf", {}, {}, {}}, 2},
      {{{}, {}, "_pdf", {}, {}, {}}, 0},  // no wildcard: nothing ends in "._pdf"
      {{{}, {}, "...", {}, {}, {}}, 0},
      {{{}, {}, {}, "docs", {}, {}}, 2},
      {{{}, {}, {}, "docs/", {}, {}}, 2},
      {{{}, {}, {}, "doc_", {}, {}}, 0},
      {{{}, {}, {}, "/", {}, {}}, 0},
      {{{}, {}, {}, {}, "9999", {}}, 0},
      {{{}, {}, {}, {}, {}, "0000"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(json::to_text(c.f));
    EXPECT_EQ(query_resource_stats(conn, w, "kind", c.f).total, c.total);
  }
}

TEST_F(StatsTest, ExtensionFilterFoldsTheWholeOfUnicode) {
  // SQLite's built-in lower() folds ASCII only and would keep "ÄPFEL" apart from "äpfel". The last
  // name ends in the same letters but has no dot, so it must not count.
  for (const char* name :
       {"Über.ÄPFEL", "b.äpfel", "c.apfel", "Straße.TXT", "x.ΣΑΣ", "a.İX", "no-dot-äpfel"})
    b.file(w, std::nullopt, name);
  struct Case {
    const char* extension;
    std::int64_t total;
  };
  // "σας" ends in a final sigma: lowering each "Σ" of "ΣΑΣ" to "σ" would give "σασ", which is a
  // different text.
  const Case cases[] = {
      {"äpfel", 2}, {"ÄPFEL", 2}, {".Äpfel", 2}, {"apfel", 1},  // "ä" is not "a"
      {"txt", 1},   {"σας", 1},   {"ΣΑΣ", 1},    {"İX", 1},
      {"ix", 0},  // "İ" lowers to "i" and a combining dot
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    ResourceStatsFilter f;
    f.extension = c.extension;
    EXPECT_EQ(query_resource_stats(conn, w, "kind", f).total, c.total);
    // The filter has to select the same rows whichever grouping is asked for.
    EXPECT_EQ(query_resource_stats(conn, w, "extension", f).total, c.total);
  }
  ResourceStatsFilter f;
  f.extension = "ÄPFEL";
  // Both spellings fall into one group, under the lowered key.
  EXPECT_EQ(groups("extension", f), "äpfel=2/0 ");
  EXPECT_EQ(groups("kind", f), "file=2/0 ");
}

}  // namespace
}  // namespace tallow::queries
