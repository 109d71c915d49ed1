#pragma once
// The placement history: where resources were put and moved to.
#include <cstdint>
#include <string_view>
#include <vector>

#include "queries/overview_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::queries {

// The newest entries of the resources now in the workspace, newest `moved_at` first, at most 100;
// a limit below 1 gives [] without a query. Throws QueryError.
std::vector<PlacementCorrection> load_placement_corrections(sqlite::Connection& conn,
                                                            std::string_view workspace_id,
                                                            std::int64_t limit);

}  // namespace tallow::queries
