// The folder overview and the placement history.
#include "queries/overview.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json/codec.h"
#include "queries/placement.h"
#include "support/catalogue_fixture.h"
#include "support/storage_testing.h"

namespace tallow::queries {
namespace {

using ::testing::ElementsAre;

// As the members are initialised in declaration order, the builder has to come before the
// catalogue that is made through it.
struct OverviewTest : testing::ProfileDatabaseTest {
  testing::CatalogueBuilder b{conn, profile};
  testing::StandardCatalogue cat = testing::standard_catalogue(b);

  // Keeps the order of the children, so the checks cover their sorting too.
  static std::vector<std::string> names(const FolderOverview& o) {
    std::vector<std::string> out;
    for (const auto& n : o.children) out.push_back(n.name);
    return out;
  }
};

TEST_F(OverviewTest, PathsLimitsAndWhatTheyAddress) {
  // Spaces and slashes at the ends are stripped, so all four spellings come down to the empty
  // path. The root is not a resource, hence no node of its own, only children.
  for (const char* root : {"", "/", " / ", "//"}) {
    const auto o = build_folder_overview(conn, cat.alpha, root, std::nullopt);
    EXPECT_FALSE(o.self_node) << root;
    EXPECT_THAT(names(o), ElementsAre("Docs", "beta.txt", "gamma.PNG"));
  }
  for (const char* path : {"/Docs/Reports/", "Docs/Reports", " Docs/Reports "}) {
    const auto o = build_folder_overview(conn, cat.alpha, path, std::nullopt);
    ASSERT_TRUE(o.self_node) << path;
    EXPECT_EQ(o.self_node->id, cat.reports);
    EXPECT_EQ(o.children_total, 2);
  }
  // Paths are compared with case, so this one addresses nothing and yields no node.
  EXPECT_FALSE(build_folder_overview(conn, cat.alpha, "docs/reports", std::nullopt).self_node);
  // A file is a valid address: it has its own node, with its size, and an empty list of children.
  const auto file = build_folder_overview(conn, cat.alpha, "beta.txt", std::nullopt);
  EXPECT_EQ(json::to_text(file).find("\"children\":[],\"childrenTotal\":0,\"truncated\":false") !=
                std::string::npos,
            true);
  EXPECT_EQ(file.self_node->size_bytes, 512);

  // Docs already holds Reports and notes.md, so 248 more make 250, which is above the default
  // limit of 200.
  for (int i = 0; i < 248; ++i) b.file(cat.alpha, cat.docs, "f" + std::to_string(i));
  // No limit means 200, and 0 or a negative number is raised to 1. The total stays 250 in each
  // case, and `truncated` is false only where all 250 are returned.
  const std::pair<std::optional<std::int64_t>, std::size_t> limits[] = {
      {std::nullopt, 200}, {0, 1}, {-5, 1}, {10'000, 250}};
  for (const auto& [limit, n] : limits) {
    const auto o = build_folder_overview(conn, cat.alpha, "Docs", limit);
    EXPECT_EQ(o.children.size(), n);
    EXPECT_EQ(o.children_total, 250);
    EXPECT_EQ(o.truncated, n < 250);
  }
}

TEST_F(OverviewTest, SummariesDescriptionsAndRecycledChildren) {
  // Two summaries of the same kind for one resource: the one added later is shown.
  b.add_summary(cat.report_pdf, "file", "old");
  b.add_summary(cat.report_pdf, "file", "current");
  // An empty summary and an empty description count as none, so neither key appears for this file
  // in the text below.
  b.add_summary(cat.summary_docx, "file", "");
  b.set_description(cat.summary_docx, "");
  b.recycle(cat.notes_md);
  // Comes after the builder's calls, so that "t" is the final value in each row and the text can
  // be compared exactly.
  conn.execute("UPDATE resources SET updated_at = 't'");
  const auto o = build_folder_overview(conn, cat.alpha, "Docs/Reports", std::nullopt);
  EXPECT_EQ(
      json::to_text(o.children),
      R"([{"id":")" + cat.report_pdf +
          R"(","name":"report-2024.pdf","kind":"file","relPath":"Docs/Reports/report-2024.pdf",)"
          R"("summary":"current","lifecycle":"draft","sizeBytes":2048,"updatedAt":"t"},)"
          R"({"id":")" +
          cat.summary_docx +
          R"(","name":"Summary.docx","kind":"file","relPath":"Docs/Reports/Summary.docx",)"
          R"("lifecycle":"draft","updatedAt":"t"}])");
  // Only live resources are shown.
  EXPECT_THAT(names(build_folder_overview(conn, cat.alpha, "Docs", std::nullopt)),
              ElementsAre("Reports"));
  // A recycled file cannot be reached by its own path either; the answer looks the same as for a
  // path that does not exist.
  EXPECT_FALSE(build_folder_overview(conn, cat.alpha, "Docs/notes.md", std::nullopt).self_node);
}

TEST_F(OverviewTest, PlacementHistory) {
  EXPECT_TRUE(load_placement_corrections(conn, "nope", 0).empty());
  // The moves are added out of time order, and the result must be newest first: seconds 3, 2, 1.
  // The two latest moves are left out, as their resources are not in this workspace. A missing
  // reason drops its key, while an empty one is written as "".
  b.add_move(cat.beta_txt, "a.txt", "beta.txt", "2024-01-01T00:00:01Z", std::nullopt, "user");
  b.add_move(cat.beta_txt, "x/a.txt", "a.txt", "2024-01-01T00:00:03Z", std::string());
  b.add_move(cat.docs, "D", "Docs", "2024-01-01T00:00:02Z", "tidy");
  b.add_move(cat.readme_md, "r", "readme.md", "2024-01-01T00:00:04Z");  // another workspace
  b.add_move("gone", "g", "h", "2024-01-01T00:00:05Z");                 // no such resource
  const auto all = load_placement_corrections(conn, cat.alpha, 10);
  EXPECT_EQ(json::to_text(all),
            R"([{"fromPath":"x/a.txt","toPath":"a.txt","movedAt":"2024-01-01T00:00:03Z",)"
            R"("movedBy":"ai","reason":"","kind":"file"},)"
            R"({"fromPath":"D","toPath":"Docs","movedAt":"2024-01-01T00:00:02Z","movedBy":"ai",)"
            R"("reason":"tidy","kind":"folder"},)"
            R"({"fromPath":"a.txt","toPath":"beta.txt","movedAt":"2024-01-01T00:00:01Z",)"
            R"("movedBy":"user","kind":"file"}])");
  EXPECT_EQ(load_placement_corrections(conn, cat.alpha, 1).size(), 1u);
  // A negative limit gives nothing. Passed straight to SQLite's LIMIT, it would mean no limit at
  // all.
  EXPECT_TRUE(load_placement_corrections(conn, cat.alpha, -1).empty());
  // With the three moves above, the workspace now has 123, and a request for 500 is cut to 100.
  for (int i = 0; i < 120; ++i) b.add_move(cat.gamma_png, "a", "b", "2025-01-01T00:00:00Z");
  EXPECT_EQ(load_placement_corrections(conn, cat.alpha, 500).size(), 100u);
}

}  // namespace
}  // namespace tallow::queries
