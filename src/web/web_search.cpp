/*
 * Answers a search query from a cache or from the configured endpoints. web_search trims the
 * query, tries the cache, then the throttle, and only then asks the endpoints in order through
 * ask_endpoint, which fetches, decodes, checks for a CAPTCHA page, parses and ranks. That order
 * means a cached answer costs no throttle slot. SearchState holds what searches share: the cache
 * behind a lock, the throttle in atomics, and replaceable clocks. Failures come back as replies
 * with ok false, and only ok replies with hits are cached.
 */
#include "web/web_search.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "base/unicode.h"
#include "web/browser_profile.h"
#include "web/charset.h"
#include "web/whole_get.h"

namespace tallow::web {

TALLOW_JSON_DEFINE_RECORD(WebSearchReply, "WebSearchReply", field("ok", &WebSearchReply::ok),
                          field("query", &WebSearchReply::query),
                          field("results", &WebSearchReply::results),
                          optional("error", &WebSearchReply::error).skip_if_none())

namespace {

constexpr std::uint64_t kDefaultResults = 5;
constexpr std::uint64_t kLargestResults = 20;
constexpr std::uint64_t kSearchesPerWindow = 10;
constexpr std::uint64_t kWindowMs = 60000;
constexpr std::uint64_t kSpacingMs = 1000;
constexpr auto kCacheLife = std::chrono::seconds(300);
constexpr std::size_t kCacheCleanupSize = 50;
// Result pages are read up to this size; the service's pages are far smaller.
constexpr std::uint64_t kMaxResultPageBytes = 10 * 1048576;

// Sent in error while ok stays true: finding nothing is an answer, not a failure, so the next
// endpoint is not asked.
constexpr std::string_view kNoResults =
    "未找到相关结果。建议（最多再尝试 1-2 次不同关键词，仍无结果请直接告知用户）：\n1. "
    "简化搜索关键词（去掉修饰词，保留核心名词）\n2. 尝试英文关键词（如果是技术/国际内容）\n3. "
    "使用 site: 限定特定网站搜索（如 site:github.com）\n4. 检查关键词拼写是否正确\n5. "
    "使用更通用的同义词替换专业术语\n注意：如果已经尝试过 2 "
    "次以上不同关键词仍无结果，请停止搜索并告知用户该信息暂时无法通过搜索获取。";
constexpr std::string_view kLowRelevance =
    "low_relevance: 搜索结果均未命中核心查询词。建议最多再尝试 1-2 "
    "个保留完整专名的查询变体；仍无结果请停止重试并告知用户。";

// A system clock set before 1970 gives a negative count, which becomes 0 instead of a huge
// unsigned number.
std::uint64_t system_wall_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The throttle reads the wall clock, the cache the steady one, so setting the system time does not
// change how old a cached reply is.
SearchState::Clocks system_clocks() {
  return {&system_wall_ms, [] { return std::chrono::steady_clock::now(); },
          [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

// Subtraction that stops at 0. If the wall clock is set back, the elapsed time reads as 0 instead
// of wrapping round to a huge value.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

WebSearchReply failed(std::string query, std::string error) {
  return WebSearchReply{false, std::move(query), {}, std::move(error)};
}

// One endpoint: the reply it gave, or the error text that ends it.
struct EndpointOutcome {
  // When set, error is unused. The reply may itself have ok false, as for a CAPTCHA page, so
  // callers test both.
  std::optional<WebSearchReply> reply;
  std::string error;
};

std::string_view status_hint(long status) {
  switch (status) {
    case 403:
      return "（访问被拒绝，可能触发了人机验证）";
    case 429:
      return "（请求过于频繁，已被限流，请稍后重试）";
    case 503:
      return "（服务暂时不可用，请稍后重试）";
    default:
      return "";
  }
}

// Makes at most two requests: a timeout, a 429 or a 503 is tried once more after retry_pause, and
// every other failure ends the endpoint at once.
EndpointOutcome ask_endpoint(const SearchState& state, const std::string& address,
                             const std::string& query, std::size_t limit) {
  const SearchSettings& settings = state.settings();
  web::GetOptions options = web::browser_like_options(settings.request_limit);
  options.max_declared_length = kMaxResultPageBytes;
  options.max_body_bytes = kMaxResultPageBytes;
  // The loop needs no end condition: each pass returns, except that the first may continue.
  for (int attempt = 1;; ++attempt) {
    const bool may_retry = attempt == 1;
    web::GetResult response = web::get_whole_body(address, options);
    using Outcome = web::GetResult::Outcome;
    switch (response.outcome) {
      case Outcome::Ok:
        break;
      case Outcome::RefusedAddress:
        return {std::nullopt, "不允许访问本机或内网地址: " + response.refused_host};
      case Outcome::SendTimeout:
        if (may_retry) {
          state.clocks().pause(settings.retry_pause);
          continue;
        }
        return {std::nullopt, "搜索请求超时，请检查网络连接后重试"};
      case Outcome::SendFailed:
        return {std::nullopt, "网络请求失败: " + response.description};
      case Outcome::Status:
        if (may_retry && (response.status == 429 || response.status == 503)) {
          state.clocks().pause(settings.retry_pause);
          continue;
        }
        return {std::nullopt, fmt::format("搜索服务返回 HTTP {} {}", response.status,
                                          status_hint(response.status))};
      case Outcome::DeclaredTooLarge:
      case Outcome::BodyTooLarge:
        return {std::nullopt, "读取搜索响应失败: 响应体超过 10MB 上限"};
      case Outcome::BodyFailed:
        return {std::nullopt, "读取搜索响应失败: " + response.description};
    }
    const std::string text =
        web::decode_body_text(response.body, response.header("content-type").value_or(""));
    // A CAPTCHA page arrives here with a 2xx status, so only its text tells it from a page of
    // results.
    if (web::detect_captcha_page(text))
      return {failed(query, "搜索触发人机验证（CAPTCHA），请稍后重试。"), {}};
    std::vector<SearchResult> hits = parse_search_result_page(text, limit, settings.selectors);
    if (hits.size() >= 2) rank_results_by_query_terms(hits, query);
    if (hits.empty()) return {WebSearchReply{true, query, {}, std::string(kNoResults)}, {}};
    const std::vector<std::string> terms = extract_search_query_terms(query);
    // Without the test for empty terms, a query that yields no terms could be reported as a poor
    // match.
    const bool none_match =
        !terms.empty() && std::all_of(hits.begin(), hits.end(), [&](const SearchResult& h) {
          return score_search_result(h, terms) == 0;
        });
    WebSearchReply reply{true, query, std::move(hits), std::nullopt};
    // ok stays true and the hits are kept, so web_search caches this reply together with its
    // warning.
    if (none_match) reply.error = std::string(kLowRelevance);
    return {std::move(reply), {}};
  }
}

}  // namespace

// Splits the variable at commas, trims each part and drops blank ones: "a, ,b" gives a and b. A
// value with nothing but commas and blanks leaves the default endpoints in place.
SearchSettings SearchSettings::from_environment() {
  SearchSettings s;
  const char* value = std::getenv("TALLOWMERE_SEARCH_ENDPOINTS");
  if (value == nullptr || *value == '\0') return s;
  std::vector<std::string> endpoints;
  std::string_view rest(value);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    std::string_view item = base::trim(rest.substr(0, comma));
    if (!item.empty()) endpoints.emplace_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!endpoints.empty()) s.endpoints = std::move(endpoints);
  return s;
}

SearchState::SearchState(SearchSettings settings)
    : SearchState(std::move(settings), system_clocks()) {}

SearchState::SearchState(SearchSettings settings, Clocks clocks)
    : settings_(std::move(settings)), clocks_(std::move(clocks)) {}

// Two rules in turn: a minimum gap since the last admitted search, then a count within a fixed
// window that starts with the first search after the previous window ran out. A stored time of 0
// means that no search has happened yet.
std::optional<std::string> SearchState::check_search_rate_limit() {
  const std::uint64_t now = clocks_.wall_ms();
  const std::uint64_t last = last_search_ms_.load();
  if (last != 0 && minus(now, last) < kSpacingMs)
    return fmt::format("搜索过于频繁，请等待 {} 秒后再试", 1);
  const std::uint64_t start = window_start_ms_.load();
  std::uint64_t elapsed = minus(now, start);
  if (start == 0 || elapsed > kWindowMs - 1) {
    window_start_ms_.store(now);
    window_count_.store(0);
    elapsed = 0;
  }
  // fetch_add returns the count before this search: the tenth sees 9 and passes, the eleventh sees
  // 10, takes its own count back and is refused.
  if (window_count_.fetch_add(1) >= kSearchesPerWindow) {
    window_count_.fetch_sub(1);
    // Adding 999 rounds the wait up to whole seconds: with 15500 ms elapsed, 44500 ms remain and
    // (60999 - 15500) / 1000 gives 45.
    return fmt::format("搜索次数已达上限（{} 次/分钟），请等待 {} 秒后再试", kSearchesPerWindow,
                       minus(kWindowMs + 999, elapsed) / 1000);
  }
  // Set only for an admitted search, so refused calls do not lengthen the wait.
  last_search_ms_.store(now);
  return std::nullopt;
}

bool SearchState::expired(const Cached& entry, Monotonic now) const {
  return now - entry.stored_at >= kCacheLife;
}

std::optional<WebSearchReply> SearchState::lookup_search_cache(const std::string& key) {
  try {
    auto guard = cache_.lock();
    auto it = guard->find(key);
    // An expired entry is left where it is; store_search_cache removes it once the cache has
    // filled up.
    if (it == guard->end() || expired(it->second, clocks_.monotonic())) return std::nullopt;
    return it->second.reply;
  } catch (const app::PoisonError&) {
    return std::nullopt;
  }
}

// A poisoned cache drops the reply silently, as the search itself has succeeded. One time reading
// serves both the expiry test and the new entry's stamp.
void SearchState::store_search_cache(const std::string& key, const WebSearchReply& reply) {
  try {
    auto guard = cache_.lock();
    const Monotonic now = clocks_.monotonic();
    if (guard->size() >= kCacheCleanupSize) {
      std::erase_if(*guard, [&](const auto& entry) { return expired(entry.second, now); });
    }
    // Reached with the cache still full when too few entries had expired. With 50 live entries the
    // 25 oldest go, so the sort is not repeated on each store.
    if (guard->size() >= kCacheCleanupSize) {
      std::vector<std::pair<Monotonic, std::string>> by_age;
      for (const auto& [k, v] : *guard) by_age.emplace_back(v.stored_at, k);
      std::stable_sort(by_age.begin(), by_age.end(),
                       [](const auto& a, const auto& b) { return a.first < b.first; });
      const std::size_t drop = by_age.size() / 2;
      for (std::size_t i = 0; i < drop; ++i) guard->erase(by_age[i].second);
    }
    (*guard)[key] = Cached{reply, now};
  } catch (const app::PoisonError&) {}
}

std::size_t SearchState::cached() const { return cache_.lock()->size(); }

// Works on bytes, not characters: a space becomes %20, and a character of three UTF-8 bytes
// becomes three groups, such as %E4%B8%AD. The bytes are unsigned so that c >> 4 stays a valid
// index into kHex.
std::string percent_encode_query(std::string_view query) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : query) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

WebSearchReply web_search(SearchState& state, const std::string& query_arg,
                          std::optional<std::uint64_t> max_results) {
  // An absent count means 5, and 100 becomes 20. Capping before the key is built lets requests
  // above the cap share one cache entry.
  const std::uint64_t limit = std::min(max_results.value_or(kDefaultResults), kLargestResults);
  const std::string query(base::trim(query_arg));
  if (query.empty()) return failed("", "搜索关键词不能为空");
  // The limit is part of the key because a reply cut to 5 hits cannot answer a request for 20.
  const std::string key = fmt::format("{}|{}", query, limit);
  if (auto hit = state.lookup_search_cache(key)) return *hit;
  // Counted once per call, however many endpoints and retries follow.
  if (auto refused = state.check_search_rate_limit()) return failed(query, *refused);

  const std::string encoded = percent_encode_query(query);
  std::string last_error;
  const auto& endpoints = state.settings().endpoints;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    const std::string address = fmt::format("{}?q={}&setlang=zh-cn", endpoints[i], encoded);
    EndpointOutcome outcome = ask_endpoint(state, address, query, limit);
    // An ok reply ends the search even without hits; the next endpoint is asked only after a
    // failure.
    if (outcome.reply && outcome.reply->ok) {
      // Empty answers are not stored, so repeating the query asks the service again.
      if (!outcome.reply->results.empty()) state.store_search_cache(key, *outcome.reply);
      return std::move(*outcome.reply);
    }
    last_error = outcome.reply ? outcome.reply->error.value_or("") : outcome.error;
    if (i + 1 < endpoints.size()) state.clocks().pause(state.settings().retry_pause);
  }
  // last_error holds the failure of the last endpoint asked; it is empty when the endpoint list is
  // empty, which gets the general message.
  return failed(query, last_error.empty() ? "所有搜索端点均失败" : last_error);
}

}  // namespace tallow::web
