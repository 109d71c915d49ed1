/*
 * Reads a workspace's move history in one cached query, one record per history row, with database
 * failures rethrown as QueryError.
 */
#include "queries/placement.h"

#include <algorithm>
#include <string>

#include "queries/query_error.h"
#include "sqlite/sqlite.h"

namespace tallow::queries {

std::vector<PlacementCorrection> load_placement_corrections(sqlite::Connection& conn,
                                                            std::string_view workspace_id,
                                                            std::int64_t limit) {
  // SQLite takes a negative LIMIT as no limit, and the min below would let -1 through, so this
  // test is also what keeps the cap of 100 in force.
  if (limit < 1) return {};
  return catch_sqlite([&] {
    return conn
        .prepare_cached(
            "SELECT ph.from_rel_path, ph.to_rel_path, ph.moved_at, ph.moved_by, ph.reason, r.kind "
            "FROM path_history ph INNER JOIN resources r ON r.id = ph.resource_id WHERE "
            "r.workspace_id = ?1 ORDER BY ph.moved_at DESC LIMIT ?2")
        .query_map(
            [](sqlite::Statement& s) {
              // The positions follow the SELECT list above, so both change together. Only the
              // reason is read as optional.
              PlacementCorrection c;
              c.from_path = s.get<std::string>(0);
              c.to_path = s.get<std::string>(1);
              c.moved_at = s.get<std::string>(2);
              c.moved_by = s.get<std::string>(3);
              c.reason = s.get<std::optional<std::string>>(4);
              c.kind = s.get<std::string>(5);
              return c;
            },
            workspace_id, std::min<std::int64_t>(limit, 100));
  });
}

}  // namespace tallow::queries
