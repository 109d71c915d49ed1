/*
 * Answers repeated filters from memory and remembers which workspaces failed lately. Methods that
 * take an epoch or a generation lock the state and pass it through of_epoch or of_generation
 * first, so outdated data is dropped by the next such call and not at the moment of the change.
 * Cached pages sit in a hash map whose entries hold iterators into a recency list; the two must
 * always change together.
 */
#include "queries/filter_cache.h"

#include <utility>

#include "json/codec.h"

namespace tallow::queries {

// Tests for inequality, so a lower epoch empties the map just as a higher one does. Call it with
// the lock held: the returned reference points into the guarded state.
FilterFailureCooldown::State& FilterFailureCooldown::of_epoch(State& state, std::uint64_t epoch) {
  if (state.epoch != epoch) {
    state.failed_at.clear();
    state.epoch = epoch;
  }
  return state;
}

std::optional<std::int64_t> FilterFailureCooldown::seconds_left(const std::string& workspace_id,
                                                                std::uint64_t epoch,
                                                                MonotonicTime now) {
  try {
    auto guard = state_.lock();
    State& state = of_epoch(*guard, epoch);
    auto it = state.failed_at.find(workspace_id);
    if (it == state.failed_at.end()) return std::nullopt;
    // Cut to whole seconds: 14.9 s after the failure counts as 14 and leaves 1, while 15 s leaves
    // none. The expired entry stays in the map until clear, a newer failure or another epoch
    // removes or overwrites it.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - it->second);
    if (elapsed >= kCooldown) return std::nullopt;
    return (kCooldown - elapsed).count();
  } catch (const app::PoisonError&) {
    return std::nullopt;
  }
}

void FilterFailureCooldown::record_failure(const std::string& workspace_id, std::uint64_t epoch,
                                           MonotonicTime now) {
  try {
    auto guard = state_.lock();
    of_epoch(*guard, epoch).failed_at[workspace_id] = now;
  } catch (const app::PoisonError&) {}
}

void FilterFailureCooldown::clear(const std::string& workspace_id, std::uint64_t epoch) {
  try {
    auto guard = state_.lock();
    of_epoch(*guard, epoch).failed_at.erase(workspace_id);
  } catch (const app::PoisonError&) {}
}

FilterResultCache::State& FilterResultCache::of_generation(State& state, std::uint64_t generation) {
  if (state.generation != generation) {
    state.entries.clear();
    state.order.clear();
    state.generation = generation;
  }
  return state;
}

std::optional<FilterResultPage> FilterResultCache::get(const std::string& key,
                                                       std::uint64_t generation,
                                                       MonotonicTime now) {
  try {
    auto guard = state_.lock();
    State& state = of_generation(*guard, generation);
    auto it = state.entries.find(key);
    if (it == state.entries.end()) return std::nullopt;
    if (now - it->second.stored > kTimeToLive) {
      // The list node goes first, because its iterator lives in the map entry that the next line
      // destroys.
      state.order.erase(it->second.order);
      state.entries.erase(it);
      return std::nullopt;
    }
    // Splicing relinks the node without copying the key or invalidating iterators, so the entry's
    // stored position stays good.
    state.order.splice(state.order.begin(), state.order, it->second.order);
    return it->second.page;
  } catch (const app::PoisonError&) {
    return std::nullopt;
  }
}

void FilterResultCache::put(const std::string& key, FilterResultPage page, std::uint64_t generation,
                            MonotonicTime now) {
  try {
    auto guard = state_.lock();
    State& state = of_generation(*guard, generation);
    auto it = state.entries.find(key);
    if (it != state.entries.end()) {
      it->second.page = std::move(page);
      it->second.stored = now;
      state.order.splice(state.order.begin(), state.order, it->second.order);
      return;
    }
    // With 256 entries held, one pass leaves 255 and the new one makes 256 again. The key is read
    // from the list's back before that node is popped.
    while (state.entries.size() >= kCapacity && !state.order.empty()) {
      state.entries.erase(state.order.back());
      state.order.pop_back();
    }
    // The key enters the list first, since the map entry stores the iterator to its new front
    // node.
    state.order.push_front(key);
    state.entries.emplace(key, Entry{std::move(page), now, state.order.begin()});
  } catch (const app::PoisonError&) {}
}

// Takes no generation or time, so it also counts entries that the next get or put would discard.
std::size_t FilterResultCache::size() {
  try {
    return state_.lock()->entries.size();
  } catch (const app::PoisonError&) {
    return 0;
  }
}

FilterFailureCooldown& filter_failure_cooldown() {
  static FilterFailureCooldown cooldown;
  return cooldown;
}

FilterResultCache& filter_result_cache() {
  static FilterResultCache cache;
  return cache;
}

std::string filter_cache_key(const FilterRequest& request) {
  std::string key = request.workspace_id;
  key += '|';
  try {
    json::encode(request, key);
  } catch (const Error&) {
    // Cuts off whatever JSON was written before the failure but keeps the separator: for workspace
    // "ws1" four characters stay, giving "ws1|<unserializable>".
    key.resize(request.workspace_id.size() + 1);
    key += "<unserializable>";
  }
  return key;
}

}  // namespace tallow::queries
