/*
 * Answers metadata lookups and similarity searches by locking DbState and handing the connection
 * to the metadata library. The guard lives to the end of each function, so a result is complete
 * before another command can get the connection.
 */
#include "commands/metadata/metadata_commands.h"

#include "db/state.h"
#include "metadata/resource_metadata.h"

namespace tallow::commands::metadata {

namespace md = tallow::metadata;

std::optional<md::ResourceMetadataRecord> get_resource_metadata(
    db::DbState& db, const std::string& workspace_id, const std::string& resource_id,
    const std::optional<std::vector<std::string>>& include_metadata_kinds) {
  auto conn = db::lock_db(db);
  return md::get_resource_metadata_view(*conn, workspace_id, resource_id, include_metadata_kinds);
}

md::SimilarResourcesResult find_similar_resources(db::DbState& db,
                                                  const md::FindSimilarRequest& request) {
  auto conn = db::lock_db(db);
  return md::find_similar_resources(*conn, request);
}

}  // namespace tallow::commands::metadata
