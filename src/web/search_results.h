#pragma once
// The search service's result page as hits (title, snippet, link), and how well each hit matches
// the query's terms.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/codec.h"

namespace tallow::web {

struct SearchResult {
  std::string title;
  std::string snippet;
  std::string url;
  friend bool operator==(const SearchResult&, const SearchResult&) = default;
};
TALLOW_JSON_DECLARE_RECORD(SearchResult);

// The markup that is read: one hit, its title link inside it, its description paragraph.
struct ResultSelectors {
  std::string hit = "li.b_algo";
  std::string title = "h2 a";
  std::string snippet = ".b_caption p";
};

// At most `limit` usable hits in page order (a hit without a title link, a title or an address is
// skipped and does not count). Character references are decoded once, by the HTML parser. A selector this matcher cannot read gives no hits. Never fails.
std::vector<SearchResult> parse_search_result_page(std::string_view page, std::size_t limit,
                                                   const ResultSelectors& selectors = {});

// A query word's term: none for an operator (site:, filetype:, setlang:, lang: in any case) or a
// word of quotes only; otherwise the word with quotes stripped from both ends.
std::optional<std::string> normalize_search_query_term(std::string_view word);
// The terms of the query's white-space separated words, in order.
std::vector<std::string> extract_search_query_terms(std::string_view query);
// 3 for each term in the title, 1 for each in the snippet (case-insensitive substrings).
std::uint64_t score_search_result(const SearchResult& hit, const std::vector<std::string>& terms);
// Best score first, equal scores in page order; unchanged for a query without terms.
void rank_results_by_query_terms(std::vector<SearchResult>& hits, std::string_view query);

}  // namespace tallow::web
