#include "commands/catalogue/filter_command.h"

#include <fmt/format.h>

#include "db/state.h"
#include "queries/filter.h"
#include "queries/filter_cache.h"

namespace tallow::commands::catalogue {

queries::FilterResultPage filter_resources_command(db::DbState& db,
                                                   const queries::FilterRequest& request) {
  queries::FilterFailureCooldown& cooldown = queries::filter_failure_cooldown();
  queries::FilterResultCache& cache = queries::filter_result_cache();
  const auto now = std::chrono::steady_clock::now();
  if (const auto left = cooldown.seconds_left(request.workspace_id, db.connection_epoch(), now)) {
    throw Error(fmt::format("fs_filter workspace={} 处于失败冷却期,还剩 {}s 可用",
                            request.workspace_id, *left));
  }
  const std::string key = queries::filter_cache_key(request);
  if (auto page = cache.get(key, db.catalog_generation(), now)) return std::move(*page);

  db::DbState::Guard guard = db::lock_db(db);
  // Read under the lock: no swap and no catalogue write can happen until the page is stored.
  const std::uint64_t generation = db.catalog_generation();
  const std::uint64_t epoch = db.connection_epoch();
  try {
    queries::FilterResultPage page = queries::filter_resources(*guard, request);
    cooldown.clear(request.workspace_id, epoch);
    cache.put(key, page, generation, std::chrono::steady_clock::now());
    return page;
  } catch (const Error&) {
    // The warning record of the failure has no log sink to go to.
    cooldown.record_failure(request.workspace_id, epoch, std::chrono::steady_clock::now());
    throw;
  }
}

}  // namespace tallow::commands::catalogue
