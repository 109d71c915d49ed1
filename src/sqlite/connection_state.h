#pragma once
// The connection's private state: the statement cache, the innermost authorizer and the
// background checkpoint.
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sqlite/background_checkpoint.h"
#include "sqlite/connection.h"

namespace tallow::sqlite {

struct Connection::State {
  struct CachedEntry {
    std::string sql;
    std::unique_ptr<Statement> stmt;  // heap-held so references survive list reordering
  };
  using List = std::list<CachedEntry>;

  List lru;  // most recently handed out first
  // Keys view the `sql` of their entry.
  std::unordered_map<std::string_view, List::iterator> index;
  ScopedAuthorizer* authorizer = nullptr;  // innermost installed authorizer
  std::unique_ptr<BackgroundCheckpoint> checkpoint;  // set by checkpoint_in_background

  void drop(List::iterator it) {
    index.erase(std::string_view(it->sql));
    lru.erase(it);
  }

  // Finalizes least recently used statements beyond the capacity, never one in the middle of
  // its rows (someone is reading it) and never the one just handed out (the front).
  void evict(size_t capacity) {
    auto it = lru.end();
    while (lru.size() > capacity && it != lru.begin()) {
      --it;
      if (it == lru.begin()) break;
      if (it->stmt->busy()) continue;
      auto victim = it++;  // `it` moves past the victim, so the next step lands before it
      drop(victim);
    }
  }

  void flush() {
    for (auto it = lru.begin(); it != lru.end();) {
      auto next = std::next(it);
      if (!it->stmt->busy()) drop(it);
      it = next;
    }
  }
};

}  // namespace tallow::sqlite
