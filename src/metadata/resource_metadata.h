#pragma once
// The read side of a resource's semantic metadata: its mirror columns with its rows of
// `resource_metadata`, and the resources similar to a request (same document type and parties).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "metadata/metadata_records.h"
#include "metadata/similar_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::metadata {

// The resource's rows, ascending by kind text, kind and domain as stored. Throws
// sqlite::SqliteError, also for a row that cannot be read.
std::vector<ResourceMetadataEntry> list_resource_metadata_rows(sqlite::Connection& conn,
                                                               std::string_view resource_id);

// The resource of that workspace with its rows (only those whose kind equals an entry of `kinds`
// when it is given and not empty), or none when the resource is not in the workspace or its row
// cannot be read. Throws sqlite::SqliteError when the rows cannot be listed.
std::optional<ResourceMetadataRecord> get_resource_metadata_view(
    sqlite::Connection& conn, std::string_view workspace_id, std::string_view resource_id,
    const std::optional<std::vector<std::string>>& kinds);

// Runs the metadata filter (limit none: 50, 0: 1, at most 500) and adds each hit's name and
// relative path (empty texts when its row cannot be read). Throws sqlite::SqliteError from the
// filter.
SimilarResourcesResult find_similar_resources(sqlite::Connection& conn,
                                              const FindSimilarRequest& request);

}  // namespace tallow::metadata
