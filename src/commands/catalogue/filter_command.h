#pragma once
// The filter command: the metadata filter behind a failure cool-down and a result cache.
#include "queries/filter_records.h"

namespace tallow::db {
class DbState;
}

namespace tallow::commands::catalogue {

// Refuses a workspace whose last filter failed less than 15 s ago (in this profile), answers a
// page stored within 300 s with no catalogue write since, else runs the filter under DbState's
// lock, then stores the page or starts the cool-down. Throws Error: the cool-down text
// "fs_filter workspace={} 处于失败冷却期,还剩 {}s 可用", "db lock poisoned: {}", or the filter's.
queries::FilterResultPage filter_resources_command(db::DbState& db,
                                                   const queries::FilterRequest& request);

}  // namespace tallow::commands::catalogue
