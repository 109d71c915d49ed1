// The search box over a catalogue built through the real writers, with a Chinese and English
// corpus from Debian's fortune files for the trigram index.
#include "queries/search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "base/unicode.h"
#include "json/codec.h"
#include "queries/name_order.h"
#include "queries/paging.h"
#include "queries/query_error.h"
#include "queries/resource_rows.h"
#include "sqlite/like.h"
#include "support/catalogue_fixture.h"
#include "support/storage_testing.h"

namespace tallow::queries {
namespace {

using ::testing::ElementsAre;

// Generations no other test of this process used: the name order cache is process-wide.
std::uint64_t fresh_generation() {
  static std::uint64_t next = std::uint64_t{1} << 40;
  return ++next;
}

struct SearchTest : testing::ProfileDatabaseTest {
  testing::CatalogueBuilder b{conn, profile};
  testing::StandardCatalogue cat = testing::standard_catalogue(b);

  PagedItems<ResourceSearchHit> search(std::string_view q,
                                       std::optional<std::string> cursor = std::nullopt,
                                       std::optional<std::int64_t> limit = std::nullopt,
                                       bool folders_only = false) {
    return search_workspace_resources(conn, cat.alpha, q, cursor, limit, folders_only);
  }
  static std::vector<std::string> names(const PagedItems<ResourceSearchHit>& page) {
    std::vector<std::string> out;
    for (const auto& h : page.items) out.push_back(h.node.name);
    return out;
  }
};

TEST(FtsQueryOf, EveryTermIsAQuotedString) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"report.pdf", R"("report.pdf")"},
      {"ABC-123", R"("ABC-123")"},
      {"NOT", R"("NOT")"},
      {"\"", R"("""")"},
      {" a  \"b\u3000c ", R"("a" """b" "c")"},
      {"报告 2024", R"("报告" "2024")"},
  };
  for (const auto& [text, query] : cases) EXPECT_EQ(fts_query_of(text), query) << text;
}

TEST_F(SearchTest, ShortTextsMatchNamePrefixesLongOnesTheIndex) {
  const auto prefix = search(" re ");
  EXPECT_THAT(names(prefix), ElementsAre("Reports", "report-2024.pdf"));
  for (const auto& h : prefix.items) EXPECT_EQ(h.score, 0.6);

  const auto full = search("port");  // inside names and paths, at any depth
  EXPECT_THAT(names(full), ElementsAre("report-2024.pdf", "Reports", "Summary.docx"));
  for (const auto& h : full.items) EXPECT_EQ(h.score, 1.0);
  EXPECT_EQ(full.total, 3);

  EXPECT_EQ(search("   ").total, 0);
  EXPECT_TRUE(search("   ").items.empty());
}

TEST_F(SearchTest, QuerySyntaxAndWildcardsInUserTextMatchThemselves) {
  const std::string odd = b.file(cat.alpha, std::nullopt, "50%_\"NOT\" ABC-123 report.pdf");
  for (const char* q : {"report.pdf", "ABC-123", "\"NOT", "50%", "0%_", "50"}) {
    SCOPED_TRACE(q);
    const auto page = search(q);
    ASSERT_EQ(page.total, 1);
    EXPECT_EQ(page.items.at(0).node.id, odd);
  }
  EXPECT_THAT(names(search("NOT")),
              ElementsAre(b.conn().query_row(
                              "SELECT name FROM resources WHERE id = ?1",
                              [](sqlite::Statement& st) { return st.get<std::string>(0); }, odd),
                          "notes.md"));  // a word, not an operator
  // In a prefix "%" and "_" are no wildcards either, and a lone quote is just a character.
  for (const char* q : {"_e", "%", "%_", "\""}) EXPECT_EQ(search(q).total, 0) << q;
}

TEST_F(SearchTest, RecycledAndOtherWorkspacesResourcesAreNotFound) {
  b.recycle(cat.reports);
  EXPECT_THAT(names(search("re")), ElementsAre());
  EXPECT_THAT(names(search("port")), ElementsAre());
  EXPECT_THAT(names(search("readme")), ElementsAre());  // in the other workspace
}

TEST_F(SearchTest, AncestorsSummaryAndFoldersOnly) {
  b.add_summary(cat.report_pdf, "file", "季度报告的摘要");
  b.add_summary(cat.summary_docx, "file", "");
  const auto page = search("port");
  ASSERT_EQ(page.items.size(), 3u);
  EXPECT_THAT(page.items[0].ancestors, ElementsAre(cat.docs, cat.reports));
  EXPECT_EQ(page.items[0].summary, "季度报告的摘要");
  EXPECT_THAT(page.items[1].ancestors, ElementsAre(cat.docs));
  EXPECT_FALSE(page.items[2].summary);
  EXPECT_THAT(names(search("port", {}, {}, true)), ElementsAre("Reports"));
  EXPECT_THAT(names(search("b", {}, {}, true)), ElementsAre());
  EXPECT_THAT(search("be").items.at(0).ancestors, ElementsAre());

  // Summaries are indexed: the summary text finds its file.
  EXPECT_THAT(names(search("季度报告")), ElementsAre("report-2024.pdf"));
}

TEST_F(SearchTest, AncestorWalkStopsOnACycle) {
  // Damaged data: Docs and Reports each name the other as parent.
  conn.execute("UPDATE resources SET parent_id = ?1 WHERE id = ?2", cat.reports, cat.docs);
  const auto page = search("report-2024");
  ASSERT_EQ(page.items.size(), 1u);
  EXPECT_THAT(page.items[0].ancestors, ElementsAre(cat.docs, cat.reports));
}

TEST_F(SearchTest, PagingAndTheStrongMatch) {
  for (int i = 0; i < 12; ++i) b.file(cat.alpha, cat.docs, "invoice-" + std::to_string(i) + ".txt");
  // Twelve equal matches score weakly: the page keeps the asked size.
  auto page = search("invoice", std::nullopt, 10);
  EXPECT_EQ(page.items.size(), 10u);
  EXPECT_EQ(page.next_cursor, "10");
  EXPECT_EQ(page.total, 12);
  page = search("invoice", "+10", 10);
  EXPECT_EQ(page.items.size(), 2u);
  EXPECT_EQ(page.next_cursor, std::nullopt);
  EXPECT_EQ(search("invoice", "abc", 0).items.size(), 1u);

  // One resource whose every column holds the text is a strong match: pages of 5.
  const std::string strong = b.file(cat.alpha, std::nullopt, "zzqx zzqx zzqx");
  b.set_description(strong, "zzqx zzqx zzqx zzqx");
  for (int i = 0; i < 7; ++i)
    b.set_description(b.file(cat.alpha, cat.reports, "n" + std::to_string(i)),
                      "zzqx and many other words that make the score weak");
  page = search("zzqx", std::nullopt, 50);
  EXPECT_EQ(page.items.size(), 5u);
  EXPECT_EQ(page.total, 8);
  EXPECT_EQ(page.next_cursor, "5");
}

TEST_F(SearchTest, ShortTermsOfALongerTextMustOccurInASearchedText) {
  // Each searched text holds some terms: name, path, description, summary, tags and structured
  // text of the full-text row.
  const auto put = [&](std::string name, std::string_view column, std::string_view text) {
    const std::string id = b.file(cat.alpha, cat.docs, std::move(name));
    conn.execute("UPDATE resources_fts SET " + std::string(column) + " = ?1 WHERE resource_id = ?2",
                 text, id);
    return id;
  };
  put("debian-ref.txt", "description", "Debian 参考手册");
  put("debian-only.txt", "description", "Debian GNU/Linux");
  put("ref-report.txt", "summary", "参考 报告");
  put("report-only.txt", "summary", "年度报告");
  const std::string tagged = put("tagged.txt", "tags", R"(["参考"])");
  conn.execute("UPDATE resources_fts SET structured_text = '报告 draft' WHERE resource_id = ?1",
               tagged);
  put("pct.txt", "description", "Debian 5%_ off");
  put("five.txt", "description", "Debian 5x off");
  put("GO.txt", "description", "Debian on the way");
  put("参考.md", "description", "debian");

  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"Debian 参考", {"debian-ref.txt", "参考.md"}},   // the name holds the short term
      {"参考 报告", {"ref-report.txt", "tagged.txt"}},  // both short; across two texts
      {"参考 报告 draft", {"tagged.txt"}},
      {"DEBIAN go", {"GO.txt"}},  // ASCII case folded on both sides
      {"debian Go 参考", {}},
      {"Debian %_", {"pct.txt"}},  // wildcards match themselves
      {"Debian 5%", {"pct.txt"}},
      {"Debian _", {"pct.txt"}},
      {"debian \\", {}},
      {"y 报告", {"report-only.txt"}},
      {"Docs 参考", {"debian-ref.txt", "ref-report.txt", "tagged.txt", "参考.md"}},  // path
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(std::string(text));
    const auto page = search(text);
    EXPECT_THAT(names(page), ::testing::ElementsAreArray(expected));
    EXPECT_EQ(page.total, static_cast<std::int64_t>(expected.size()));
    for (const auto& h : page.items) EXPECT_EQ(h.score, 1.0);
  }
  // Two characters in all stay a name prefix.
  EXPECT_THAT(names(search("参考")), ElementsAre("参考.md"));
}

TEST_F(SearchTest, StrongMatchProbeCountsOnlyRowsHoldingEveryTerm) {
  // Rows without the text, so that it is rare enough to score strongly.
  for (int i = 0; i < 12; ++i) b.file(cat.alpha, cat.docs, "invoice-" + std::to_string(i) + ".txt");
  // The strongest match lacks the short term: the page keeps the asked size.
  const std::string strong = b.file(cat.alpha, std::nullopt, "zzqx zzqx zzqx");
  b.set_description(strong, "zzqx zzqx zzqx zzqx");
  for (int i = 0; i < 7; ++i)
    b.set_description(b.file(cat.alpha, cat.reports, "n" + std::to_string(i)),
                      "zzqx 参考 and many other words that make the score weak");
  auto page = search("zzqx 参考", std::nullopt, 50);
  EXPECT_EQ(page.items.size(), 7u);
  EXPECT_EQ(page.total, 7);
  // With the short term in the strong row as well, it shrinks the page.
  b.set_description(strong, "zzqx zzqx zzqx zzqx 参考");
  page = search("zzqx 参考", std::nullopt, 50);
  EXPECT_EQ(page.items.size(), 5u);
  EXPECT_EQ(page.total, 8);
}

// Poems and fortunes from Debian's fortune files: one resource per entry, its text as the
// description, so the trigram index sees Chinese and English prose.
std::vector<std::string> fortunes(const std::string& file, std::size_t max) {
  std::ifstream in(file);
  std::vector<std::string> out;
  std::string line, entry;
  while (std::getline(in, line) && out.size() < max) {
    if (line == "%") {
      out.push_back(entry);
      entry.clear();
    } else {
      entry += line + "\n";
    }
  }
  return out;
}

TEST_F(SearchTest, ChineseAndEnglishCorpusThroughTheTrigramIndex) {
  const auto tang = fortunes("/usr/share/games/fortunes/tang300", 60);
  const auto english = fortunes("/usr/share/games/fortunes/fortunes", 200);
  ASSERT_GE(tang.size(), 60u) << "fortunes-zh is installed by scripts/install-deps.sh";
  ASSERT_GE(english.size(), 200u) << "fortunes-min is installed by scripts/install-deps.sh";
  // The index folds ASCII case; so does this count.
  auto count_with = [](const std::vector<std::string>& texts, std::string_view needle) {
    std::int64_t n = 0;
    for (const auto& t : texts) n += base::to_lower(t).find(needle) != std::string::npos;
    return n;
  };
  std::vector<std::string> all = tang;
  all.insert(all.end(), english.begin(), english.end());
  for (std::size_t i = 0; i < all.size(); ++i)
    b.set_description(b.file(cat.alpha, cat.docs, "entry-" + std::to_string(i)), all[i]);

  // Three characters and more: the index, counted exactly as a plain substring search counts.
  for (std::string_view needle : {"作者：王维", "不得意", "春风", "白云", "forgotten", "will"}) {
    SCOPED_TRACE(std::string(needle));
    const std::int64_t expected = count_with(all, needle);
    if (base::code_point_count(needle) >= 3) {
      const auto page = search(needle, std::nullopt, 1000);
      EXPECT_EQ(page.total, expected);
      EXPECT_GT(expected, 0);
    } else {
      // Two characters go to the names, which none of these texts is part of.
      EXPECT_EQ(search(needle).total, 0);
    }
  }
  // Every term must occur.
  std::int64_t both = 0;
  for (const auto& t : all) {
    const std::string lower = base::to_lower(t);
    both += lower.find("will") != std::string::npos && lower.find("soon") != std::string::npos;
  }
  EXPECT_GT(both, 0);
  EXPECT_LT(both, count_with(all, "will"));
  EXPECT_EQ(search("will soon", std::nullopt, 1000).total, both);
}

// The search as three plain statements (best score, count, sorted page) and one parent walk per
// hit, for comparison with the search, which reads the matches once. Terms the index can match
// go to MATCH; each shorter one is a LIKE over the full-text row's columns.
PagedItems<ResourceSearchHit> straightforward_search(sqlite::Connection& conn,
                                                     const std::string& workspace,
                                                     const std::string& text, std::int64_t offset,
                                                     std::int64_t size, bool folders_only) {
  std::vector<std::string> params{workspace};
  std::string where = " WHERE r.workspace_id = ?1 AND r.deleted_at IS NULL";
  std::vector<std::string_view> long_terms;
  for (std::string_view term : search_terms_of(text)) {
    if (base::code_point_count(term) >= 3) {
      long_terms.push_back(term);
      continue;
    }
    params.push_back("%" + sqlite::escape_like(term) + "%");
    const std::string p = "?" + std::to_string(params.size()) + " ESCAPE '\\'";
    where += " AND (f.name LIKE " + p + " OR f.rel_path LIKE " + p + " OR f.tags LIKE " + p +
             " OR f.description LIKE " + p + " OR f.summary LIKE " + p +
             " OR f.structured_text LIKE " + p + ")";
  }
  const std::string match = fts_query_of_terms(long_terms);
  if (!match.empty()) {
    params.push_back(match);
    where += " AND resources_fts MATCH ?" + std::to_string(params.size());
  }
  const auto run = [&](const std::string& sql) -> sqlite::Statement& {
    sqlite::Statement& s = conn.prepare_cached(sql);
    s.bind_all_texts(params);
    return s;
  };
  const std::string from = " FROM resources_fts f JOIN resources r ON r.id = f.resource_id";
  if (!match.empty()) {
    sqlite::Statement& best =
        run("SELECT bm25(resources_fts)" + from + where + " ORDER BY 1 LIMIT 1");
    sqlite::ResetGuard reset(best);
    if (best.step() && std::fabs(best.get<double>(0)) >= kStrongMatchScore)
      size = kStrongMatchPageSize;
  }
  if (folders_only) where += " AND r.kind = 'folder'";
  PagedItems<ResourceSearchHit> page;
  {
    sqlite::Statement& count = run("SELECT COUNT(*)" + from + where);
    sqlite::ResetGuard reset(count);
    count.step();
    page.total = count.get<std::int64_t>(0);
  }
  sqlite::Statement& rows = run(
      "SELECT " + std::string(kNodeColumns) + ", fs.summary_text" + from + std::string(kNodeJoins) +
      " LEFT JOIN file_summaries fs ON fs.resource_id = r.id AND fs.summary_kind = 'file' AND "
      "fs.version = r.summary_version" +
      where + " ORDER BY r.name COLLATE NOCASE LIMIT " + std::to_string(size) + " OFFSET " +
      std::to_string(offset));
  sqlite::ResetGuard reset(rows);
  while (rows.step()) {
    ResourceSearchHit hit;
    hit.node = resource_row_to_node(read_resource_row(rows));
    hit.summary = rows.get<std::optional<std::string>>(23);
    if (hit.summary && hit.summary->empty()) hit.summary.reset();
    hit.score = 1.0;
    for (auto parent = hit.node.id;;) {
      auto up = conn.query_row(
          "SELECT parent_id FROM resources WHERE id = ?1",
          [](sqlite::Statement& p) { return p.get<std::optional<std::string>>(0); }, parent);
      if (!up) break;
      hit.ancestors.insert(hit.ancestors.begin(), *up);
      parent = *up;
    }
    page.items.push_back(std::move(hit));
  }
  page.next_cursor = next_cursor(offset, page.items.size(), page.total);
  return page;
}

TEST_F(SearchTest, PagesMatchTheStraightforwardStatements) {
  // Names equal under NOCASE and equal outright, spread over folders and created in a shuffled
  // order; a recycled match and a match of another workspace stay out.
  std::vector<std::string> names = {"Report", "report",    "REPORT",    "report",   "Rëport",
                                    "rëport", "report.md", "Report.MD", "reporter", "季度report"};
  std::mt19937 rng(11);
  std::vector<std::string> order = names;
  for (int i = 0; i < 3; ++i) order.insert(order.end(), names.begin(), names.end());
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<std::string> folders{b.folder(cat.alpha, std::nullopt, "port folder")};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string& parent = folders[i % folders.size()];
    const std::string id = i % 5 == 0 ? b.folder(cat.alpha, parent, "n" + std::to_string(i))
                                      : b.file(cat.alpha, parent, "n" + std::to_string(i));
    if (i % 5 == 0) folders.push_back(id);
    conn.execute("UPDATE resources SET name = ?1 WHERE id = ?2", order[i], id);
    conn.execute("UPDATE resources_fts SET name = ?1 WHERE resource_id = ?2", order[i], id);
  }
  b.recycle(folders.back());
  b.file(cat.shared, std::nullopt, "report elsewhere");

  // Short terms that every row holds, some, or none; and texts of short terms only.
  conn.execute("UPDATE resources_fts SET description = 'a% 季度' WHERE rowid % 3 = 0");
  // Each phase is a catalogue write generation of its own: searches without one, and with one
  // (the first asks for the workspace's name order, the later ones page by it), give the
  // straightforward pages.
  std::uint64_t generation = 0;
  const auto compare_pages = [&](std::string_view phase) {
    generation = fresh_generation();
    for (const char* text : {"report", "port", "季度r", "report 季度", "por 季度 a%", "季度 rt",
                             "rt r", "re x", "a% d", "zzz-last", "Aaa-first"}) {
      for (const bool folders_only : {false, true}) {
        for (const auto& [offset, size] : std::vector<std::pair<std::int64_t, std::int64_t>>{
                 {0, 200}, {0, 7}, {7, 7}, {-3, 5}, {30, 100}, {1000, 5}}) {
          const auto plain =
              straightforward_search(conn, cat.alpha, text, offset, size, folders_only);
          for (const std::optional<std::uint64_t> kept :
               {std::optional<std::uint64_t>(), std::optional(generation),
                std::optional(generation)}) {
            const auto fast = search_workspace_resources(
                conn, cat.alpha, text, std::to_string(offset), size, folders_only, kept);
            EXPECT_EQ(json::to_text(fast), json::to_text(plain))
                << phase << ": " << text << " folders " << folders_only << " at " << offset
                << " by " << size << (kept ? " by the kept name order" : "");
          }
        }
      }
    }
  };
  // Matches whose names all sort last, or first, among many names that do not match.
  for (int i = 0; i < 40; ++i) {
    b.file(cat.alpha, folders[1 + i % 2], "zzz-last " + std::to_string(i));
    b.file(cat.alpha, folders[3 + i % 2], "aaa-FIRST " + std::to_string(i));
    b.file(cat.alpha, folders[3], "middle " + std::to_string(i));
  }
  compare_pages("few resources elsewhere");
  // A recycled resource that kept its full-text row (damaged data) is still not found.
  const std::string kept = b.file(cat.alpha, folders[1], "zzz-last kept");
  conn.execute("UPDATE resources SET deleted_at = 't' WHERE id = ?1", kept);
  compare_pages("a recycled row in the index");
  // Many more resources in other workspaces than matches.
  for (int i = 0; i < 300; ++i) b.file(cat.shared, std::nullopt, "elsewhere " + std::to_string(i));
  compare_pages("many resources elsewhere");
  // A rename moves a match to the front of the name order: an order kept from before would page
  // it where it was.
  conn.execute("UPDATE resources SET name = '0 zzz-last 7' WHERE name = 'zzz-last 7'");
  compare_pages("after the rename");
}

TEST_F(SearchTest, NameOrderPlacesEveryResourceOfTheWorkspaceOnly) {
  // Equal names too, ordered by row id.
  for (int i = 0; i < 30; ++i) {
    const std::string id = b.file(cat.alpha, std::nullopt, "f" + std::to_string(i));
    conn.execute("UPDATE resources SET name = ?1 WHERE id = ?2", "n" + std::to_string(i % 7), id);
  }
  const std::string elsewhere = b.file(cat.shared, std::nullopt, "n1");
  const auto rowid_of = [&](const std::string& id) {
    return conn.prepare("SELECT rowid FROM resources WHERE id = ?1")
        .query_row([](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, id);
  };
  // Row ids close together, and one far from the others, which places by sorted row ids.
  for (const bool far : {false, true}) {
    SCOPED_TRACE(far ? "one row id far from the others" : "close row ids");
    if (far) conn.execute("UPDATE resources SET rowid = rowid + 100000000 WHERE name = 'n3'");
    const auto in_order =
        conn.prepare(
                "SELECT rowid FROM resources WHERE workspace_id = ?1 ORDER BY name COLLATE NOCASE, "
                "rowid")
            .query_map([](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, cat.alpha);
    const NameOrder order = NameOrder::read(conn, cat.alpha);
    ASSERT_EQ(order.size(), in_order.size());
    for (std::size_t place = 0; place < in_order.size(); ++place)
      EXPECT_EQ(order.place_of(in_order[place]), place);
    EXPECT_EQ(order.place_of(rowid_of(elsewhere)), std::nullopt);
    EXPECT_EQ(order.place_of(-1), std::nullopt);
    EXPECT_EQ(order.place_of(in_order.back() + 200000000), std::nullopt);
  }
}

TEST_F(SearchTest, NameOrderCacheKeepsAnOrderFromTheSecondAskOfAGeneration) {
  NameOrderCache& cache = name_order_cache();
  const std::uint64_t g = fresh_generation();
  EXPECT_EQ(cache.get(conn, cat.alpha, g), nullptr) << "the first ask reads nothing";
  const auto kept = cache.get(conn, cat.alpha, g);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(cache.get(conn, cat.alpha, g), kept);
  EXPECT_EQ(cache.get(conn, cat.alpha, fresh_generation()), nullptr) << "a write makes it stale";
  // The least recently asked workspace goes first.
  const std::uint64_t h = fresh_generation();
  cache.get(conn, cat.alpha, h);
  for (std::size_t i = 0; i < NameOrderCache::kWorkspaces; ++i)
    cache.get(conn, "other-" + std::to_string(i), h);
  EXPECT_EQ(cache.get(conn, cat.alpha, h), nullptr);
  EXPECT_NE(cache.get(conn, cat.alpha, h), nullptr);
}

TEST_F(SearchTest, GoldenPageOfHits) {
  conn.execute("UPDATE resources SET updated_at = 't'");
  const auto page = search("beta");
  EXPECT_EQ(
      json::to_text(page),
      R"({"items":[{"node":{"id":")" + cat.beta_txt +
          R"(","name":"beta.txt","type":"file","resourceKind":"document","mimeType":"text/plain",)"
          R"("extension":"txt","updatedAt":"t","size":"512 B","rawSizeBytes":512,)"
          R"("relPath":"beta.txt","hasChildren":false,"childCount":0,"aiState":"none",)"
          R"("securityState":"plain"},"ancestors":[],"score":1.0}],"nextCursor":null,"total":1})");
}

}  // namespace
}  // namespace tallow::queries
