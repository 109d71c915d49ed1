#pragma once
// The folder overview: one folder of a workspace addressed by its path, with its first children
// and their current file summaries. Only live resources are shown.
#include <cstdint>
#include <optional>
#include <string_view>

#include "queries/overview_records.h"

namespace tallow::sqlite {
class Connection;
}

namespace tallow::queries {

// The overview's limit: none gives 200, others are clamped to 1..500.
std::int64_t overview_limit(const std::optional<std::int64_t>& limit);

// `folder_path` is trimmed of white space and then of "/" at both ends; empty addresses the
// workspace root. A path naming nothing gives an empty overview; a file gives itself as
// `selfNode` and no children. Children come folders first, then by name with ASCII case folded.
// Throws QueryError.
FolderOverview build_folder_overview(sqlite::Connection& conn, std::string_view workspace_id,
                                     std::string_view folder_path,
                                     const std::optional<std::int64_t>& limit);

}  // namespace tallow::queries
