// The metadata filter's templates, its cache and cool-down, and the command around them.
#include "queries/filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time.h"
#include "json/codec.h"
#include "queries/filter_cache.h"
#include "support/catalogue_fixture.h"
#include "support/storage_testing.h"

namespace tallow::queries {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// A base for the tests that need a database: a builder over the fixture's connection and profile,
// and the catalogue made through it. Members are initialised in declaration order, so `b` must
// stay above `cat`, which uses it.
struct FilterTest : testing::ProfileDatabaseTest {
  testing::CatalogueBuilder b{conn, profile};
  testing::StandardCatalogue cat = testing::standard_catalogue(b);

  // Sets only the workspace and the template. The other fields keep their defaults, so a test that
  // leaves a condition out is also checking what its absence means.
  FilterRequest request(FilterTemplate t) {
    FilterRequest r;
    r.workspace_id = cat.alpha;
    r.template_ = t;
    return r;
  }
  // Keeps the page's order, so a match with ElementsAre checks the sorting as well as the choice
  // of rows.
  static std::vector<std::string> names(const FilterResultPage& p) {
    std::vector<std::string> out;
    for (const auto& h : p.items) out.push_back(h.name);
    return out;
  }
  // Takes the row with the highest id and joins its kind and summary with a space. In "filter
  // template=by_type hit=0 total=0" the first word is the operation kind and the rest is the
  // summary.
  std::string last_log() {
    return text(
        "SELECT operation_kind || ' ' || payload_summary FROM meta_operations ORDER BY id DESC "
        "LIMIT 1");
  }
};

TEST_F(FilterTest, ByTypeLimitsCursorsAndTheLog) {
  for (int i = 0; i < 120; ++i) {
    const std::string id = b.file(cat.alpha, std::nullopt, "c" + std::to_string(i));
    b.set_document(id, "contract", std::nullopt);
  }
  auto r = request(FilterTemplate::ByType);
  EXPECT_EQ(filter_resources(conn, r).total, 0);  // no docType: an empty page, still logged
  EXPECT_EQ(last_log(), "filter template=by_type hit=0 total=0");
  r.doc_type = "contract";
  struct Case {
    std::optional<std::string> cursor;
    std::optional<std::int64_t> limit;
    std::size_t items;
    std::optional<std::string> next;
  };
  // The cursor is a row offset written as text. With no limit a page holds 50 rows: offsets 0 and
  // 50 give next cursors "50" and "100", and offset 100 leaves 20 rows and no next cursor. A
  // cursor that is not a number counts as 0, and a limit of 0 or below becomes 1, so both of those
  // cases end with next cursor "1".
  const Case cases[] = {{std::nullopt, std::nullopt, 50, "50"},
                        {"50", std::nullopt, 50, "100"},
                        {"100", std::nullopt, 20, std::nullopt},
                        {"x", 0, 1, "1"},
                        {"", -5, 1, "1"},
                        {std::nullopt, 100000, 120, {}}};
  for (const Case& c : cases) {
    // The same request serves every case, so both fields are overwritten each time, with nullopt
    // too; otherwise a case would inherit the cursor or limit of the one before.
    r.cursor = c.cursor;
    r.limit = c.limit;
    const auto page = filter_resources(conn, r);
    EXPECT_EQ(page.items.size(), c.items);
    EXPECT_EQ(page.next_cursor, c.next);
    EXPECT_EQ(page.total, 120);
    EXPECT_FALSE(page.degraded);
  }
  // This is the log row of the last case, whose single page holds all 120 rows, so hit and total
  // are equal here.
  EXPECT_EQ(last_log(), "filter template=by_type hit=120 total=120");
}

TEST_F(FilterTest, ByTypePagesOfEqualUpdateTimesKeepOneOrder) {
  // Three update times over 30 files made in a known order: each time's files come in the order
  // they were made, on every page, with none twice and none missing.
  std::vector<std::string> expected[3];
  for (int i = 0; i < 30; ++i) {
    const std::string id = b.file(cat.alpha, std::nullopt, "t" + std::to_string(i));
    b.set_document(id, "contract", std::nullopt);
    conn.execute("UPDATE resources SET updated_at = ?1 WHERE id = ?2",
                 "2026-01-0" + std::to_string(1 + i % 3) + "T00:00:00+00:00", id);
    // The groups are kept newest first. For i = 5 the remainder is 2, so the file gets 2026-01-03
    // and goes into group 0; the wanted order therefore starts t2, t5, t8.
    expected[2 - i % 3].push_back("t" + std::to_string(i));
  }
  std::vector<std::string> want;
  for (const auto& group : expected) want.insert(want.end(), group.begin(), group.end());
  auto r = request(FilterTemplate::ByType);
  r.doc_type = "contract";
  // Each time has ten files, so groups end after rows 10 and 20, while pages of 7 end after 7, 14,
  // 21 and 28. Every page break thus falls between files with equal times, where an unsettled
  // order would repeat or lose a row.
  r.limit = 7;
  std::vector<std::string> got;
  // Follows the cursors exactly as they are returned; the walk ends at the first page without one.
  for (r.cursor = std::nullopt;;) {
    const auto page = filter_resources(conn, r);
    for (const auto& name : names(page)) got.push_back(name);
    if (!page.next_cursor) break;
    r.cursor = page.next_cursor;
  }
  EXPECT_EQ(got, want);
}

TEST_F(FilterTest, ByDateCompositeAndRecent) {
  // Three kinds of date are needed below: two real ones on either side of 2024-01-01, an empty
  // one, and none at all on the remaining resources.
  b.set_document(cat.report_pdf, "report", "2024-03-01");
  b.set_document(cat.summary_docx, "report", "2023-12-31");
  b.set_document(cat.notes_md, "note", "");
  auto r = request(FilterTemplate::ByDate);
  // An empty doc_date lies before "0000-01-01".
  EXPECT_THAT(names(filter_resources(conn, r)), ElementsAre("report-2024.pdf", "Summary.docx"));
  r.date_from = "2024-01-01";
  EXPECT_THAT(names(filter_resources(conn, r)), ElementsAre("report-2024.pdf"));

  auto c = request(FilterTemplate::Composite);
  EXPECT_EQ(filter_resources(conn, c).total, 7);  // every resource of the workspace
  // An empty lower bound still counts as a condition. The note's empty date satisfies it, so three
  // rows remain, where ByDate without bounds gave two.
  c.date_from = "";
  EXPECT_EQ(filter_resources(conn, c).total, 3);  // rows without doc_date drop out
  // Conditions add up on the same request: the type drops the note, and the query then leaves one
  // of the two reports.
  c.doc_type = "report";
  c.query = "Sum";
  EXPECT_THAT(names(filter_resources(conn, c)), ElementsAre("Summary.docx"));
  c.query = "%";  // matches itself only
  EXPECT_EQ(filter_resources(conn, c).total, 0);

  // The recent window is measured back from the current time, so the clock is held still. `clock`
  // is declared first and so outlives the override that refers to it.
  base::ManualClock clock{base::Timestamp{1'780'000'000, 0}};  // 2026-05-28T...
  base::ScopedClockOverride fixed{clock};
  // The whole table is moved back first and one row brought forward after it; in the other order
  // the update would overwrite beta.txt too. Seven days before the fixed time is 2026-05-21, so
  // only 2026-05-27 falls inside.
  conn.execute("UPDATE resources SET updated_at = '2020-01-01T00:00:00+00:00'");
  b.set_updated_at(cat.beta_txt, "2026-05-27T00:00:00+00:00");
  auto recent = request(FilterTemplate::ByRecent);
  recent.recent_days = 7;
  EXPECT_THAT(names(filter_resources(conn, recent)), ElementsAre("beta.txt"));
  // A window past the calendar's range either way (its seconds overflow, or its start falls
  // outside the years a time can be written in) is no limit: every resource, as with none at all.
  using Days = std::optional<std::int64_t>;
  // The values reach different limits. 10^12 days is 8.64 * 10^16 seconds, which fits in 64 bits
  // but starts far before the calendar; 10^15 days is 8.64 * 10^19 seconds, which does not fit.
  for (const Days days :
       {Days(INT64_C(1'000'000'000'000)), Days(INT64_C(1'000'000'000'000'000)), Days(INT64_MAX),
        Days(INT64_MIN), Days(INT64_C(-1'000'000'000'000'000)), Days()}) {
    recent.recent_days = days;
    EXPECT_EQ(filter_resources(conn, recent).total, 7) << (days ? std::to_string(*days) : "none");
  }
}

TEST_F(FilterTest, PartyAndSubjectWithTheirDegradedSearch) {
  b.set_description(cat.report_pdf, "与华为的合同 quarterly");
  // Only the PDF gets a summary and readable subjects. The notes have no summary and a subjects
  // value that does not parse, which must read as no subjects and not as an error.
  b.add_summary(cat.report_pdf, "file", "摘要");
  b.add_metadata(cat.report_pdf, "subjects", R"(["contract","lease"])");
  b.set_description(cat.notes_md, "quarterly notes");
  b.add_metadata(cat.notes_md, "subjects", "not json");

  auto party = request(FilterTemplate::ByParty);
  // The spaces around the query are trimmed before its length counts. The degraded mark tells the
  // caller that the simpler search answered, even though it found the right row.
  party.query = "  华为 ";  // two characters: the description search
  auto page = filter_resources(conn, party);
  EXPECT_TRUE(page.degraded);
  EXPECT_EQ(page.degradation_reason, "fts_hits_overflow");
  EXPECT_THAT(names(page), ElementsAre("report-2024.pdf"));
  EXPECT_EQ(
      json::to_text(page).find("\"degradationReason\":\"fts_hits_overflow\"") != std::string::npos,
      true);

  // This query is long enough for the full-text search, which finds it in both descriptions, so
  // the page carries neither the mark nor a reason.
  party.query = "quarterly";
  page = filter_resources(conn, party);
  EXPECT_FALSE(page.degraded);
  EXPECT_FALSE(page.degradation_reason);
  EXPECT_EQ(page.total, 2);
  // Comparing the two conditions checks both directions: the PDF must have its summary and the
  // notes must have none.
  for (const auto& h : page.items)
    EXPECT_EQ(h.summary.has_value(), h.resource_id == cat.report_pdf);

  auto subject = request(FilterTemplate::BySubject);
  subject.query = "quarterly";
  page = filter_resources(conn, subject);
  ASSERT_EQ(page.items.size(), 2u);
  for (const auto& h : page.items) {
    if (h.resource_id == cat.report_pdf)
      EXPECT_EQ(h.subjects, (std::vector<std::string>{"contract", "lease"}));
    else
      EXPECT_FALSE(h.subjects);
  }
  // Full stops and quotes in user text are characters to find, not query syntax.
  subject.query = "2024.pdf";
  page = filter_resources(conn, subject);
  EXPECT_THAT(names(page), ElementsAre("report-2024.pdf"));
  EXPECT_FALSE(page.degraded);
  // The quote is part of what is searched for. No resource has one before "report", so the result
  // is a plain empty page and not an error from an unclosed quote.
  subject.query = "\"report";
  page = filter_resources(conn, subject);
  EXPECT_EQ(page.total, 0);
  EXPECT_FALSE(page.degraded);
}

TEST_F(FilterTest, MoreThanAThousandFullTextHitsDegrade) {
  // Full-text rows are what is counted: 1001 resources match.
  for (int i = 1; i <= 1001; ++i) b.file(cat.alpha, std::nullopt, "bulk-" + std::to_string(i));
  auto r = request(FilterTemplate::ByParty);
  r.query = "bulk";
  EXPECT_TRUE(filter_resources(conn, r).degraded);
  // Removes one index row and leaves the resource itself in place. That brings the count from 1001
  // to exactly 1000, which is still within the limit, so the full-text search answers and reports
  // all 1000.
  conn.execute("DELETE FROM resources_fts WHERE name = 'bulk-1'");
  const auto page = filter_resources(conn, r);
  EXPECT_FALSE(page.degraded);
  EXPECT_EQ(page.total, 1000);
}

TEST_F(FilterTest, DescriptionSearchPagesMatchTheStraightforwardStatements) {
  // Many equal update times, so the order among equal ones (row order) shows.
  const std::string w = cat.alpha;
  std::vector<std::string> ids;
  // Of the 40 files, the 14 whose number divides by 3 are "plain" and must not be found; the other
  // 26 contain "abc".
  for (int i = 0; i < 40; ++i) {
    const std::string id = b.file(w, std::nullopt, "d" + std::to_string(i));
    b.set_description(id, i % 3 == 0 ? "plain" : "has abc inside");
    // Four dates repeat in the order 01, 04, 03, 02, giving ten files each. Sorting by time
    // therefore mixes up the order of creation, and ties are frequent.
    b.set_updated_at(id, "2024-01-0" + std::to_string(1 + (i * 7) % 4) + "T00:00:00Z");
  }
  FilterRequest r = request(FilterTemplate::ByParty);
  for (const char* query : {"abc", "none such"}) {
    r.query = query;
    const std::string pattern = "%" + std::string(query) + "%";
    // The pairs are offset first, then limit, while the function takes them the other way round.
    // They cover the whole set on one page, two neighbouring pages, a negative offset, which
    // SQLite treats as 0, a short last page, and an offset past the end, where the page is empty
    // but the total stays.
    for (const auto& [offset, limit] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, 50}, {0, 7}, {7, 7}, {-2, 5}, {20, 100}, {500, 5}}) {
      const auto page = filter_by_description_like(conn, r, limit, offset);
      const std::int64_t total = conn.query_row(
          "SELECT COUNT(*) FROM resources WHERE workspace_id = ?1 AND description LIKE ?2",
          [](sqlite::Statement& s) { return s.get<std::int64_t>(0); }, w, pattern);
      // The reference answer: one plain statement, with rowid settling the order among equal
      // times. A change to the tested function may alter how it gets its rows, but not which ones
      // or their order.
      const auto ids_of = conn.query_map(
          "SELECT id FROM resources WHERE workspace_id = ?1 AND description LIKE ?2 ORDER BY "
          "updated_at DESC, rowid LIMIT ?3 OFFSET ?4",
          [](sqlite::Statement& s) { return s.get<std::string>(0); }, w, pattern, limit, offset);
      EXPECT_EQ(page.total, total) << query << " at " << offset;
      std::vector<std::string> got;
      for (const auto& h : page.items) got.push_back(h.resource_id);
      EXPECT_EQ(got, ids_of) << query << " at " << offset << " by " << limit;
    }
  }
}

TEST_F(FilterTest, FullTextAndSimilar) {
  auto full = request(FilterTemplate::FullText);
  // "port" stands inside "report", so these hits show that the search matches parts of words.
  full.query = "port";
  auto page = filter_resources(conn, full);
  EXPECT_EQ(page.total, 3);
  EXPECT_EQ(page.items.at(0).rel_path, "Docs/Reports/report-2024.pdf");
  EXPECT_FALSE(page.items.at(0).doc_type);
  full.query = "  ";
  EXPECT_EQ(filter_resources(conn, full).total, 0);

  b.set_document(cat.report_pdf, "contract", std::nullopt);
  b.set_document(cat.beta_txt, "contract", std::nullopt);
  b.add_metadata(cat.report_pdf, "entities.party", R"(["华为","Acme_Co"])", 0.9);
  // Differs from "Acme_Co" only where that has its underscore. As a LIKE wildcard the underscore
  // would match the X as well, and the party search below would return both contracts.
  b.add_metadata(cat.beta_txt, "entities.party", R"(["AcmeXCo"])", 0.8);
  b.add_metadata(cat.notes_md, "full", "{}", 0.7);
  auto similar = request(FilterTemplate::Similar);
  // Without a type or parties, every resource given metadata above is a hit. The order is left
  // open here.
  EXPECT_THAT(names(filter_resources(conn, similar)),
              UnorderedElementsAre("report-2024.pdf", "beta.txt", "notes.md"));
  similar.cursor = "50";  // no paging: every hit, next cursor none
  page = filter_resources(conn, similar);
  EXPECT_EQ(page.total, 3);
  EXPECT_EQ(page.next_cursor, std::nullopt);
  similar.doc_type = "contract";
  similar.parties = std::vector<std::string>{"Acme_Co"};  // "_" matches itself
  EXPECT_THAT(names(filter_resources(conn, similar)), ElementsAre("report-2024.pdf"));
  // Selected by kind and not through last_log(), so a row of another kind logged later would not
  // hide it.
  EXPECT_EQ(text("SELECT payload_summary FROM meta_operations WHERE operation_kind = "
                 "'find_similar' ORDER BY id DESC LIMIT 1"),
            R"(doc_type=Some("contract") parties=["Acme_Co"] hit=1)");
  similar.parties = std::vector<std::string>{"nobody"};
  EXPECT_EQ(filter_resources(conn, similar).total, 0);
}

TEST_F(FilterTest, FailuresCarryTheirPrefixAndLogNothing) {
  // Missing tables are a simple way to make the statements fail. The dropped tables stay gone for
  // the calls that follow.
  conn.execute("DROP TABLE resource_metadata");
  auto similar = request(FilterTemplate::Similar);
  // Counted before the first failing call and compared after the last, so a log row written by any
  // of the three would show.
  const auto logged = count("SELECT COUNT(*) FROM meta_operations");
  try {
    filter_resources(conn, similar);
    // Reached only if the call returns normally. An exception of another type passes the handler
    // and fails the test as well.
    FAIL();
  } catch (const FilterError& e) {
    // Each search has its own prefix: "metadata: " here, "query: sqlite: " for full text, and
    // "sqlite: " for the party search. Only the start is matched, so the rest of SQLite's message
    // may vary.
    EXPECT_THAT(e.what(), ::testing::StartsWith("metadata: no such table"));
  }
  conn.execute("DROP TABLE resources_fts");
  auto full = request(FilterTemplate::FullText);
  full.query = "port";
  try {
    filter_resources(conn, full);
    FAIL();
  } catch (const FilterError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("query: sqlite: no such table"));
  }
  auto party = request(FilterTemplate::ByParty);
  party.query = "port";
  try {
    filter_resources(conn, party);
    FAIL();
  } catch (const FilterError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("sqlite: no such table"));
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM meta_operations"), logged);
}

TEST(FilterCacheKey, WrittenFromTheDecodedRecord) {
  // One text has its keys in another order and spells out a null limit that the other omits. Both
  // decode to the same record, so they must share one cache entry.
  const auto a = json::from_text<FilterRequest>(
      R"({"template":"by_type","workspaceId":"w","docType":"x","limit":null})");
  const auto b =
      json::from_text<FilterRequest>(R"({"workspaceId":"w","docType":"x","template":"by_type"})");
  EXPECT_EQ(filter_cache_key(a), filter_cache_key(b));
  // The workspace id, a bar, then the whole record in a fixed key order. Absent fields are written
  // as null, so how the caller worded the request leaves no trace.
  EXPECT_EQ(filter_cache_key(a),
            R"(w|{"workspaceId":"w","template":"by_type","query":null,"docType":"x",)"
            R"("dateFrom":null,"dateTo":null,"parties":null,"amountMin":null,"amountMax":null,)"
            R"("recentDays":null,"cursor":null,"limit":null})");
}

TEST(FilterResultCache, TimeToLiveGenerationsAndLeastRecentlyUsed) {
  using namespace std::chrono_literals;
  FilterResultCache cache;
  // Times are passed in, so expiry is tested without waiting. The number before the time is the
  // write generation the page belongs to.
  const MonotonicTime t0{};
  FilterResultPage page;
  page.total = 7;
  cache.put("a", page, 1, t0);
  EXPECT_EQ(cache.get("a", 1, t0 + 300s)->total, 7);  // exactly 300 s: still fresh
  // A read that finds an entry too old also removes it, as the size shows.
  EXPECT_FALSE(cache.get("a", 1, t0 + 300s + 1ms));
  EXPECT_EQ(cache.size(), 0u);

  cache.put("a", page, 1, t0);
  EXPECT_FALSE(cache.get("a", 2, t0));  // a write since: the cache empties
  EXPECT_EQ(cache.size(), 0u);

  for (int i = 0; i < 256; ++i) cache.put(std::to_string(i), page, 3, t0);
  ASSERT_TRUE(cache.get("0", 3, t0));  // read: now the most recently used
  // The cache is full at 256, so this must push one entry out. The read above moved "0" to the
  // front, which leaves "1" as the oldest.
  cache.put("new", page, 3, t0);
  EXPECT_EQ(cache.size(), 256u);
  EXPECT_TRUE(cache.get("0", 3, t0));
  EXPECT_FALSE(cache.get("1", 3, t0));
}

TEST(FilterFailureCooldown, FifteenSecondsPerWorkspaceAndEpoch) {
  using namespace std::chrono_literals;
  FilterFailureCooldown cooldown;
  const MonotonicTime t0{};
  // A failure is kept under both the workspace and the epoch number; the checks below change one
  // of them at a time.
  cooldown.record_failure("w", 0, t0);
  EXPECT_EQ(cooldown.seconds_left("w", 0, t0), 15);
  EXPECT_EQ(cooldown.seconds_left("w", 0, t0 + 3s), 12);
  // Part of a second is rounded up: 1 ms remains and the answer is 1, so a caller is not told 0
  // while the wait still runs. At 15 s there is no value at all.
  EXPECT_EQ(cooldown.seconds_left("w", 0, t0 + 14s + 999ms), 1);
  EXPECT_FALSE(cooldown.seconds_left("w", 0, t0 + 15s));
  EXPECT_FALSE(cooldown.seconds_left("other", 0, t0));
  cooldown.record_failure("w", 0, t0);
  cooldown.clear("w", 0);
  EXPECT_FALSE(cooldown.seconds_left("w", 0, t0));
  cooldown.record_failure("w", 0, t0);
  EXPECT_FALSE(cooldown.seconds_left("w", 1, t0));  // another profile
}

TEST_F(FilterTest, GoldenPage) {
  b.set_document(cat.report_pdf, "contract", "2024-01-02", "secret", "zh");
  // A fixed text in place of the real time lets the whole page be compared; the generated id is
  // spliced in for the same reason.
  conn.execute("UPDATE resources SET updated_at = 't'");
  auto r = request(FilterTemplate::ByType);
  r.doc_type = "contract";
  // Two rules for missing values meet here: `importance` and `nextCursor` are written as null,
  // while the summary, the subjects and the degradation reason are left out.
  EXPECT_EQ(json::to_text(filter_resources(conn, r)),
            R"({"items":[{"resourceId":")" + cat.report_pdf +
                R"(","name":"report-2024.pdf","relPath":"Docs/Reports/report-2024.pdf",)"
                R"("docType":"contract","classification":"secret","docDate":"2024-01-02",)"
                R"("docLanguage":"zh","importance":null,"updatedAt":"t"}],"total":1,)"
                R"("nextCursor":null,"degraded":false})");
}

}  // namespace
}  // namespace tallow::queries
