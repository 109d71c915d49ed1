/*
 * Turns a search service's HTML result page into hits and puts them in order of how well they
 * match a query. Data passes through in two steps: the page is parsed and its text copied out of
 * the tree into plain records, then those records are scored against the terms of the query and
 * sorted. The two steps share no state, so ranking works on any list of hits, and it changes only
 * their order.
 */
#include "web/search_results.h"

#include <algorithm>

#include "base/unicode.h"
#include "web/html.h"

namespace tallow::web {

TALLOW_JSON_DEFINE_RECORD(SearchResult, "SearchResult", field("title", &SearchResult::title),
                          field("snippet", &SearchResult::snippet),
                          field("url", &SearchResult::url))

namespace {

std::string trimmed_text(const GumboNode* node) {
  return std::string(base::trim(text_content(node)));
}

constexpr std::string_view kQuotes[] = {"'", "\"", "\u2018", "\u2019", "\u201C", "\u201D"};

}  // namespace

std::vector<SearchResult> parse_search_result_page(std::string_view page, std::size_t limit,
                                                   const ResultSelectors& selectors) {
  const auto hit = Selector::parse(selectors.hit);
  const auto title = Selector::parse(selectors.title);
  const auto snippet = Selector::parse(selectors.snippet);
  // The selectors are checked before the page is parsed, so an unreadable one costs no HTML work.
  if (!hit || !title || !snippet) return {};
  const HtmlTree tree = HtmlTree::parse_document(page);
  std::vector<SearchResult> out;
  // The nodes point into `tree`, so it has to outlive this loop; what goes into `out` is copied
  // text.
  for (const GumboNode* h : select_all(tree.root(), *hit)) {
    if (out.size() >= limit) break;
    // One link element supplies both fields: its href becomes the url and its text the title.
    const GumboNode* link = select_first(h, *title);
    if (link == nullptr) continue;
    SearchResult r;
    r.url = std::string(attribute_of(link, "href").value_or(""));
    r.title = trimmed_text(link);
    if (r.title.empty() || r.url.empty()) continue;
    if (const GumboNode* p = select_first(h, *snippet)) r.snippet = trimmed_text(p);
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<std::string> normalize_search_query_term(std::string_view word) {
  // The lower-case copy serves the operator test only; the term returned keeps the case it was
  // typed in.
  const std::string lower = base::to_lower(word);
  for (std::string_view op : {"site:", "filetype:", "setlang:", "lang:"})
    if (lower.starts_with(op)) return std::nullopt;
  bool stripped = true;
  // Repeats until a pass strips nothing, because nested quotes can come in an order that one pass
  // over kQuotes misses. For "'cat'" in double then single quotes, the first pass removes the
  // double pair, the second the single pair, and the third ends the loop.
  while (stripped && !word.empty()) {
    stripped = false;
    for (std::string_view q : kQuotes) {
      if (word.starts_with(q)) {
        word.remove_prefix(q.size());
        stripped = true;
      }
      if (word.ends_with(q) && !word.empty()) {
        word.remove_suffix(q.size());
        stripped = true;
      }
    }
  }
  if (word.empty()) return std::nullopt;
  return std::string(word);
}

std::vector<std::string> extract_search_query_terms(std::string_view query) {
  std::vector<std::string> terms;
  std::size_t pos = 0;
  while (pos < query.size()) {
    // Skip a run of white space, then take the word up to the next.
    while (pos < query.size()) {
      const base::Utf8Step step = base::decode_utf8(query, pos);
      // An invalid byte counts as part of a word here and in the loop below, so both agree on
      // where a word starts.
      if (!base::is_white_space(step.code_point) || !step.valid) break;
      pos += step.length;
    }
    const std::size_t start = pos;
    while (pos < query.size()) {
      const base::Utf8Step step = base::decode_utf8(query, pos);
      if (step.valid && base::is_white_space(step.code_point)) break;
      pos += step.length;
    }
    if (pos > start) {
      if (auto term = normalize_search_query_term(query.substr(start, pos - start)))
        terms.push_back(std::move(*term));
    }
  }
  return terms;
}

// A term listed twice scores twice. For the terms rust and async, the title "Rust book" and the
// snippet "Async Rust" give 3 + 1 + 1 = 5. An empty term would match any text, but
// extract_search_query_terms yields none.
std::uint64_t score_search_result(const SearchResult& hit, const std::vector<std::string>& terms) {
  const std::string title = base::to_lower(hit.title);
  const std::string snippet = base::to_lower(hit.snippet);
  std::uint64_t score = 0;
  for (const std::string& term : terms) {
    const std::string t = base::to_lower(term);
    if (title.find(t) != std::string::npos) score += 3;
    if (snippet.find(t) != std::string::npos) score += 1;
  }
  return score;
}

void rank_results_by_query_terms(std::vector<SearchResult>& hits, std::string_view query) {
  const std::vector<std::string> terms = extract_search_query_terms(query);
  if (terms.empty()) return;
  std::vector<std::pair<std::uint64_t, SearchResult>> scored;
  scored.reserve(hits.size());
  // std::move is only a cast here: the score is computed from `h` before emplace_back moves the
  // hit into the pair.
  for (SearchResult& h : hits) scored.emplace_back(score_search_result(h, terms), std::move(h));
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  hits.clear();
  for (auto& [score, h] : scored) hits.push_back(std::move(h));
}

}  // namespace tallow::web
