#pragma once
// web_search: the search service's result pages read into ranked hits, behind a throttle (10
// searches a minute, one second apart) and a five-minute cache of answers, with two endpoints
// tried in turn. Every outcome is a reply; messages are advice for the assistant.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/guarded.h"
#include "json/codec.h"
#include "web/search_results.h"

namespace tallow::web {

struct WebSearchReply {
  bool ok = false;
  std::string query;
  std::vector<SearchResult> results;
  std::optional<std::string> error;
  friend bool operator==(const WebSearchReply&, const WebSearchReply&) = default;
};
TALLOW_JSON_DECLARE_RECORD(WebSearchReply);

// Where the searches go and how the result page is read. The defaults are the public service's;
// TALLOWMERE_SEARCH_ENDPOINTS (addresses separated by commas) replaces the endpoints.
struct SearchSettings {
  std::vector<std::string> endpoints = {"https://cn.bing.com/search",
                                        "https://www.bing.com/search"};
  ResultSelectors selectors;
  std::chrono::milliseconds request_limit{10000};
  std::chrono::milliseconds retry_pause{1500};

  static SearchSettings from_environment();
};

// Managed state: the settings, the cache, the throttle and the clocks they read.
class SearchState {
 public:
  using Monotonic = std::chrono::steady_clock::time_point;
  struct Clocks {
    std::function<std::uint64_t()> wall_ms;  // milliseconds since the Unix epoch
    std::function<Monotonic()> monotonic;
    std::function<void(std::chrono::milliseconds)> pause;
  };

  explicit SearchState(SearchSettings settings = SearchSettings::from_environment());
  SearchState(SearchSettings settings, Clocks clocks);

  const SearchSettings& settings() const noexcept { return settings_; }
  const Clocks& clocks() const noexcept { return clocks_; }

  // The throttle: none when the search may go ahead (and it is counted), else the refusal text.
  std::optional<std::string> check_search_rate_limit();
  // The stored reply for the key, unless older than five minutes; a poisoned cache finds nothing.
  std::optional<WebSearchReply> lookup_search_cache(const std::string& key);
  // Stores the reply, first clearing expired entries (then the older half) once 50 are held.
  void store_search_cache(const std::string& key, const WebSearchReply& reply);
  std::size_t cached() const;

 private:
  struct Cached {
    WebSearchReply reply;
    Monotonic stored_at;
  };
  bool expired(const Cached& entry, Monotonic now) const;

  SearchSettings settings_;
  Clocks clocks_;
  mutable app::Guarded<std::map<std::string, Cached>> cache_;
  std::atomic<std::uint64_t> window_start_ms_{0};
  std::atomic<std::uint64_t> window_count_{0};
  std::atomic<std::uint64_t> last_search_ms_{0};
};

// The query percent-encoded for a query string: A-Z a-z 0-9 - . _ ~ kept, every other byte %XX.
std::string percent_encode_query(std::string_view query);

// Never throws: every failure is a reply.
WebSearchReply web_search(SearchState& state, const std::string& query,
                          std::optional<std::uint64_t> max_results);

}  // namespace tallow::web
