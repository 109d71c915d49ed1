#pragma once
// A resource's semantic metadata and the resources similar to a request. Both act on whatever
// database DbState holds (no profile needed); a poisoned lock answers "db lock poisoned: {}".
#include <optional>
#include <string>
#include <vector>

#include "metadata/metadata_records.h"
#include "metadata/similar_records.h"

namespace tallow::db {
class DbState;
}

namespace tallow::commands::metadata {

// None (null) when the resource is not in the workspace. Throws Error with the database error's
// text when its rows cannot be listed.
std::optional<tallow::metadata::ResourceMetadataRecord> get_resource_metadata(
    db::DbState& db, const std::string& workspace_id, const std::string& resource_id,
    const std::optional<std::vector<std::string>>& include_metadata_kinds);

// Throws Error with the database error's text when the filter fails (nothing is logged then).
tallow::metadata::SimilarResourcesResult find_similar_resources(
    db::DbState& db, const tallow::metadata::FindSimilarRequest& request);

}  // namespace tallow::commands::metadata
