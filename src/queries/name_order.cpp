/*
 * Turns a workspace's name-sorted row ids into a lookup from row id to place, and keeps such
 * lookups per workspace for one write generation. NameOrder::read picks one of two layouts by how
 * widely the row ids are spread, and place_of tells them apart by whether rowids_ is empty.
 * NameOrderCache::get calls read only on a workspace's second request, while holding the cache's
 * lock, so other callers wait for that read.
 */
#include "queries/name_order.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "sqlite/sqlite.h"

namespace tallow::queries {

NameOrder NameOrder::read(sqlite::Connection& conn, std::string_view workspace_id) {
  // The index in this vector is the place; both layouts below are inversions of it.
  std::vector<std::int64_t> in_order;
  sqlite::Statement& stmt = conn.prepare_cached(
      "SELECT rowid FROM resources WHERE workspace_id = ?1 ORDER BY name COLLATE NOCASE, rowid");
  stmt.bind_all(workspace_id);
  {
    sqlite::ResetGuard reset(stmt);
    while (stmt.step()) in_order.push_back(stmt.get<std::int64_t>(0));
  }
  NameOrder order;
  order.size_ = in_order.size();
  if (in_order.empty()) return order;
  const auto [low, high] = std::minmax_element(in_order.begin(), in_order.end());
  // A table of places by row id costs 4 bytes per row id in the range: taken while the range is
  // within a few times the workspace's own rows.
  const auto span = static_cast<std::uint64_t>(*high) - static_cast<std::uint64_t>(*low) + 1;
  // For 1,000 resources the limit is 8 * 1,000 + 65,536 = 73,536: row ids 1 to 70,000 get the
  // table, 1 to 80,000 the sorted list.
  if (span <= 8 * static_cast<std::uint64_t>(in_order.size()) + 65536) {
    order.first_ = *low;
    order.places_.assign(span, kNoPlace);
    for (std::size_t place = 0; place < in_order.size(); ++place)
      order.places_[static_cast<std::size_t>(in_order[place] - *low)] =
          static_cast<std::uint32_t>(place);
    return order;
  }
  // Sorts the places by the row id found at each. Row ids 900000, 5, 400 in name order give
  // by_rowid 1, 2, 0, hence rowids_ 5, 400, 900000 with places_ 1, 2, 0 beside them.
  std::vector<std::uint32_t> by_rowid(in_order.size());
  std::iota(by_rowid.begin(), by_rowid.end(), 0U);
  std::sort(by_rowid.begin(), by_rowid.end(),
            [&](std::uint32_t a, std::uint32_t b) { return in_order[a] < in_order[b]; });
  order.rowids_.reserve(in_order.size());
  for (const std::uint32_t place : by_rowid) order.rowids_.push_back(in_order[place]);
  order.places_ = std::move(by_rowid);
  return order;
}

std::optional<std::uint32_t> NameOrder::place_of(std::int64_t rowid) const {
  if (rowids_.empty()) {
    // An empty order also ends here, as its places_ has no slots. With first_ 10 and five slots,
    // row id 14 reads slot 4 and 15 gives none.
    if (rowid < first_ || static_cast<std::uint64_t>(rowid - first_) >= places_.size())
      return std::nullopt;
    const std::uint32_t place = places_[static_cast<std::size_t>(rowid - first_)];
    return place == kNoPlace ? std::nullopt : std::optional<std::uint32_t>(place);
  }
  const auto it = std::lower_bound(rowids_.begin(), rowids_.end(), rowid);
  if (it == rowids_.end() || *it != rowid) return std::nullopt;
  return places_[static_cast<std::size_t>(it - rowids_.begin())];
}

std::shared_ptr<const NameOrder> NameOrderCache::get(sqlite::Connection& conn,
                                                     const std::string& workspace_id,
                                                     std::uint64_t generation) {
  try {
    auto guard = state_.lock();
    State& state = *guard;
    if (state.generation != generation) {
      state.entries.clear();
      state.generation = generation;
    }
    auto it = std::find_if(state.entries.begin(), state.entries.end(),
                           [&](const Entry& e) { return e.workspace_id == workspace_id; });
    if (it == state.entries.end()) {
      if (state.entries.size() >= kWorkspaces) state.entries.pop_back();
      // The null order marks the workspace as asked for once; the next call in this generation
      // finds the entry and reads the order.
      state.entries.insert(state.entries.begin(), Entry{workspace_id, nullptr});
      return nullptr;
    }
    // Moves the found entry to the front and keeps the others in sequence: a, b, c with c found
    // becomes c, a, b. Afterwards the iterator no longer denotes that entry, hence front() below.
    std::rotate(state.entries.begin(), it, it + 1);
    Entry& entry = state.entries.front();
    if (!entry.order) {
      try {
        entry.order = std::make_shared<const NameOrder>(NameOrder::read(conn, workspace_id));
      } catch (const sqlite::SqliteError&) {
        return nullptr;  // asked again next time
      }
    }
    // Shared ownership lets a caller go on using the order after its entry has been dropped from
    // the cache.
    return entry.order;
  } catch (const app::PoisonError&) {
    return nullptr;
  }
}

NameOrderCache& name_order_cache() {
  static NameOrderCache cache;
  return cache;
}

}  // namespace tallow::queries
