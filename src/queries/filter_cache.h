#pragma once
// What the filter command keeps between requests, process-wide: a cool-down for workspaces whose
// last filter failed, and a cache of answered pages. The cache holds pages of one catalogue
// write generation (DbState's): a page is answered again only while no catalogue write happened
// since it was stored, and a new generation empties it. The cool-down belongs to one connection
// epoch: a profile switch clears it. Each structure has its own mutex; a poisoned one is skipped,
// never an error.
#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/guarded.h"
#include "queries/filter_records.h"

namespace tallow::queries {

using MonotonicTime = std::chrono::steady_clock::time_point;

class FilterFailureCooldown {
 public:
  static constexpr std::chrono::seconds kCooldown{15};

  // The whole seconds of cool-down left for the workspace (15 right after the failure, 1 in its
  // last second), or none.
  std::optional<std::int64_t> seconds_left(const std::string& workspace_id, std::uint64_t epoch,
                                           MonotonicTime now);
  void record_failure(const std::string& workspace_id, std::uint64_t epoch, MonotonicTime now);
  void clear(const std::string& workspace_id, std::uint64_t epoch);

 private:
  struct State {
    std::uint64_t epoch = 0;
    std::unordered_map<std::string, MonotonicTime> failed_at;
  };
  // The map of `epoch`, emptied when the epoch changed.
  static State& of_epoch(State& state, std::uint64_t epoch);
  app::Guarded<State> state_;
};

class FilterResultCache {
 public:
  static constexpr std::size_t kCapacity = 256;
  static constexpr std::chrono::seconds kTimeToLive{300};

  // A copy of the page stored under `key` at most 300 s ago (now the most recently used), or
  // none; an older entry is removed.
  std::optional<FilterResultPage> get(const std::string& key, std::uint64_t generation,
                                      MonotonicTime now);
  // Stores or replaces the entry as the most recently used, first dropping the least recently
  // used ones while 256 or more are held.
  void put(const std::string& key, FilterResultPage page, std::uint64_t generation,
           MonotonicTime now);
  std::size_t size();

 private:
  struct Entry {
    FilterResultPage page;
    MonotonicTime stored;
    std::list<std::string>::iterator order;
  };
  struct State {
    std::uint64_t generation = 0;
    std::list<std::string> order;  // most recently used first
    std::unordered_map<std::string, Entry> entries;
  };
  static State& of_generation(State& state, std::uint64_t generation);
  app::Guarded<State> state_;
};

// The process-wide instances.
FilterFailureCooldown& filter_failure_cooldown();
FilterResultCache& filter_result_cache();

// "{workspaceId}|{the request's JSON}": every key written, absent values as null.
std::string filter_cache_key(const FilterRequest& request);

}  // namespace tallow::queries
