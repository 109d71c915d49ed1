/*
 * Covers web search from the parts up to the whole: reading hits from a result page, ranking them
 * by query terms, throttling, caching, and finally web_search against a loopback server. Time is
 * simulated throughout, so waits and expiry cost nothing and can be tested to the millisecond. The
 * end-to-end fixture picks a server behaviour through the endpoint's path, which lets a test line
 * up several endpoints and see which were asked.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "support/loopback_http.h"
#include "support/scoped_env.h"
#include "web/search_results.h"
#include "web/web_search.h"

namespace tallow::web {
namespace {

using testing::LoopbackHttp;

// Pastes its arguments in unescaped, so a caller can pass character references as markup. An empty
// snippet leaves out the whole caption block.
std::string hit(const std::string& title, const std::string& url, const std::string& snippet) {
  std::string h = "<li class=\"b_algo\"><h2><a href=\"" + url + "\">" + title + "</a></h2>";
  if (!snippet.empty()) h += "<div class=\"b_caption\"><p>" + snippet + "</p></div>";
  return h + "</li>";
}

std::string result_page(const std::string& hits) {
  return "<html><body><ol id=\"b_results\">" + hits + "</ol></body></html>";
}

// The first entry has a link without title text and the second an empty address. Both are skipped
// without using up the limit, so a limit of 5 yields T1 to T5. A missing snippet alone does not
// disqualify a hit, as T2 shows.
TEST(SearchResultsTest, ParsesUsableHitsInPageOrderUpToTheLimit) {
  std::string hits = "<li class=\"b_algo\"><h2><a href=\"/img\"><img src=x></a></h2></li>";
  hits += hit("No link", "", "s");
  for (int i = 1; i <= 12; ++i)
    hits += hit("T" + std::to_string(i), "https://r/" + std::to_string(i), i == 2 ? "" : "s");
  auto r = parse_search_result_page(result_page(hits), 5);
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0], (SearchResult{"T1", "s", "https://r/1"}));
  EXPECT_EQ(r[1].snippet, "");
  EXPECT_EQ(r[4].title, "T5");
  r = parse_search_result_page(result_page(hits), 20);
  ASSERT_EQ(r.size(), 12u);
  EXPECT_TRUE(parse_search_result_page("not html at all", 5).empty());
  EXPECT_TRUE(parse_search_result_page(result_page(hits), 0).empty());
}

// The same markup goes through title, snippet and address. Decoding twice would turn "&amp;amp;"
// into a bare ampersand instead of "&amp;", and would make real angle brackets from text that only
// shows their references.
TEST(SearchResultsTest, CharacterReferencesAreDecodedOnce) {
  struct Case {
    const char* markup;
    const char* text;
  };
  const Case cases[] = {
      {"Tom &amp;amp; Jerry", "Tom &amp; Jerry"},
      {"&amp;lt;b&amp;gt;", "&lt;b&gt;"},
      {"&lt;3 &#39;q&#39; &quot;d&quot;", "<3 'q' \"d\""},
      {"x&amp;nbsp;y", "x&nbsp;y"},
      {"a&nbsp;b&emsp;c", "a\u00A0b\u2003c"},
      {"&#x4E2D;&#25991;", "\u4E2D\u6587"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    const auto r = parse_search_result_page(
        result_page(hit(c.markup, std::string("https://r/?q=") + c.markup, c.markup)), 1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].title, c.text);
    EXPECT_EQ(r[0].snippet, c.text);
    EXPECT_EQ(r[0].url, std::string("https://r/?q=") + c.text);
  }
}

TEST(SearchResultsTest, TermsScoresAndRanking) {
  // Quotes, curly ones included, are stripped, a term with nothing left is dropped, and so is the
  // site: filter. Language:x is no such filter and stays. Case is kept and repeats are not merged.
  EXPECT_EQ(extract_search_query_terms(" \u201Crust\u201D  site:example.com  ''  Language:x RUST "),
            (std::vector<std::string>{"rust", "Language:x", "RUST"}));
  EXPECT_FALSE(normalize_search_query_term("FileType:pdf").has_value());
  EXPECT_FALSE(normalize_search_query_term("\"'\u2018").has_value());
  const std::vector<std::string> terms = {"rust", "rust"};
  // A term found in the title adds 3 and in the snippet 1, while the address adds nothing. "Rust
  // book" with "about RUST" gives 3 + 1 = 4; "Trusty" gives 3, since part of a word is enough; a
  // repeated term counts again, so the snippet match gives 2.
  EXPECT_EQ(score_search_result({"Rust book", "about RUST", "u"}, {"rust"}), 4u);
  EXPECT_EQ(score_search_result({"Trusty", "", "rust.org"}, {"rust"}), 3u);
  EXPECT_EQ(score_search_result({"x", "rust", ""}, terms), 2u);
  std::vector<SearchResult> hits = {
      {"a", "", "1"}, {"b rust", "", "2"}, {"c", "rust", "3"}, {"d rust", "", "4"}};
  // Equal scores keep their page order, so 2 stays ahead of 4, and the snippet match comes after
  // both.
  rank_results_by_query_terms(hits, "rust");
  EXPECT_EQ(hits[0].url, "2");
  EXPECT_EQ(hits[1].url, "4");
  EXPECT_EQ(hits[2].url, "3");
  EXPECT_EQ(hits[3].url, "1");
  // The query holds only a filter, so there are no terms to rank by and the order stays as it was.
  rank_results_by_query_terms(hits, "site:x.org");
  EXPECT_EQ(hits[0].url, "2");
}

// A clock the test moves by hand; pauses only add to it.
struct TestClocks {
  std::atomic<std::uint64_t> wall{1'700'000'000'000};
  std::atomic<std::int64_t> mono_ms{0};
  std::atomic<int> pauses{0};
  // The callbacks keep a pointer to this object, so it must outlive the SearchState that uses
  // them; the tests declare it first for that reason.
  SearchState::Clocks clocks() {
    return {
        [this] { return wall.load(); },
        [this] {
          return std::chrono::steady_clock::time_point(std::chrono::milliseconds(mono_ms.load()));
        },
        [this](std::chrono::milliseconds d) {
          ++pauses;
          wall += static_cast<std::uint64_t>(d.count());
          mono_ms += d.count();
        }};
  }
  // Moves both clocks together, as a pause does, but leaves the pause count alone.
  void advance(std::int64_t ms) {
    wall += static_cast<std::uint64_t>(ms);
    mono_ms += ms;
  }
};

// Waiting times are rounded up to whole seconds. After 500 ms the remainder is reported as 1
// second. The loop brings the accepted searches to ten, the last at 9,500 ms; at 10,500 ms there
// are 49,500 ms left, reported as 50, and at 59,999 ms the single millisecond left is reported as
// 1.
TEST(SearchThrottleTest, SpacingAndWindow) {
  TestClocks t;
  SearchState state({}, t.clocks());
  EXPECT_FALSE(state.check_search_rate_limit());
  t.advance(500);
  EXPECT_EQ(state.check_search_rate_limit(), "搜索过于频繁，请等待 1 秒后再试");
  for (int i = 0; i < 9; ++i) {
    t.advance(1000);
    EXPECT_FALSE(state.check_search_rate_limit()) << i;
  }
  t.advance(1000);  // 10,500 ms into the window
  EXPECT_EQ(state.check_search_rate_limit(), "搜索次数已达上限（10 次/分钟），请等待 50 秒后再试");
  t.advance(49499);
  EXPECT_EQ(state.check_search_rate_limit(), "搜索次数已达上限（10 次/分钟），请等待 1 秒后再试");
  t.advance(1);  // the window is 60,000 ms old
  EXPECT_FALSE(state.check_search_rate_limit());
}

// An entry lives for less than 300,000 ms. A failed lookup does not remove it, so the expired one
// still counts: 1 + 49 = 50.
TEST(SearchCacheTest, LifeAndCleanUp) {
  TestClocks t;
  SearchState state({}, t.clocks());
  const WebSearchReply reply{true, "q", {{"t", "s", "u"}}, std::nullopt};
  state.store_search_cache("q|5", reply);
  t.advance(299'999);
  EXPECT_EQ(state.lookup_search_cache("q|5"), reply);
  t.advance(1);
  EXPECT_FALSE(state.lookup_search_cache("q|5"));
  for (int i = 0; i < 49; ++i) {
    // A step between stores gives each entry its own age, so which half is older is well defined.
    t.advance(1);
    state.store_search_cache("k" + std::to_string(i), reply);
  }
  EXPECT_EQ(state.cached(), 50u);
  state.store_search_cache("new", reply);  // the expired one goes first
  EXPECT_EQ(state.cached(), 50u);
  EXPECT_FALSE(state.lookup_search_cache("q|5"));
  // Now nothing has expired, so 25 of the 50 entries go before the new one is added: 25 + 1 = 26.
  state.store_search_cache("newer", reply);  // then the older half
  EXPECT_EQ(state.cached(), 26u);
  EXPECT_FALSE(state.lookup_search_cache("k0"));
  EXPECT_TRUE(state.lookup_search_cache("k48"));
}

class WebSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    // The first path segment selects the behaviour; a name outside the list is a letter followed
    // by a status, so s403 answers 403. seen_ holds the decoded parameters, queries_ the raw
    // target, where the escaping is still visible.
    s.Get(R"(/(\w+)/search)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string mode = req.matches[1];
      seen_.push_back(mode + " " + req.get_param_value("q") + " " + req.get_param_value("setlang"));
      queries_.push_back(req.target);
      if (mode == "good") {
        res.set_content(result_page(hit("Rust language", "https://rust", "fast") +
                                    hit("Other", "https://o", "")),
                        "text/html; charset=utf-8");
      } else if (mode == "off") {
        res.set_content(result_page(hit("Nothing here", "https://n", "")), "text/html");
      } else if (mode == "empty") {
        res.set_content(result_page(""), "text/html");
      } else if (mode == "captcha") {
        res.set_content("<p>Are you a robot?</p>", "text/html");
      } else {
        res.status = std::stoi(mode.substr(1));
      }
    });
  }
  // Each call builds a new SearchState, so cache and throttle start empty, while the clocks and
  // the recorded requests carry over. To test the cache or throttle, call web_search on state_
  // after this.
  WebSearchReply search(const std::vector<std::string>& modes, const std::string& query,
                        std::optional<std::uint64_t> max = std::nullopt) {
    SearchSettings settings;
    settings.endpoints.clear();
    for (const auto& m : modes) settings.endpoints.push_back(server_.url("/" + m + "/search"));
    state_ = std::make_unique<SearchState>(settings, clocks_.clocks());
    return web_search(*state_, query, max);
  }
  testing::ScopedEnv allow_{"TALLOWMERE_ALLOW_LOOPBACK_FETCH", "1"};
  LoopbackHttp server_;
  TestClocks clocks_;
  std::unique_ptr<SearchState> state_;
  std::vector<std::string> seen_;
  std::vector<std::string> queries_;
};

TEST_F(WebSearchTest, RankedHitsAndTheQueryAsSent) {
  // The second endpoint is there to show that it is not asked once the first has given usable
  // hits.
  const WebSearchReply r = search({"good", "good"}, "  rust 语言 a+b ", 50);
  ASSERT_TRUE(r.ok) << r.error.value_or("");
  EXPECT_EQ(r.query, "rust 语言 a+b");
  ASSERT_EQ(r.results.size(), 2u);
  EXPECT_EQ(r.results[0].title, "Rust language");
  EXPECT_FALSE(r.error.has_value());
  EXPECT_EQ(queries_.size(), 1u);
  // Spaces go out as %20 and the plus sign as %2B, because a bare plus in a query would be read as
  // a space.
  EXPECT_NE(queries_[0].find("q=rust%20%E8%AF%AD%E8%A8%80%20a%2Bb&setlang=zh-cn"),
            std::string::npos)
      << queries_[0];
  // The prefix is 48 bytes, not characters: each of the two Chinese characters takes three.
  EXPECT_EQ(json::to_text(r).substr(0, 48), R"({"ok":true,"query":"rust 语言 a+b","results":[)");
}

TEST_F(WebSearchTest, CacheAnswersBeforeTheThrottle) {
  search({"good"}, "rust");
  clocks_.advance(100);
  const WebSearchReply again = web_search(*state_, "rust", std::nullopt);
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(seen_.size(), 1u);
  // A different result limit is a different cache entry, so this search reaches the throttle, only
  // 100 ms after the first.
  const WebSearchReply other = web_search(*state_, "rust", 6);
  EXPECT_EQ(other.error, "搜索过于频繁，请等待 1 秒后再试");
  // The blank query is rejected before the throttle, which would still have refused at this
  // moment.
  EXPECT_EQ(web_search(*state_, "   ", std::nullopt).error, "搜索关键词不能为空");
}

TEST_F(WebSearchTest, EndpointFailuresRetriesAndAdvice) {
  // 403 is not retried; a bot check moves on; the second endpoint's hits answer.
  WebSearchReply r = search({"s403", "good"}, "rust");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(seen_.size(), 2u);
  EXPECT_EQ(clocks_.pauses, 1);
  seen_.clear();
  r = search({"captcha", "good"}, "rust");
  EXPECT_TRUE(r.ok);
  seen_.clear();
  clocks_.pauses = 0;
  // One pause precedes the retry of 503 and one the move to the second endpoint. When all
  // endpoints fail, the last failure is the one reported.
  r = search({"s503", "s500"}, "rust");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "搜索服务返回 HTTP 500 ");
  EXPECT_EQ(seen_.size(), 3u);  // 503 twice, then 500 once
  EXPECT_EQ(clocks_.pauses, 2);
  r = search({"s429", "captcha"}, "rust");
  EXPECT_EQ(r.error, "搜索触发人机验证（CAPTCHA），请稍后重试。");
  r = search({"s403"}, "rust");
  EXPECT_EQ(r.error, "搜索服务返回 HTTP 403 （访问被拒绝，可能触发了人机验证）");
  seen_.clear();
  // A page without hits is a valid answer: the next endpoint is not tried, ok stays true with the
  // advice in error, and nothing is cached.
  r = search({"empty", "good"}, "rust", 0);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.results.empty());
  EXPECT_TRUE(r.error->starts_with("未找到相关结果。"));
  EXPECT_EQ(seen_.size(), 1u);
  EXPECT_EQ(state_->cached(), 0u);
  // Hits that match no query term are still returned and cached, but marked as low relevance.
  r = search({"off"}, "rust");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.error->starts_with("low_relevance: "));
  EXPECT_EQ(state_->cached(), 1u);
  // A query made only of a filter has no terms to compare with, so the same hits bring no warning.
  r = search({"off"}, "site:rust-lang.org");
  EXPECT_FALSE(r.error.has_value());
}

// The loopback switch is on here too, yet it does not open private ranges; the message names the
// host that was refused.
TEST_F(WebSearchTest, PrivateEndpointsAreRefused) {
  SearchSettings settings;
  settings.endpoints = {"http://10.0.0.1/search"};
  SearchState state(settings, clocks_.clocks());
  EXPECT_EQ(web_search(state, "x", std::nullopt).error, "不允许访问本机或内网地址: 10.0.0.1");
}

}  // namespace
}  // namespace tallow::web
