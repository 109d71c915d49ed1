#pragma once
// A workspace's name order kept between searches: each of its resources' place in the order of
// the workspace's name index (names under NOCASE, equal names by row id), so a page of search
// hits sorted by name is a partial sort of the matches' places instead of a walk of the index.
// An order belongs to one catalogue write generation (DbState's): any catalogue write makes it
// stale, and a new generation empties the cache.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/guarded.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::queries {

class NameOrder {
 public:
  // Every resource of the workspace, recycled ones included, read through its name index.
  // Throws sqlite::SqliteError.
  static NameOrder read(sqlite::Connection& conn, std::string_view workspace_id);

  // The resource's place in the order, or none when it is not the workspace's.
  std::optional<std::uint32_t> place_of(std::int64_t rowid) const;
  std::size_t size() const noexcept { return size_; }

 private:
  static constexpr std::uint32_t kNoPlace = UINT32_MAX;
  // Row ids mostly run dense within a workspace: then each place sits at its row id less the
  // first one (kNoPlace for another workspace's row), else beside its row id in ascending order.
  std::int64_t first_ = 0;
  std::vector<std::int64_t> rowids_;   // ascending, when not dense
  std::vector<std::uint32_t> places_;  // parallel to rowids_, or to the row ids from first_
  std::size_t size_ = 0;
};

class NameOrderCache {
 public:
  static constexpr std::size_t kWorkspaces = 4;

  // The workspace's order in `generation` (read under the caller's lock of `conn`, the
  // connection the generation counts the writes of): the kept one, or one read now when this
  // workspace was asked for before in the same generation, else none. So the first search after
  // a write, and every search while writes keep coming, pays nothing for reading a whole order;
  // a second search with no write between reads it once for every later one. Holds the orders of
  // up to kWorkspaces workspaces, the least recently used dropped first. A poisoned cache or a
  // failed read answers none, never an error.
  std::shared_ptr<const NameOrder> get(sqlite::Connection& conn, const std::string& workspace_id,
                                       std::uint64_t generation);

 private:
  struct Entry {
    std::string workspace_id;
    std::shared_ptr<const NameOrder> order;  // none while only asked for once
  };
  struct State {
    std::uint64_t generation = 0;
    std::vector<Entry> entries;  // most recently used first
  };
  app::Guarded<State> state_;
};

// The process-wide instance.
NameOrderCache& name_order_cache();

}  // namespace tallow::queries
